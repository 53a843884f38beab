#include "player/usercommandfilter.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVector>

namespace {
// What libmpv opens a text with: the part before "://" when it is a scheme (a letter, then letters,
// digits, "+", "-" and "."), as libmpv tells a URL from a path; empty for a path.
QString protocolOf(const QString& text)
{
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*)://");
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// Prefixes libmpv knows that a page is not given: "raw" and "expand-properties" change how the arguments
// are read, the others only how input bindings repeat and scale. Named so the refusal says "prefix".
const QStringList& otherPrefixes()
{
    static const QStringList prefixes { "raw", "expand-properties", "repeatable", "nonrepeatable", "nonscalable" };
    return prefixes;
}

const QStringList& propertyCommands()
{
    static const QStringList commands { "set", "add", "multiply", "cycle", "cycle-values" };
    return commands;
}

// The first character that is refused anywhere in the text, as the refusal names it; empty when none is.
QString refusedCharacter(const QString& text)
{
    static const QString special = QStringLiteral("\"'\\$[]%`#");
    for (const QChar c : text) {
        if (special.contains(c))
            return QStringLiteral("character ") + c;
        if (c == '\n' || c == '\r')
            continue;
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7f)
            return QStringLiteral("control character %1").arg(code, 2, 16, QLatin1Char('0'));
        if (code > 0x7e)
            return QStringLiteral("character outside ASCII U+%1").arg(code, 4, 16, QLatin1Char('0'));
    }
    return QString();
}

// The commands of the text, each as its words; commands that are only blanks are left out.
QVector<QStringList> splitCommands(const QString& text)
{
    static const QRegularExpression commandEnd("[;\\r\\n]");
    QVector<QStringList> commands;
    for (const QString& command : text.split(commandEnd)) {
        const QStringList words = command.split(' ', Qt::SkipEmptyParts);
        if (!words.isEmpty())
            commands << words;
    }
    return commands;
}

// One command: its words, blanks between them.
QString commandRefusal(const QStringList& words)
{
    int i = 0;
    while (i < words.size() && UserCommandFilter::allowedPrefixes().contains(words.at(i)))
        ++i;
    if (i >= words.size())
        return QStringLiteral("prefix without a command");
    if (otherPrefixes().contains(words.at(i)))
        return "prefix " + words.at(i);

    // libmpv takes its command names with "_" for "-" as well; property names only as they are.
    QString name = words.at(i);
    name.replace('_', '-');
    if (!UserCommandFilter::allowedCommands().contains(name))
        return "command " + words.at(i);
    if (!propertyCommands().contains(name))
        return QString();

    int p = i + 1;
    if (name == QLatin1String("cycle-values") && p < words.size() && words.at(p) == QLatin1String("!reverse"))
        ++p;
    if (p >= words.size())
        return "command " + words.at(i) + " without a property";
    if (!UserCommandFilter::allowedProperties().contains(words.at(p)))
        return "property " + words.at(p);
    return QString();
}
}

const QStringList& UserCommandFilter::allowedPrefixes()
{
    static const QStringList prefixes { "no-osd", "osd-auto", "osd-bar", "osd-msg", "osd-msg-bar", "async", "sync" };
    return prefixes;
}

const QStringList& UserCommandFilter::allowedCommands()
{
    static const QStringList commands {
        "seek",
        "revert-seek",
        "frame-step",
        "frame-back-step",
        "playlist-next",
        "playlist-prev",
        "stop",
        "sub-step",
        "sub-seek",
        "ab-loop",
        "show-progress",
        "set",
        "add",
        "multiply",
        "cycle",
        "cycle-values",
    };
    return commands;
}

const QStringList& UserCommandFilter::allowedProperties()
{
    static const QStringList properties {
        // Playing, sound and speed.
        "pause",
        "mute",
        "volume",
        "speed",
        "audio-delay",
        "sub-delay",
        // Position.
        "time-pos",
        "percent-pos",
        "chapter",
        // Track selections, with their short aliases.
        "aid",
        "sid",
        "vid",
        "secondary-sid",
        "audio",
        "sub",
        "video",
        // Subtitle visibility, size and placement.
        "sub-visibility",
        "secondary-sub-visibility",
        "sub-scale",
        "sub-pos",
        // The picture: scale and position, aspect, rotation, deinterlacing, equaliser.
        "video-zoom",
        "video-pan-x",
        "video-pan-y",
        "video-align-x",
        "video-align-y",
        "video-unscaled",
        "panscan",
        "video-aspect-override",
        "video-rotate",
        "deinterlace",
        "brightness",
        "contrast",
        "saturation",
        "gamma",
        "hue",
        // Loops.
        "loop-file",
        "loop-playlist",
        "ab-loop-a",
        "ab-loop-b",
    };
    return properties;
}

QString UserCommandFilter::urlRefusal(const QString& url)
{
    const QString protocol = protocolOf(url.trimmed());
    if (protocol.isEmpty() || protocol == QLatin1String("http") || protocol == QLatin1String("https")
        || protocol == QLatin1String("file"))
        return QString();
    return "protocol " + protocol;
}

QString UserCommandFilter::videoOutputRefusal(const QString& name)
{
    static const QStringList outputs { "libmpv", "gpu", "gpu-next", "x11", "xv", "sdl", "vaapi", "vdpau", "wlshm",
        "dmabuf-wayland", "drm", "tct", "caca", "sixel", "kitty", "null" };
    return outputs.contains(name) ? QString() : "video output " + name;
}

bool UserCommandFilter::hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

QString UserCommandFilter::optionRefusal(const QString& name, const QString& value, const QSet<QString>& refusedNames)
{
    static const QRegularExpression nameForm("^[A-Za-z0-9-]+$");
    if (!nameForm.match(name).hasMatch())
        return "option name " + name;

    // libmpv edits a list option through these suffixes, and takes the singular form of some lists
    // ("sub-file", "script") as an alias that appends to them.
    const QString lower = name.toLower();
    QStringList forms { lower };
    for (const char* suffix : { "-add", "-append", "-set", "-pre", "-clr", "-remove", "-del", "-toggle" }) {
        if (lower.endsWith(QLatin1String(suffix)))
            forms << lower.left(lower.size() - int(qstrlen(suffix)));
    }
    for (const QString& form : QStringList(forms))
        forms << form + "s";
    for (const QString& form : forms) {
        if (refusedNames.contains(form))
            return "option " + lower;
    }

    if (hasControlCharacter(value))
        return "option " + lower + " value with a control character";
    static const QRegularExpression scheme("([A-Za-z][A-Za-z0-9+.-]*)://");
    QRegularExpressionMatchIterator schemes = scheme.globalMatch(value);
    while (schemes.hasNext()) {
        const QString refused = urlRefusal(schemes.next().captured(0));
        if (!refused.isEmpty())
            return "option " + lower + " value " + refused;
    }
    return QString();
}

QString UserCommandFilter::refusal(const QString& text)
{
    const QString character = refusedCharacter(text);
    if (!character.isEmpty())
        return character;

    const QVector<QStringList> commands = splitCommands(text);
    for (const QStringList& words : commands) {
        const QString refused = commandRefusal(words);
        if (!refused.isEmpty())
            return refused;
    }
    if (commands.isEmpty())
        return QStringLiteral("no command");
    return QString();
}

QString UserCommandFilter::commandText(const QString& text)
{
    QStringList commands;
    for (const QStringList& words : splitCommands(text))
        commands << words.join(' ');
    return commands.join(';');
}
