#pragma once

#include <QString>

// Where the program's files live. Stateless; any thread.
namespace Paths {
// The per-user data directory (created on demand, owner-only); with a file name, that file's path in it.
QString dataDir(const QString& file = QString());
// "Library/Logs/<product name>" under the home directory; the home directory when it cannot be made.
QString logDir(const QString& file = QString());
// The first existing of: beside the executable, ../Resources beside it, and the two install places.
QString resourceDir(const QString& file = QString());
// The directory of the files that ship beside the program for a web mode ("extension"), with a final "/".
QString webExtensionPath(const QString& mode);
// The local socket path of a channel ("/tmp/qzk_<name>_<user>.sock").
QString socketName(const QString& name);
}
