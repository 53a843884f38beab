#pragma once

#include <QLocalSocket>
#include <QString>
#include <QVariantMap>

// The client side of a local JSON channel (see LocalJsonServer): a local socket on the channel's
// path. A server that runs as another user is dropped with a warning as soon as the connection
// stands, so the socket is then unconnected. GUI thread only.
class LocalJsonClient : public QLocalSocket {
    Q_OBJECT
public:
    LocalJsonClient(const QString& serverName, QObject* parent = nullptr);
    ~LocalJsonClient() override;

    // Starts connecting, read-write; asynchronous (waitForConnected to wait).
    void connectToServer();
    // LocalJsonServer::sendMessage on this socket.
    bool sendMessage(const QVariantMap& message);
    QString serverPath() const { return m_serverPath; }

signals:
    void messageReceived(const QVariantMap& message);

private slots:
    void readyRead();
    void checkPeer();

private:
    QString m_serverPath;
};
