#include "shared/localjsonserver.h"

#include "core/log.h"
#include "shared/paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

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

// While accept() fails for want of descriptors or memory, how long until it is tried again.
const int g_acceptRetryMs = 200;

// Per-socket reading state, kept on the socket so that the static reader serves both sides.
const char* const g_droppingProperty = "_orvelle_dropping_line";
const char* const g_warningsProperty = "_orvelle_client_warnings";

QAbstractSocket::SocketError socketErrorOf(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QAbstractSocket::AddressInUseError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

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
    , m_acceptRetry(new QTimer(this))
{
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(g_acceptRetryMs);
    // Accepting again switches the notifier back on when it can.
    connect(m_acceptRetry, &QTimer::timeout, this, &LocalJsonServer::serverClientConnected);
}

LocalJsonServer::~LocalJsonServer()
{
    for (QLocalSocket* socket : qAsConst(m_clients))
        socket->disconnect(this);
    closeListener();
    // The socket was bound under a staging name, so the published name is ours to remove, and only
    // while it still is our socket.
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

void LocalJsonServer::closeListener()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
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
    // The socket is bound under a staging name in a private directory and then linked to the path:
    // the link fails while anything is there, however close two starts come, and nobody can connect
    // before the socket is owner-only.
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
    const QByteArray from = QFile::encodeName(staging.filePath(QStringLiteral("s")));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, from.constData(), size_t(from.size()) + 1);

    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(from.constData(), 0700) != 0 || ::listen(m_listener, SOMAXCONN) != 0) {
        const int error = errno;
        fail(socketErrorOf(error), QStringLiteral("%1 cannot be created: %2").arg(m_serverPath, systemError(error)));
        closeListener();
        return false;
    }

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
            m_notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &LocalJsonServer::serverClientConnected);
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
    closeListener();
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

void LocalJsonServer::updateAccepting()
{
    if (m_notifier)
        m_notifier->setEnabled(m_clients.size() < maxClients && !m_acceptRetry->isActive());
}

void LocalJsonServer::serverClientConnected()
{
    while (m_listener >= 0 && m_clients.size() < maxClients) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            // Out of descriptors (or memory): the clients wait in the backlog, and the listening
            // socket stays open so that nobody takes this server for a leftover.
            if (!m_acceptWarned)
                LOG_HERE.warning() << "Cannot accept clients on local socket for now:" << m_serverPath
                                   << systemError(error);
            m_acceptWarned = true;
            m_acceptRetry->start();
            break;
        }
        m_acceptWarned = false;

        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        if (!isPeerOfThisUser(socket, m_serverPath)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_clients.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, &LocalJsonServer::clientReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &LocalJsonServer::clientDisconnected);
        emit clientConnected(socket);
    }
    updateAccepting();
}

void LocalJsonServer::deliverMessages(QLocalSocket* socket)
{
    const QVariantList messages = readFromSocket(socket);
    for (const QVariant& message : messages) {
        m_messageSender = socket;
        emit messageReceived(QVariant(message.toMap()));
    }
    m_messageSender = nullptr;
}

void LocalJsonServer::clientReadyRead()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    deliverMessages(socket);
}

void LocalJsonServer::clientDisconnected()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket || !m_clients.removeOne(socket))
        return;
    // Lines that came with the hang-up are still the client's.
    deliverMessages(socket);
    socket->disconnect(this);
    socket->deleteLater();
    updateAccepting();
}

bool LocalJsonServer::allowClientWarning(QIODevice* socket)
{
    const int count = socket->property(g_warningsProperty).toInt() + 1;
    socket->setProperty(g_warningsProperty, count);
    if (count == maxClientWarnings + 1)
        LOG_HERE.warning() << "Further warnings about this client are not logged";
    return count <= maxClientWarnings;
}

bool LocalJsonServer::sendMessage(const QVariantMap& message, QLocalSocket* socket)
{
    const QJsonObject object = QJsonObject::fromVariantMap(message);
    // A socket that never connected would only earn a "device not open" warning.
    if (object.isEmpty() || !socket || !socket->isWritable())
        return false;
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line += "\r\n";
    // To a client a server accepted, straight to the descriptor while nothing is queued: a write
    // that Qt's socket makes and that fails on a client that has hung up closes the descriptor, and
    // the lines the client sent before it went would be lost unread. This way the hang-up is found
    // by reading, after those lines.
    const int fd = int(socket->socketDescriptor());
    if (qobject_cast<LocalJsonServer*>(socket->parent()) && fd >= 0 && socket->state() == QLocalSocket::ConnectedState
        && socket->bytesToWrite() == 0) {
        const ssize_t written = ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written == line.size())
            return true;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The rest of a line the kernel took in part goes through the socket's buffer, in order.
        const qint64 sent = qMax<qint64>(0, written);
        return socket->write(line.constData() + sent, line.size() - sent) == line.size() - sent;
    }
    return socket->write(line) == line.size();
}

QVariantList LocalJsonServer::readFromSocket(QLocalSocket* socket)
{
    QVariantList messages;
    // A line over the bound is dropped as it arrives, up to its LF, so it never fills the buffer.
    bool dropping = socket->property(g_droppingProperty).toBool();
    const auto dropLine = [&] {
        if (!dropping && allowClientWarning(socket))
            LOG_HERE.warning() << "Failed to parse message from client:"
                               << QStringLiteral("line longer than %1 bytes").arg(maxLineLength);
        dropping = true;
    };
    for (;;) {
        if (!socket->canReadLine()) {
            if (dropping || socket->bytesAvailable() > maxLineLength) {
                dropLine();
                socket->skip(socket->bytesAvailable());
            }
            break;
        }
        // At most the bound and its LF.
        const QByteArray line = socket->readLine(maxLineLength + 2);
        if (!line.endsWith('\n')) {
            dropLine();
            continue;
        }
        if (dropping) {
            dropping = false; // the end of the dropped line
            continue;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (document.isNull()) {
            if (allowClientWarning(socket))
                LOG_HERE.warning() << "Failed to parse message from client:" << error.errorString();
            continue;
        }
        messages << document.toVariant();
    }
    socket->setProperty(g_droppingProperty, dropping);
    return messages;
}
