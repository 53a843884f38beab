#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QLocalServer;
class QLocalSocket;

// The server side of a per-user message channel on a local socket ("/tmp/qzk_<name>_<user>.sock").
// Messages are compact JSON objects, one per line, ended by CR LF; lines are split at LF.
//
// The socket is the user's alone: the file is created owner-only and a client whose user id is not
// this process's is refused with a warning. A socket file that a running server answers on is never
// touched; a leftover one is removed only when nobody answers and it belongs to this user.
//
// GUI thread only (where it was created); signals are delivered directly. Accepted sockets belong to
// the local server and live until this object is destroyed, which closes the server and removes its
// socket file.
class LocalJsonServer : public QObject {
    Q_OBJECT
public:
    LocalJsonServer(const QString& serverName, QObject* parent = nullptr);
    ~LocalJsonServer() override;

    // Starts listening on the socket path; false (and a warning) when it cannot.
    bool listen();
    // Why the last listen() failed: AddressInUseError when the path is taken (a running server, a
    // file of another user, a leftover that cannot be removed), otherwise the local server's error.
    QAbstractSocket::SocketError serverError() const { return m_error; }
    QString errorString() const { return m_errorString; }
    QString serverPath() const { return m_serverPath; }

    // Writes the map as one line. An empty map is not sent (false); otherwise true only when the
    // socket took the whole line in one write. A short write is not retried.
    static bool sendMessage(const QVariantMap& message, QLocalSocket* socket);
    // The messages complete on the socket, in order (a map for an object, a list for an array). A
    // line that does not parse is dropped with a warning; an incomplete last line stays buffered.
    static QVariantList readFromSocket(QLocalSocket* socket);
    // True when the peer of the connected socket runs as this process's user; warns (naming the
    // socket path) otherwise.
    static bool isPeerOfThisUser(QLocalSocket* socket, const QString& socketPath);

signals:
    void clientConnected(QLocalSocket* socket);
    // Always carries a QVariantMap (empty for a message that is not an object).
    void messageReceived(const QVariant& message);

private slots:
    void serverClientConnected();
    void clientReadyRead();

private:
    // Gets the path ready for the local server: false when something there must stay.
    bool clearSocketPath();
    void fail(QAbstractSocket::SocketError error, const QString& text);

    QString m_serverPath;
    QLocalServer* m_server;
    QList<QLocalSocket*> m_clients;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
};
