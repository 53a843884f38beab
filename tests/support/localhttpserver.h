#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for tests that show pages in the web view: fixed pages by
// path, or a handler that builds the reply, and a record of every request. One request per
// connection; the reply closes it. GUI thread (the test's own event loop drives it); wait for
// requests() to grow. With a certificate set before listen() it speaks https instead.
class LocalHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QString path; // without the query
        QString query;
        QByteArray body;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> headers;
    };
    struct Reply {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        // Sent as the reply's Location header when not empty (a redirect).
        QByteArray location;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    // Serves https with this certificate and key (for 127.0.0.1).
    void setCertificate(const QSslCertificate& certificate, const QSslKey& key);
    // Listens on a free port of 127.0.0.1; false when that fails.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" (or "https://...") followed by path (which starts with "/").
    QString url(const QString& path = QStringLiteral("/")) const;

    // A fixed reply for GET requests of path; the handler, when set, comes first and may give status
    // 0 to fall through to the fixed pages. Unknown paths get 404.
    void setPage(
        const QString& path, const QByteArray& body, const QByteArray& contentType = "text/html; charset=utf-8");
    void setHandler(const Handler& handler) { m_handler = handler; }

    const QList<Request>& requests() const { return m_requests; }
    // The requests of a path, in order.
    QList<Request> requestsFor(const QString& path) const;

private:
    // Hands out encrypting sockets once it has a certificate.
    class Server : public QTcpServer {
    public:
        QSslCertificate certificate;
        QSslKey key;

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    void onNewConnection();

    Server m_server;
    QHash<QString, Reply> m_pages;
    Handler m_handler;
    QList<Request> m_requests;
};
