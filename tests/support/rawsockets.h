#pragma once

#include <QString>

#include <sys/types.h>

// Plain Unix-domain sockets for the local-channel tests: the states a socket file can be found in
// (left over by a crashed program, held by a server that accepts nobody).
namespace RawSockets {
// A socket bound at path and listening with the given backlog; -1 on failure. Closing it leaves
// the file behind, as a crashed program does.
int listening(const QString& path, int backlog);
// A socket file at path that nobody listens on.
bool makeLeftover(const QString& path);
// A non-blocking connection attempt to path; the descriptor, or -1.
int connectTo(const QString& path);
// The inode of the file at path (not followed), 0 when there is none.
ino_t inode(const QString& path);
}
