#include "shared/uniqueapplication.h"

#include "core/fatalexception.h"
#include "shared/localjsonclient.h"
#include "shared/localjsonserver.h"
#include "shared/paths.h"

#include <QDebug>
#include <QFile>
#include <QVariantMap>

#include <sys/stat.h>
#include <unistd.h>

UniqueApplication::UniqueApplication(QObject* parent, const QString& key)
    : QObject(parent)
    , m_key(key)
{
}

UniqueApplication::~UniqueApplication() = default;

bool UniqueApplication::handOver()
{
    auto* client = new LocalJsonClient(m_key, this);
    client->connectToServer();
    client->waitForConnected(1000);

    // Without an event loop a connection that the server's full backlog holds off stays "connecting"
    // when the wait ends: a server exists but did not answer in time.
    const bool timedOut
        = client->state() == QLocalSocket::ConnectingState || client->error() == QLocalSocket::SocketTimeoutError;
    if (client->state() != QLocalSocket::ConnectedState && !timedOut) {
        delete client;
        return false;
    }

    client->sendMessage({ { QStringLiteral("command"), QStringLiteral("appStart") } });
    client->waitForBytesWritten(2000);
    client->close();
    client->deleteLater();
    return true;
}

bool UniqueApplication::ensureUnique()
{
    // What another user put at the path is not an instance to hand over to, even when it answers.
    if (!pathOfAnotherUser() && handOver())
        return false;
    try {
        startServer();
    } catch (const FatalException&) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            throw;
        // In the sticky /tmp nobody but its owner can remove it: without the guard is better than
        // not starting at all.
        if (pathOfAnotherUser()) {
            qWarning() << "The single-instance socket belongs to another user, running without the guard:"
                       << m_server->serverPath();
            delete m_server;
            m_server = nullptr;
            return true;
        }
        // Another instance started at the same moment and took the socket first: it is the running one.
        if (!handOver())
            throw;
        return false;
    }
    return true;
}

bool UniqueApplication::pathOfAnotherUser() const
{
    struct stat info;
    return ::lstat(QFile::encodeName(Paths::socketName(m_key)).constData(), &info) == 0 && info.st_uid != ::geteuid();
}

void UniqueApplication::startServer()
{
    delete m_server;
    m_server = new LocalJsonServer(m_key, this);
    connect(m_server, &LocalJsonServer::messageReceived, this, &UniqueApplication::handleMessage, Qt::DirectConnection);
    if (!m_server->listen())
        throw FatalException(QStringLiteral("Failed to listen to uniqueApp socket: ") + m_server->errorString());
}

void UniqueApplication::handleMessage(const QVariant& message)
{
    const QVariantMap map = message.toMap();
    if (!map.contains(QStringLiteral("command"))
        || map.value(QStringLiteral("command")).toString() != QLatin1String("appStart"))
        return;
    qDebug() << "Another instance was started";
    emit otherApplicationStarted();
}
