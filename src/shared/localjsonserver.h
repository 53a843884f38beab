#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QIODevice;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

// The server side of a per-user message channel on a local socket ("/tmp/qzk_<name>_<user>.sock").
// Messages are compact JSON objects, one per line, ended by CR LF; lines are split at LF.
//
// The socket is the user's alone: the file is created owner-only and a client whose user id is not
// this process's is refused with a warning. The socket file is put in place only where nothing is,
// so of two servers started at the same moment one fails with AddressInUseError; a file that a
// running server answers on is never touched, and a leftover one is removed only when nobody answers
// and it belongs to this user.
//
// The listening socket stays open for the server's whole life: when the process runs out of file
// descriptors, the clients wait in the backlog and are accepted once descriptors are free again, so a
// running server is never taken for a leftover. At most maxClients are held at once; later ones wait
// in the backlog until one leaves. A line longer than maxLineLength is dropped, and a client's
// unreadable lines are warned about at most maxClientWarnings times.
//
// GUI thread only (where it was created); signals are delivered directly. Accepted sockets are
// children of this object and are deleted once their client disconnects; destroying this object
// closes the server and removes its socket file (unless another file has taken its place).
class LocalJsonServer : public QObject {
    Q_OBJECT
public:
    static constexpr int maxClients = 64;
    static constexpr qint64 maxLineLength = 1024 * 1024;
    static constexpr int maxClientWarnings = 20;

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
    // socket took the whole line in one write. A short write is not retried. To a socket this server
    // accepted, the line goes straight to the descriptor while nothing is queued (the rest of a
    // partial write is queued), so a write to a client that has hung up fails without dropping the
    // client's unread lines.
    static bool sendMessage(const QVariantMap& message, QLocalSocket* socket);
    // The messages complete on the socket, in order (a map for an object, a list for an array). A
    // line that does not parse is dropped with a warning; an incomplete last line stays buffered.
    static QVariantList readFromSocket(QLocalSocket* socket);
    // True when the peer of the connected socket runs as this process's user; warns (naming the
    // socket path) otherwise.
    static bool isPeerOfThisUser(QLocalSocket* socket, const QString& socketPath);
    // Counts one warning about what a client sent: true while the count is within maxClientWarnings
    // (the caller then logs it); the first refusal logs that the client's further warnings are not.
    static bool allowClientWarning(QIODevice* socket);

    // The client whose message messageReceived is delivering; null outside of it.
    QLocalSocket* messageSender() const { return m_messageSender; }
    // The clients connected now, in the order they were accepted.
    QList<QLocalSocket*> clients() const { return m_clients; }

signals:
    void clientConnected(QLocalSocket* socket);
    // Always carries a QVariantMap (empty for a message that is not an object).
    void messageReceived(const QVariant& message);

private slots:
    void serverClientConnected();
    void clientReadyRead();
    void clientDisconnected();

private:
    // Listens under a staging name and links the socket to the path; false (error set) when it cannot.
    bool publish();
    // Removes a leftover socket of this user that nobody answers on; false (error set) when what is
    // at the path must stay.
    bool clearSocketPath();
    void fail(QAbstractSocket::SocketError error, const QString& text);
    void closeListener();
    void deliverMessages(QLocalSocket* socket);
    // Accepting pauses while maxClients are held or while no descriptor is free.
    void updateAccepting();

    QString m_serverPath;
    int m_listener = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Runs while accept() fails for want of resources.
    QTimer* m_acceptRetry;
    bool m_acceptWarned = false;
    QList<QLocalSocket*> m_clients;
    QLocalSocket* m_messageSender = nullptr;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
    // The socket file published at the path, which the destructor removes while it is still there.
    bool m_published = false;
    quint64 m_publishedDevice = 0;
    quint64 m_publishedInode = 0;
};
