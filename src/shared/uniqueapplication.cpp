#include "shared/uniqueapplication.h"

#include "core/fatalexception.h"
#include "shared/localjsonclient.h"
#include "shared/localjsonserver.h"

#include <QDebug>
#include <QVariantMap>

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
    if (handOver())
        return false;
    try {
        startServer();
    } catch (const FatalException&) {
        // Another instance started at the same moment and took the socket first: it is the running one.
        if (m_server->serverError() != QAbstractSocket::AddressInUseError || !handOver())
            throw;
        return false;
    }
    return true;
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
