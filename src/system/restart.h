#pragma once

#include <QString>
#include <QStringList>

// Restarting the program. The page's restart() only asks for it and quits the event loop; main()
// starts the new copy at the very end, once this process has let go of the single-instance guard, the
// web engine's profile and the log, so the new copy cannot hand over to the ending one.
// GUI thread.
namespace Restart {
// Remembers that a new copy of program is to be started when main() ends.
void request(const QString& program);
bool isRequested();
// The new copy's arguments: the process's own arguments (the option parser's list, which never holds
// the web-engine switches) without the program name.
QStringList argumentsFor(const QStringList& parseList);
// When a restart was requested: starts the program detached with argumentsFor(parseList). False when
// none was requested or the program could not be started (with a warning).
bool startPending(const QStringList& parseList);
}
