#include "shared/localjsonserver.h"

#include "core/log.h"
#include "shared/paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

LocalJsonServer::~LocalJsonServer() = default;

void LocalJsonServer::fail(QAbstractSocket::SocketError error, const QString& text)
{
    m_error = error;
    m_errorString = text;
}

bool LocalJsonServer::clearSocketPath()
{
    const QByteArray path = QFile::encodeName(m_serverPath);
    struct stat info;
    // A path too long for a socket address is refused by the local server itself.
    if (size_t(path.size()) >= sizeof(sockaddr_un::sun_path) || ::lstat(path.constData(), &info) != 0)
        return true;

    // The owner-only socket is made in a private directory and renamed over the path, which would
    // replace a running server's socket: only a file that nobody answers on may go.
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
            QStringLiteral("Address in use: %1 cannot be checked: %2")
                .arg(m_serverPath, QString::fromLocal8Bit(strerror(error))));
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
            QStringLiteral("Address in use: %1 cannot be removed: %2")
                .arg(m_serverPath, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return true;
}

bool LocalJsonServer::listen()
{
    if (clearSocketPath()) {
        if (m_server->listen(m_serverPath)) {
            LOG_HERE.info() << "Listening to socket:" << m_serverPath;
            return true;
        }
        fail(m_server->serverError(), m_server->errorString());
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
