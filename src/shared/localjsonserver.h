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
// this process's is refused with a warning. The socket file is put in place only where nothing is,
// so of two servers started at the same moment one fails with AddressInUseError; a file that a
// running server answers on is never touched, and a leftover one is removed only when nobody answers
// and it belongs to this user.
//
// GUI thread only (where it was created); signals are delivered directly. Accepted sockets belong to
// the local server and live until this object is destroyed, which closes the server and removes its
// socket file (unless another file has taken its place).
class LocalJsonServer : public QObject {
    Q_OBJECT
public:
    LocalJsonServer(const QString& serverName, QObject* parent = nullptr);
    ~LocalJsonServer() override;

    // Starts listening on the socket path; false (and a warning) when it cannot. Waits at most 1 s
    // for another server of this user that is putting its socket at the same path.
    bool listen();
    // Why the last listen() failed: AddressInUseError when the path is taken (a running server, a
    // file of another user or not a socket, a leftover that cannot be removed), otherwise the local
    // server's error.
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
    // Listens under a staging name and links the socket to the path; false (error set) when it cannot.
    bool publish();
    // Removes a leftover socket of this user that nobody answers on; false (error set) when what is
    // at the path must stay.
    bool clearSocketPath();
    void fail(QAbstractSocket::SocketError error, const QString& text);

    QString m_serverPath;
    QLocalServer* m_server;
    QList<QLocalSocket*> m_clients;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
    // The socket file published at the path, which the destructor removes while it is still there.
    bool m_published = false;
    quint64 m_publishedDevice = 0;
    quint64 m_publishedInode = 0;
};
