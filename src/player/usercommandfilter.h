#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The page may hand libmpv command text (the invokable userCommand and the host command "player"), and
// the page is whatever the configured server sends. libmpv runs any command given that way, "run"
// included, and its command language reaches far beyond playback: scripts and their prompts
// ("script-message-to console"), filter graphs that load any shared library or write any file ("af",
// "av://lavfi:" tracks), per-file options and protocol options that open sockets or record streams,
// playlists whose entries a property expansion ("${playlist/0/filename}") sends out in a request, and
// property names spelled with escapes ("\x72un") that no second reading of the text can anticipate.
// A list of what to refuse therefore always misses something: the text is read by a parser of its own,
// stricter than libmpv's, and only what is plainly a playback control passes.
//
// The text is refused as a whole, with one reason:
//  - when it holds a quote ('"', "'"), "\", "$", "[", "]", "%", "`", "#" or any character that is not
//    printable ASCII, line ends excepted: so libmpv can read no escape, quoted word, expansion, bracketed
//    or length-prefixed option value, custom quote or comment into it, and reads it exactly as here;
//  - when it holds no command. ";" and line ends separate commands; commands that are only blanks are
//    skipped; words are separated by blanks;
//  - when a command starts with a prefix other than allowedPrefixes() ("raw" and "expand-properties"
//    change how the rest is read; the others are of no use to a page);
//  - when a command is not one of allowedCommands() (written with "-" or "_"): seeking, stepping, the
//    playlist's next and previous item, stopping, subtitle stepping, A-B loops and the property writes.
//    Media commands ("loadfile", "loadlist", "sub-add", ...) are not among them: the page has `load`
//    and `queueMedia`, which check the media;
//  - when a property-writing command ("set", "add", "multiply", "cycle", "cycle-values") names a property
//    other than allowedProperties(), in exactly that spelling: the playback-tuning properties (pause,
//    volume, speed, delays, track selections, subtitle placement, the picture's zoom, pan, aspect,
//    rotation, deinterlacing and equaliser, loops, the position). Every other property is refused,
//    whatever it does: the options behind the properties open sockets, write files, run programs, load
//    libraries or turn off certificate checks, and new libmpv versions add more.
// Arguments other than the property names are not judged: no allowed command or property can reach
// beyond playback with them.
//
// Stateless; any thread.
namespace UserCommandFilter {
// Empty when the text may go to libmpv; otherwise why it is refused ("command run", "character \"", ...).
QString refusal(const QString& text);
// The text as libmpv is to be handed it, once refusal() is empty: its commands joined by ";" and their
// words by one blank. libmpv's command string takes line ends for blanks, not for the end of a command,
// and would read "set pause yes\nseek 5" as one command with surplus arguments.
QString commandText(const QString& text);
// The lists behind refusal(), in the engine's spelling.
const QStringList& allowedPrefixes();
const QStringList& allowedCommands();
const QStringList& allowedProperties();
// Media the page asks to play or add as a track: empty for a local path and for the protocols "file",
// "http" and "https"; otherwise what was refused ("protocol av"). libmpv's other protocols open devices
// ("av://v4l2:"), filter graphs that load any shared library or write files ("av://lavfi:"), file
// descriptors or listening sockets.
QString urlRefusal(const QString& url);
// The video output a setting names ("debug.force_vo"): empty for an output that only shows the video
// ("libmpv", "gpu", "x11", "null", ...); otherwise what was refused ("video output image"). The page can
// write the setting, and the outputs "image" and "yuv4mpeg" write every frame into files.
QString videoOutputRefusal(const QString& name);
// One option set by name, as a free-form "other" line sets it: empty when `name` may be set to `value`;
// otherwise what was refused ("option input-ipc-server"). Such lines exist to tune any harmless option,
// so the caller keeps its own list of names never set that way (`refusedNames`, lower case); this judges
// the form: a name of letters, digits and "-" only, which is none of those names, nor one of them under a
// list-editing suffix ("vf-add", "sub-files-append") or as its singular alias ("sub-file"), and a value
// without control characters that names no protocol urlRefusal refuses ("av://lavfi:...").
QString optionRefusal(const QString& name, const QString& value, const QSet<QString>& refusedNames);
// True when the text holds a control character (C0, DEL, C1) or a Unicode line or paragraph separator: such
// text could end a line of a request, a log or a configuration that the engine writes or reads.
bool hasControlCharacter(const QString& text);
}
