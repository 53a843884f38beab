#include "shared/localjsonserver.h"

#include "core/log.h"
#include "shared/paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {
enum class Occupant { Nobody, Answering, Silent, Unknown };

// Who is behind an existing socket file: one non-blocking connect, closed at once.
Occupant probeSocket(const QByteArray& path, int* error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return Occupant::Unknown;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    *error = result == 0 ? 0 : errno;
    ::close(fd);

    if (result == 0 || *error == EAGAIN || *error == EINPROGRESS)
        return Occupant::Answering; // a full backlog is a busy server, not a dead one
    if (*error == ECONNREFUSED)
        return Occupant::Silent;
    if (*error == ENOENT)
        return Occupant::Nobody;
    return Occupant::Unknown;
}

QString systemError(int error) { return QString::fromLocal8Bit(strerror(error)); }

// Serialises this user's servers that put a socket at the same path. The lock is a name in the
// abstract socket namespace, which lasts only as long as the descriptor, so a crash cannot leave it
// behind. Held by a foreign process for more than a second, it is done without.
class PublishLock {
public:
    explicit PublishLock(const QByteArray& path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (m_fd < 0)
            return;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = "orvelle-publish:" + path;
        const size_t length = qMin(size_t(name.size()), sizeof(address.sun_path) - 1);
        memcpy(address.sun_path + 1, name.constData(), length); // leading NUL: abstract
        const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
        const QDeadlineTimer deadline(1000);
        while (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            if (errno != EADDRINUSE || deadline.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            ::usleep(1000);
        }
    }
    ~PublishLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;

private:
    int m_fd;
};
}

LocalJsonServer::LocalJsonServer(const QString& serverName, QObject* parent)
    : QObject(parent)
    , m_serverPath(Paths::socketName(serverName))
    , m_server(new QLocalServer(this))
{
    // Owner-only: no other user on the machine can connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LocalJsonServer::serverClientConnected);
}

LocalJsonServer::~LocalJsonServer()
{
    // The local server listens under a staging name, so the published name is ours to remove, and
    // only while it still is our socket.
    if (!m_published)
        return;
    const QByteArray path = QFile::encodeName(m_serverPath);
    struct stat info;
    if (::lstat(path.constData(), &info) == 0 && quint64(info.st_dev) == m_publishedDevice
        && quint64(info.st_ino) == m_publishedInode)
        ::unlink(path.constData());
}

void LocalJsonServer::fail(QAbstractSocket::SocketError error, const QString& text)
{
    m_error = error;
    m_errorString = text;
}

bool LocalJsonServer::clearSocketPath()
{
    const QByteArray path = QFile::encodeName(m_serverPath);
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT; // gone meanwhile: try again

    if (!S_ISSOCK(info.st_mode)) {
        fail(
            QAbstractSocket::AddressInUseError, QStringLiteral("Address in use: %1 is not a socket").arg(m_serverPath));
        return false;
    }
    int error = 0;
    switch (probeSocket(path, &error)) {
    case Occupant::Nobody:
        return true;
    case Occupant::Answering:
        fail(QAbstractSocket::AddressInUseError,
            QStringLiteral("Address in use: a server answers on %1").arg(m_serverPath));
        return false;
    case Occupant::Unknown:
        fail(QAbstractSocket::AddressInUseError,
            QStringLiteral("Address in use: %1 cannot be checked: %2").arg(m_serverPath, systemError(error)));
        return false;
    case Occupant::Silent:
        break;
    }

    if (info.st_uid != geteuid()) {
        fail(QAbstractSocket::AddressInUseError,
            QStringLiteral("Address in use: %1 belongs to another user").arg(m_serverPath));
        return false;
    }

    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        fail(QAbstractSocket::AddressInUseError,
            QStringLiteral("Address in use: %1 cannot be removed: %2").arg(m_serverPath, systemError(errno)));
        return false;
    }
    return true;
}

