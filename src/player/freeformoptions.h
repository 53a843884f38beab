#pragma once

#include <QSet>
#include <QString>
#include <QVector>

// The free-form engine option lines of the setting "other_conf" ("name=value", one a line), which the
// player sets on libmpv after its own options. The page can write that setting, so every line is judged
// before it is set: a line that could open a socket, start a program, load a script or a configuration,
// write a file, read files the page names or weaken the certificate checks is refused. Stateless; any
// thread.
namespace FreeformOptions {
struct Option {
    QString name;
    QString value;
};

// The options of the text, in order: the text is split at every carriage return and line feed, empty
// lines dropped; a line is split at its first "=", which must follow at least one character and precede
// at least one (other lines are skipped); a leading and a trailing run of double quotes is removed from
// the name and from the value. Blanks are kept.
QVector<Option> parse(const QString& text);

// The option names, lower case, never set from such a line (list-editing suffixes and singular aliases
// of these are refused with them). Holds the aliases libmpv 0.35 takes for them ("input-unix-socket",
// "lua-opts", "opengl-shaders", ...).
const QSet<QString>& refusedNames();

// Empty when the option may be set to the value; otherwise what was refused ("option log-file"). Also
// refuses an "audio-device" on the output "pcm", which writes the sound into a file.
QString refusal(const QString& name, const QString& value);
}
