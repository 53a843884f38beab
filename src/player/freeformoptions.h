#pragma once

#include <QSet>
#include <QString>
#include <QVector>

#include <mpv/client.h>

// The free-form engine option lines of the setting "other_conf" ("name=value", one a line), which the
// player sets on libmpv after its own options. The page can write that setting, so every line is judged
// before it is set: a line that could open a socket, start a program, load a script or a configuration,
// write a file, read files the page names, weaken the certificate checks, end the engine or change its
// outputs is refused. The audio output and device are judged against what the running engine lists
// (EngineFacts). Stateless; any thread, except where an engine is handed in (the engine's thread rules).
namespace FreeformOptions {
// What the engine offers the lines: its audio outputs that play to a device (not those that write a
// file or encode) and its listed audio devices ("audio-device-list" names).
struct EngineFacts {
    QSet<QString> audioOutputs;
    QSet<QString> audioDevices;
};

// The largest memory size, in bytes, that a line or a setting gives the engine (1 GiB): an endless
// stream fills every byte of a buffer it is allowed.
constexpr qint64 MemoryBound = qint64(1024) * 1048576;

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

// Empty when the option may be set to the value; otherwise what was refused ("option log-file"). "ao" is
// judged by audioOutputRefusal (its list-editing forms are refused) and "audio-device" by
// audioDeviceRefusal; with no facts handed in, both are refused.
QString refusal(const QString& name, const QString& value, const EngineFacts& engine = EngineFacts());
// Empty when the value is a list of plain output names (a trailing "," allowed), each one of the engine's
// outputs that play to a device; otherwise what was refused ("audio output pcm").
QString audioOutputRefusal(const QString& value, const EngineFacts& engine);
// Empty for "auto" and for a device the engine lists; otherwise what was refused ("audio device x").
QString audioDeviceRefusal(const QString& device, const EngineFacts& engine);
// The running engine's audio outputs that play to a device: the choices of "ao", without those that have a
// file option of their own ("ao-pcm-file") and without the encoder "lavc". Empty when unreadable.
QSet<QString> deviceAudioOutputs(mpv_handle* mpv);
// True when the engine's option of that name is a memory size (of its type "ByteSize": the demuxer's
// forward and back buffers, the decoder queues, the stream buffer), which is bounded by MemoryBound.
bool isMemorySize(mpv_handle* mpv, const QString& name);
}