bool LocalJsonServer::publish()
{
    // Qt's owner-only socket is made in a private directory and renamed over its name, which would
    // replace a running server's socket. So it listens under a staging name beside the path and is
    // then linked to it: the link fails while anything is there, however close two starts come.
    const QByteArray to = QFile::encodeName(m_serverPath);
    if (size_t(to.size()) >= sizeof(sockaddr_un::sun_path)) {
        fail(QAbstractSocket::UnknownSocketError, QStringLiteral("%1 is too long for a socket").arg(m_serverPath));
        return false;
    }
    const QFileInfo target(m_serverPath);
    QTemporaryDir staging(target.absolutePath() + QStringLiteral("/qzk_XXXXXX"));
    if (!staging.isValid()) {
        fail(QAbstractSocket::UnknownSocketError, staging.errorString());
        return false;
    }
    const QString stagingSocket = staging.filePath(QStringLiteral("s"));
    if (!m_server->listen(stagingSocket)) {
        fail(m_server->serverError(), m_server->errorString());
        return false;
    }

    const QByteArray from = QFile::encodeName(stagingSocket);
    // Between probing a leftover and removing it, another instance must not put its socket there.
    const PublishLock lock(to);
    // A leftover in the way is removed and the link tried again; anything else at the path stays.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(from.constData(), to.constData()) == 0) {
            struct stat info { };
            m_published = ::lstat(to.constData(), &info) == 0;
            m_publishedDevice = quint64(info.st_dev);
            m_publishedInode = quint64(info.st_ino);
            ::unlink(from.constData());
            return true;
        }
        if (errno != EEXIST) {
            fail(QAbstractSocket::UnknownSocketError,
                QStringLiteral("%1 cannot be created: %2").arg(m_serverPath, systemError(errno)));
            break;
        }
        fail(QAbstractSocket::AddressInUseError, QStringLiteral("Address in use: %1").arg(m_serverPath));
        if (!clearSocketPath())
            break;
    }
    m_server->close();
    return false;
}

bool LocalJsonServer::listen()
{
    if (publish()) {
        LOG_HERE.info() << "Listening to socket:" << m_serverPath;
        return true;
    }
    LOG_HERE.warning() << "Failed to listen to local socket:" << m_errorString;
    return false;
}

bool LocalJsonServer::isPeerOfThisUser(QLocalSocket* socket, const QString& socketPath)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        LOG_HERE.warning() << "Refused a peer whose user is unknown on local socket:" << socketPath;
        return false;
    }
    if (credentials.uid == geteuid())
        return true;
    LOG_HERE.warning() << "Refused a peer of another user on local socket:" << socketPath << "uid:" << credentials.uid;
    return false;
}

void LocalJsonServer::serverClientConnected()
{
    QLocalSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    if (!isPeerOfThisUser(socket, m_serverPath)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_clients.append(socket);
    connect(socket, &QLocalSocket::readyRead, this, &LocalJsonServer::clientReadyRead);
    emit clientConnected(socket);
}

void LocalJsonServer::clientReadyRead()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    const QVariantList messages = readFromSocket(socket);
    for (const QVariant& message : messages)
        emit messageReceived(QVariant(message.toMap()));
}

bool LocalJsonServer::sendMessage(const QVariantMap& message, QLocalSocket* socket)
{
    const QJsonObject object = QJsonObject::fromVariantMap(message);
    // A socket that never connected would only earn a "device not open" warning.
    if (object.isEmpty() || !socket || !socket->isWritable())
        return false;
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line += "\r\n";
    return socket->write(line) == line.size();
}

QVariantList LocalJsonServer::readFromSocket(QLocalSocket* socket)
{
    QVariantList messages;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (document.isNull()) {
            LOG_HERE.warning() << "Failed to parse message from client:" << error.errorString();
            continue;
        }
        messages << document.toVariant();
    }
    return messages;
}
