#include "player/usercommandfilter.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace {
const QSet<QString>& refusedCommands()
{
    static const QSet<QString> commands {
        // Start processes, load scripts or write files.
        "run",
        "subprocess",
        "load-script",
        "screenshot-to-file",
        "write-watch-later-config",
        "delete-watch-later-config",
        "quit-watch-later",
        "dump-cache",
        "ab-loop-dump-cache",
        "load-config-file",
        "load-input-conf",
        // Writes a picture (every frame, with "each-frame") into the screenshot directory.
        "screenshot",
        // Edit the filter chains, which load plugins ("ladspa", "lv2", "frei0r": any shared library),
        // listen on sockets ("zmq") or write files ("metadata=...:file=").
        "vf",
        "af",
        // Reads raw memory at an address given in the text.
        "overlay-add",
        // Feed input bindings: a binding (or the console's prompt) runs any command.
        "keypress",
        "keydown",
        "keyup",
        "keybind",
        "mouse",
        "define-section",
    };
    return commands;
}

const QSet<QString>& refusedProperties()
{
    static const QSet<QString> properties {
        "input-ipc-server",
        "input-unix-socket",
        "input-ipc-client",
        "log-file",
        "stream-record",
        "record-file",
        "stream-dump",
        "dump-stats",
        "screenshot-directory",
        "screenshot-dir",
        "screenshot-template",
        "watch-later-directory",
        "watch-later-dir",
        "scripts",
        "script",
        "config-dir",
        "include",
        "ytdl",
        "ytdl-raw-options",
        // The filter chains, see the commands "vf" and "af".
        "vf",
        "af",
        "lavfi-complex",
        "ao-pcm-file",
        "vo-image-outdir",
        "gpu-shader-cache-dir",
        "icc-cache-dir",
        // Lets a playlist's entries open any protocol.
        "load-unsafe-playlists",
    };
    return properties;
}

// Options refused under their own name only: their "-" forms are other, harmless options ("ao-volume").
// The outputs "pcm" and "image" write the media out into files.
const QSet<QString>& refusedExactProperties()
{
    static const QSet<QString> properties { "ao", "vo" };
    return properties;
}

// Commands whose first argument libmpv opens as media.
const QSet<QString>& urlCommands()
{
    static const QSet<QString> commands { "loadfile", "loadlist", "sub-add", "audio-add", "video-add" };
    return commands;
}

// What libmpv opens a text with: the part before "://" when it is a scheme (a letter, then letters,
// digits, "+", "-" and "."), as libmpv tells a URL from a path; empty for a path.
QString protocolOf(const QString& text)
{
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*)://");
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

const QSet<QString>& propertyCommands()
{
    static const QSet<QString> commands { "set", "add", "cycle", "cycle-values", "multiply", "change-list" };
    return commands;
}

const QSet<QString>& loadCommands()
{
    static const QSet<QString> commands { "loadfile", "loadlist" };
    return commands;
}

const QSet<QString>& prefixes()
{
    static const QSet<QString> words { "osd-auto", "no-osd", "osd-bar", "osd-msg", "osd-msg-bar", "raw",
        "expand-properties", "repeatable", "nonrepeatable", "nonscalable", "async", "sync" };
    return words;
}

QString normalized(QString word) { return word.toLower().replace('_', '-'); }

QString propertyName(const QString& word)
{
    QString name = normalized(word);
    for (const char* prefix : { "options/", "file-local-options/" }) {
        if (name.startsWith(QLatin1String(prefix)))
            return name.mid(int(qstrlen(prefix)));
    }
    return name;
}

bool isRefusedProperty(const QString& name)
{
    if (refusedExactProperties().contains(name))
        return true;
    for (const QString& refused : refusedProperties()) {
        // "scripts-append" and the like are list actions on the same option.
        if (name == refused || name.startsWith(refused + "-"))
            return true;
    }
    return false;
}

// "audio-device" names its output first: a "pcm/..." device writes the sound into a file (and an expanded
// value could name one).
bool isRefusedValue(const QString& property, const QString& value)
{
    return property == QLatin1String("audio-device")
        && (normalized(value).startsWith(QLatin1String("pcm")) || value.contains('$'));
}

using Command = QStringList;

