/*
 * Answers HTTP requests from the event loop: data arriving on a connection gathers in a buffer
 * until headers and body are complete, then the request is recorded, answered and the connection
 * closed. The reply comes from the handler first, then from the pages by path, and is a 404
 * otherwise. The certificate held by the nested server decides both the kind of socket and the
 * scheme in url(), so it has to be in place before a URL is built.
 */
#include "localhttpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

namespace {
// HTTP clients go by the number and not by this text, so a redirect sent as "302 Status" still
// works.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}
}

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

LocalHttpServer::~LocalHttpServer() = default;

void LocalHttpServer::Server::incomingConnection(qintptr descriptor)
{
    if (certificate.isNull()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    // The socket is queued as a plain QTcpSocket. Its readyRead and readAll() deal in decrypted
    // bytes, so onNewConnection() needs no case of its own for https.
    addPendingConnection(socket);
    socket->startServerEncryption();
}

void LocalHttpServer::setCertificate(const QSslCertificate& certificate, const QSslKey& key)
{
    m_server.certificate = certificate;
    m_server.key = key;
}

// Port 0 lets the system choose, so port() and url() give a usable address only after this has
// succeeded.
bool LocalHttpServer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

QString LocalHttpServer::url(const QString& path) const
{
    const char* scheme = m_server.certificate.isNull() ? "http" : "https";
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(port()).arg(path);
}

void LocalHttpServer::setPage(const QString& path, const QByteArray& body, const QByteArray& contentType)
{
    Reply reply;
    reply.body = body;
    reply.contentType = contentType;
    m_pages.insert(path, reply);
}

QList<LocalHttpServer::Request> LocalHttpServer::requestsFor(const QString& path) const
{
    QList<Request> result;
    for (const Request& request : m_requests) {
        if (request.path == path)
            result << request;
    }
    return result;
}

void LocalHttpServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied here.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The lambda shares ownership of the buffer, which keeps a partly received request from
        // one readyRead to the next.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;

            // Splitting at the line feed leaves a carriage return at each line's end; the
            // trimmed() calls below take it off.
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            QHash<QByteArray, QByteArray> headers;
            for (const QByteArray& line : lines.mid(1)) {
                const int colon = line.indexOf(':');
                if (colon > 0)
                    headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            // A missing Content-Length counts as 0, so a plain GET is complete at its blank line.
            // With headerEnd 100 and a length of 20, the request needs 124 bytes.
            const qsizetype length = headers.value("content-length").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;

            Request request;
            request.method = requestLine.value(0);
            const QString target = QString::fromUtf8(requestLine.value(1));
            const int question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QString() : target.mid(question + 1);
            request.body = buffer->mid(headerEnd + 4, length);
            request.headers = headers;
            buffer->clear();
            // Recorded before the reply is chosen, so requests that end in a 404 are listed too.
            m_requests << request;

            Reply reply;
            // Status 0 means that nobody has answered yet. A handler's Reply starts at 200, so it
            // has to set 0 itself to pass the request on.
            reply.status = 0;
            if (m_handler)
                reply = m_handler(request);
            if (reply.status == 0) {
                if (request.method == "GET" && m_pages.contains(request.path)) {
                    reply = m_pages.value(request.path);
                } else {
                    // A fresh Reply drops whatever the handler filled in beside its status 0.
                    reply = Reply();
                    reply.status = 404;
                    reply.contentType = "text/plain";
                    reply.body = "not found";
                }
            }

            QByteArray response
                = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
            response += "Content-Type: " + reply.contentType + "\r\n";
            response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            if (!reply.location.isEmpty())
                response += "Location: " + reply.location + "\r\n";
            response += "Cache-Control: no-store\r\n";
            response += "Connection: close\r\n\r\n";
            response += reply.body;
            socket->write(response);
            // Qt closes the connection only after the pending bytes are written, so the response
            // is not cut short.
            socket->disconnectFromHost();
        });
    }
}
