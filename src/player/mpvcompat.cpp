/*
 * Picks, at run time, the command forms and option names that the running libmpv understands. It
 * uses two tests: the client API version for the shape of "loadfile", and a lookup of
 * "option-info" for renamed options. Built-in scripts are handled before that lookup works, so
 * they are simply set and the result code is examined.
 */
#include "player/mpvcompat.h"

#include "player/mpvqt.h"

#include <QDebug>

#include <mpv/client.h>

bool MpvCompat::loadFileTakesIndex()
{
    // The library's own version, not the headers' it was built against.
    return mpv_client_api_version() >= MPV_MAKE_VERSION(2, 3);
}

QVariantList MpvCompat::loadFileCommand(const QString& url, const QString& mode, const QVariantMap& options)
{
    QVariantList command { QStringLiteral("loadfile"), url, mode };
    // The index fills fourth place, so that the options land in fifth; without it they would be
    // taken for the index.
    if (loadFileTakesIndex())
        command << -1;
    command << options;
    return command;
}

QString MpvCompat::firstPresentOption(mpv_handle* mpv, const QStringList& names)
{
    for (const QString& name : names) {
        if (mpv && !mpv::qt::GetPropertyValue(mpv, "option-info/" + name + "/name").toString().isEmpty())
            return name;
    }
    // Also the answer for a null engine; an empty list gives an empty string, as value() tolerates
    // index -1.
    return names.value(names.size() - 1);
}

QString MpvCompat::displayFpsOverrideOption(mpv_handle* mpv)
{
    return firstPresentOption(mpv, { QStringLiteral("display-fps-override"), QStringLiteral("override-display-fps") });
}

QString MpvCompat::assStyleOverridesOption(mpv_handle* mpv)
{
    return firstPresentOption(
        mpv, { QStringLiteral("sub-ass-style-overrides"), QStringLiteral("sub-ass-force-style") });
}

// FreeformOptions::refusedNames() reads this list too: a name added here is both turned off and
// refused in free-form options.
QStringList MpvCompat::builtInScriptOptions()
{
    return { QStringLiteral("load-osd-console"), QStringLiteral("load-stats-overlay"),
        QStringLiteral("load-auto-profiles") };
}

QStringList MpvCompat::turnOffBuiltInScripts(mpv_handle* mpv)
{
    // Options cannot be looked up before initialisation ("option-info" is not there yet): an engine
    // without one of them says so when it is set.
    QStringList turnedOff;
    for (const QString& option : builtInScriptOptions()) {
        const int result = mpv_set_property_string(mpv, option.toLatin1().constData(), "no");
        // An option this engine lacks is passed over silently; another error is logged and the
        // loop goes on.
        if (result >= 0)
            turnedOff << option;
        else if (result != MPV_ERROR_OPTION_NOT_FOUND && result != MPV_ERROR_PROPERTY_NOT_FOUND)
            qWarning() << "Could not turn off" << option << mpv_error_string(result);
    }
    return turnedOff;
}
