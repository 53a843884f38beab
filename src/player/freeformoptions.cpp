#include "player/freeformoptions.h"

#include "player/mpvcompat.h"
#include "player/usercommandfilter.h"

#include <QRegularExpression>
#include <QStringList>

QVector<FreeformOptions::Option> FreeformOptions::parse(const QString& text)
{
    static const QRegularExpression lineEnd("[\r\n]");
    static const QRegularExpression leadingQuotes("^\"+");
    static const QRegularExpression trailingQuotes("\"+$");

    QVector<Option> options;
    for (const QString& line : text.split(lineEnd, Qt::SkipEmptyParts)) {
        const int equals = line.indexOf('=');
        if (equals <= 0 || equals >= line.size() - 1)
            continue;
        Option option { line.left(equals), line.mid(equals + 1) };
        for (QString* part : { &option.name, &option.value })
            part->remove(leadingQuotes).remove(trailingQuotes);
        options << option;
    }
    return options;
}

const QSet<QString>& FreeformOptions::refusedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> refused {
            // Control sockets and descriptors: they take any command, "run" included.
            "input-ipc-server",
            "input-unix-socket",
            "input-ipc-client",
            // Write files.
            "log-file",
            "stream-record",
            "record-file",
            "stream-dump",
            "dump-stats",
            "screenshot-directory",
            "screenshot-template",
            "watch-later-directory",
            "save-position-on-quit",
            "cache-dir",
            "cache-on-disk",
            "ao-pcm-file",
            "vo-image-outdir",
            "gpu-shader-cache-dir",
            "opengl-shader-cache-dir",
            "icc-cache-dir",
            "o",
            // The outputs "pcm" and "image" write the media into files in the working directory.
            "ao",
            "vo",
            // Scripts, configuration and input bindings, which run any command; programs.
            "scripts",
            "script-opts",
            "lua-opts",
            "load-scripts",
            "config-dir",
            "include",
            "use-filedir-conf",
            "input-conf",
            "ytdl",
            "ytdl-raw-options",
            // Files to read, named by the line.
            "audio-files",
            "sub-files",
            "external-files",
            "cover-art-files",
            "sub-ass-styles",
            "ass-styles",
            "sub-file-paths",
            "sub-paths",
            "audio-file-paths",
            "chapters-file",
            "ordered-chapters-files",
            "playlist",
            "dvbin-file",
            "cookies-file",
            "icc-profile",
            "lut",
            "image-lut",
            "target-lut",
            "glsl-shaders",
            "opengl-shaders",
            "tls-cert-file",
            "tls-key-file",
            // Device nodes named by path, opened for reading and writing.
            "vaapi-device",
            "drm-device",
            // Demuxer and protocol options reach FFmpeg's own, which open devices, filter graphs and files.
            "demuxer-lavf-format",
            "demuxer-lavf-o",
            "stream-lavf-o",
            "load-unsafe-playlists",
            // Certificate checks.
            "tls-verify",
            "tls-ca-file",
            // Filters load any shared library ("ladspa"), listen on sockets ("zmq") or write files.
            "vf",
            "af",
            "lavfi-complex",
            // The on-screen controller script, off in libmpv.
            "osc",
        };
        // And the options that turn the built-in scripts back on.
        for (const QString& option : MpvCompat::builtInScriptOptions())
            refused.insert(option);
        return refused;
    }();
    return names;
}

QString FreeformOptions::refusal(const QString& name, const QString& value)
{
    const QString refused = UserCommandFilter::optionRefusal(name, value, refusedNames());
    if (!refused.isEmpty())
        return refused;
    // The device names its output first ("pcm/...").
    if (name.compare(QLatin1String("audio-device"), Qt::CaseInsensitive) == 0
        && value.trimmed().startsWith(QLatin1String("pcm"), Qt::CaseInsensitive))
        return "option audio-device value " + value;
    return QString();
}
