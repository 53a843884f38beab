#pragma once

#include <QProcessEnvironment>
#include <QString>

// Every test process runs in a home of its own: before main() a temporary directory becomes HOME
// and the XDG directories, USER gets a name of this process alone (so the local socket names under
// /tmp are never those of a real running program), the desktop's session bus is forgotten and the
// system bus is one that cannot be reached (noSystemBus()), the web engine's sandbox is turned off
// only for root, and the built-in resources are registered. The directory is removed at exit.
namespace TestEnvironment {
// The system bus address of every test process and its children (tests/support/with-display.sh sets
// it too): no bus can ever listen there. A test that needs a system bus starts a private one.
QString noSystemBus();
QString home();
// The environment for a child process (the built program): the same home and user.
QProcessEnvironment processEnvironment();
// Replaces the home with a fresh, empty one (and points the variables at it).
void resetHome();
// The built program, the source tree and the build tree.
QString programPath();
QString sourceDir();
QString binaryDir();
// The data directory and the log file the program uses under the current home.
QString dataDir();
QString logFile();
}
