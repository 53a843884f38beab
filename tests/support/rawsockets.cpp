/*
 * Makes bare Unix-domain sockets through POSIX calls, so that tests can put a socket file into a
 * chosen state. Descriptors returned by listening() and connectTo() belong to the caller, who must
 * close them.
 */
#include "rawsockets.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The extra byte takes the terminating zero along. At most sizeof(sun_path) - 1 bytes are
    // copied, so the last byte of the zeroed address stays zero; a longer path is cut.
    memcpy(address.sun_path, encoded.constData(), qMin(size_t(encoded.size()) + 1, sizeof(address.sun_path) - 1));
    return address;
}
}

int RawSockets::listening(const QString& path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un address = addressOf(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RawSockets::makeLeftover(const QString& path)
{
    const int fd = listening(path, 1);
    if (fd < 0)
        return false;
    ::close(fd);
    // Closing a bound Unix socket does not unlink its file.
    return QFile::exists(path);
}

int RawSockets::connectTo(const QString& path)
{
    // Non-blocking, so a full backlog makes connect() fail at once instead of holding up the test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ino_t RawSockets::inode(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