// The split libmpv makes: commands end at ";" or a line end outside quotes; an argument is a run of
// non-blank characters, a "..." text with backslash escapes, a '...' text or a `X...X` text. A "#" is
// taken as a blank, not as the start of a comment, so nothing after it goes unseen.
bool splitQuoted(const QString& text, QVector<Command>& commands)
{
    Command current;
    int i = 0;
    const int n = text.size();
    auto endCommand = [&]() {
        if (!current.isEmpty())
            commands.append(current);
        current.clear();
    };
    while (i < n) {
        const QChar c = text.at(i);
        if (c == ';' || c == '\n' || c == '\r') {
            endCommand();
            ++i;
        } else if (c.isSpace() || c == '#') {
            ++i;
        } else if (c == '"') {
            QString word;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = text.at(i++);
                if (d == '\\' && i < n) {
                    word += text.at(i++);
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    word += d;
                }
            }
            if (!closed)
                return false;
            current << word;
        } else if (c == '\'') {
            const int end = text.indexOf('\'', i + 1);
            if (end < 0)
                return false;
            current << text.mid(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '`' && i + 1 < n) {
            const QString close = QString(text.at(i + 1)) + '`';
            const int end = text.indexOf(close, i + 2);
            if (end < 0)
                return false;
            current << text.mid(i + 2, end - i - 2);
            i = end + 2;
        } else {
            QString word;
            while (i < n) {
                const QChar d = text.at(i);
                if (d.isSpace() || d == ';' || d == '#')
                    break;
                word += d;
                ++i;
            }
            current << word;
        }
    }
    endCommand();
    return true;
}

// The same text with every quote character ignored, so a reading that differs from libmpv's on quoting
// cannot hide a command.
QVector<Command> splitNaively(const QString& text)
{
    QVector<Command> commands;
    static const QRegularExpression commandEnd("[;\\r\\n]");
    static const QRegularExpression blanks("[\\s#]+");
    static const QRegularExpression quotes("[\"'`]");
    for (QString part : text.split(commandEnd)) {
        part.remove(quotes);
        const QStringList words = part.split(blanks, Qt::SkipEmptyParts);
        if (!words.isEmpty())
            commands.append(words);
    }
    return commands;
}

QString refusalOf(const Command& words)
{
    int i = 0;
    while (i < words.size() && prefixes().contains(normalized(words.at(i))))
        ++i;
    if (i >= words.size())
        return QString();
    const QString name = normalized(words.at(i));
    const QStringList arguments = words.mid(i + 1);

    if (refusedCommands().contains(name))
        return "command " + name;

    if (propertyCommands().contains(name)) {
        int p = 0;
        if (name == "cycle-values" && p < arguments.size() && arguments.at(p) == "!reverse")
            ++p;
        if (p >= arguments.size())
            return QString();
        if (arguments.at(p).contains('$'))
            return "property given by expansion";
        const QString property = propertyName(arguments.at(p));
        if (isRefusedProperty(property))
            return "property " + property;
        for (int v = p + 1; v < arguments.size(); ++v) {
            if (isRefusedValue(property, arguments.at(v)))
                return "property " + property + " " + arguments.at(v);
        }
    }

    if (urlCommands().contains(name)) {
        // libmpv expands properties in arguments: a URL or an option taken from a property escapes the
        // checks below.
        for (const QString& argument : arguments) {
            if (argument.contains('$'))
                return "argument given by expansion";
        }
        if (!arguments.isEmpty()) {
            const QString refused = UserCommandFilter::urlRefusal(arguments.at(0));
            if (!refused.isEmpty())
                return refused;
        }
    }

    if (loadCommands().contains(name)) {
        for (int a = 1; a < arguments.size(); ++a) {
            const QString options = normalized(arguments.at(a));
            for (const QString& refused : refusedProperties()) {
                if (options.contains(refused + "=") || options.contains(refused + "-"))
                    return "per-file option " + refused;
            }
            for (const QString& option : options.split(',')) {
                const int equals = option.indexOf('=');
                const QString key = option.left(equals);
                if (equals > 0 && (isRefusedProperty(key) || isRefusedValue(key, option.mid(equals + 1))))
                    return "per-file option " + key;
            }
        }
    }
    return QString();
}
}

QString UserCommandFilter::urlRefusal(const QString& url)
{
    const QString protocol = protocolOf(url.trimmed());
    if (protocol.isEmpty() || protocol == QLatin1String("http") || protocol == QLatin1String("https")
        || protocol == QLatin1String("file"))
        return QString();
    return "protocol " + protocol;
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

    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return "option " + lower + " value with a control character";
    }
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
    QVector<Command> quoted;
    if (!splitQuoted(text, quoted))
        return QStringLiteral("unbalanced quotes");
    for (const Command& command : quoted + splitNaively(text)) {
        const QString reason = refusalOf(command);
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}
