#pragma once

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
//  - a property write ("set", "add", "cycle", "cycle-values", "multiply", "change-list") of a property
//    that opens a control socket or a file or starts a program ("input-ipc-server", "log-file",
//    "stream-record", "screenshot-directory", "scripts", "config-dir", "ytdl", ...), also under
//    "options/" or "file-local-options/", or of a property whose name is left to property expansion;
//  - such a property among the per-file options of "loadfile" or "loadlist".
// Stateless; any thread.
namespace UserCommandFilter {
// Empty when the text may go to libmpv; otherwise what was refused ("command run", ...).
QString refusal(const QString& text);
}
