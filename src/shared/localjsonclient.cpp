/*
 * Connects to a named channel's socket and emits one signal per message received, leaving the
 * message format to LocalJsonServer.
 */
#include "shared/localjsonclient.h"

#include "shared/localjsonserver.h"
#include "shared/paths.h"

LocalJsonClient::LocalJsonClient(const QString& serverName, QObject* parent)
    : QLocalSocket(parent)
    , m_serverPath(Paths::socketName(serverName))
{
    // The signal is named through QIODevice because this class's own readyRead slot hides it.
    connect(this, &QIODevice::readyRead, this, &LocalJsonClient::readyRead);
    connect(this, &QLocalSocket::connected, this, &LocalJsonClient::checkPeer);
}

LocalJsonClient::~LocalJsonClient() = default;

void LocalJsonClient::connectToServer() { QLocalSocket::connectToServer(m_serverPath, QIODevice::ReadWrite); }

bool LocalJsonClient::sendMessage(const QVariantMap& message) { return LocalJsonServer::sendMessage(message, this); }

void LocalJsonClient::readyRead()
{
    const QVariantList messages = LocalJsonServer::readFromSocket(this);
    for (const QVariant& message : messages)
        emit messageReceived(message.toMap());
}

void LocalJsonClient::checkPeer()
{
    // abort() closes at once and discards unsent data, whereas a normal disconnect would first
    // write it out.
    if (!LocalJsonServer::isPeerOfThisUser(this, m_serverPath))
        abort();
}
