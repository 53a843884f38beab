/*
 * Bridges a local JSON server to the input system. The constructor wires the server's two signals,
 * but clients can connect only after initInput() has started listening. Each incoming message is
 * checked for its fields and their lengths before it is emitted as input, and refusals are logged
 * only as far as allowWarning() permits.
 */
#include "input/inputsocket.h"

#include "shared/localjsonserver.h"
#include "shared/version.h"

#include <QDebug>
#include <QLocalSocket>
#include <QVariantMap>

InputSocket::InputSocket(QObject* parent)
    : InputBase(parent)
    , m_server(new LocalJsonServer(QStringLiteral("inputSocket"), this))
{
    connect(m_server, &LocalJsonServer::clientConnected, this, &InputSocket::clientConnected);
    connect(m_server, &LocalJsonServer::messageReceived, this, &InputSocket::messageReceived);
}

InputSocket::~InputSocket() = default;

bool InputSocket::initInput() { return m_server->listen(); }

void InputSocket::clientConnected(QLocalSocket* socket)
{
    LocalJsonServer::sendMessage({ { QStringLiteral("version"), Version::GetVersionString() },
                                     { QStringLiteral("builddate"), Version::GetBuildDate() } },
        socket);
}

bool InputSocket::allowWarning() const
{
    QLocalSocket* client = m_server->messageSender();
    // Without a known sender there is no client to count the warning against, so it is let
    // through.
    return !client || LocalJsonServer::allowClientWarning(client);
}

void InputSocket::messageReceived(const QVariant& message)
{
    const QVariantMap packet = message.toMap();
    const QString clientKey = QStringLiteral("client"), sourceKey = QStringLiteral("source"),
                  keycodeKey = QStringLiteral("keycode");
    // A message that is not a JSON object becomes an empty map and is refused here too. Only
    // presence is checked: a number as keycode passes and is turned into text below.
    if (!packet.contains(clientKey) || !packet.contains(sourceKey) || !packet.contains(keycodeKey)) {
        if (allowWarning())
            qWarning() << "Got packet from client but it was missing the important fields";
        return;
    }

    const QString client = packet.value(clientKey).toString();
    const QString source = packet.value(sourceKey).toString();
    const QString keycode = packet.value(keycodeKey).toString();
    // A field of exactly 256 characters still passes, one of 257 is refused. The client's name is
    // not limited here, only cut when logged.
    if (source.size() > maxFieldLength || keycode.size() > maxFieldLength) {
        if (allowWarning())
            qWarning() << "Refused packet from client whose source or keycode is longer than" << maxFieldLength
                       << "characters:" << client.left(maxFieldLength);
        return;
    }

    // The name is only shown: a client's name of any length would go whole into the log file.
    qDebug() << "Input from client:" << client.left(maxFieldLength) << " - " << source << keycode;
    emit receivedInput(source, keycode, InputBase::KeyPressed);
}
