#pragma once

#include <QSet>
#include <QString>

// The page may hand libmpv command text (the invokable userCommand and the host command "player").
// libmpv runs any command given that way, "run" included, so text that could start a program, load a
// script, write a file or open a control socket is refused; everything else passes unchanged.
//
// The text is read both the way libmpv splits it (";" and line ends between commands, quoted arguments)
// and naively (quotes ignored), and refused when either reading finds:
//  - a command that starts processes, loads scripts or writes files ("run", "subprocess", "load-script",
//    "screenshot-to-file", "write-watch-later-config", "dump-cache", ...), after any prefixes
//    ("no-osd", "async", ...), "_" counting as "-";
//  - a command that feeds input bindings ("keypress", "define-section", ...), through which a binding
//    or a script's prompt could run any of those;
//  - a command that edits the filter chains ("vf", "af"): filters load any shared library ("ladspa"),
//    listen on sockets ("zmq") or write files ("metadata");
//  - a property write ("set", "add", "cycle", "cycle-values", "multiply", "change-list") of a property
//    that opens a control socket or a file or starts a program ("input-ipc-server", "log-file",
//    "stream-record", "screenshot-directory", "scripts", "config-dir", "ytdl", "vf", "ao", ...), also under
//    "options/" or "file-local-options/", or of a property whose name is left to property expansion; an
//    "audio-device" of the file-writing output "pcm";
//  - such a property among the per-file options of "loadfile" or "loadlist";
//  - media to open ("loadfile", "loadlist", "sub-add", "audio-add", "video-add") by a protocol other than
//    those of urlRefusal, or with an argument left to property expansion.
// Stateless; any thread.
namespace UserCommandFilter {
// Empty when the text may go to libmpv; otherwise what was refused ("command run", ...).
QString refusal(const QString& text);
// Media the page asks to play or add as a track: empty for a local path and for the protocols "file",
// "http" and "https"; otherwise what was refused ("protocol av"). libmpv's other protocols open devices
// ("av://v4l2:"), filter graphs that load any shared library or write files ("av://lavfi:"), file
// descriptors or listening sockets.
QString urlRefusal(const QString& url);
// One option set by name, as a free-form "other" line sets it: empty when `name` may be set to `value`;
// otherwise what was refused ("option input-ipc-server"). Such lines exist to tune any harmless option,
// so the caller keeps its own list of names never set that way (`refusedNames`, lower case); this judges
// the form: a name of letters, digits and "-" only, which is none of those names, nor one of them under a
// list-editing suffix ("vf-add", "sub-files-append") or as its singular alias ("sub-file"), and a value
// without control characters that names no protocol urlRefusal refuses ("av://lavfi:...").
QString optionRefusal(const QString& name, const QString& value, const QSet<QString>& refusedNames);
}
