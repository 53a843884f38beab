/*
 * Sends one GET request and turns its outcome into a single done() signal. The constructor starts
 * the request, so callers connect to done() right after constructing, before control returns to
 * the event loop. Progress reports only feed the log, while the manager's finished signal leads to
 * the verdict and the body. The timeout is shared by the process and read at construction, so a
 * change affects later downloads only.
 */
#include "player/downloader.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
int g_transferTimeout = 30000;
}

int Downloader::transferTimeout() { return g_transferTimeout; }

void Downloader::setTransferTimeout(int milliseconds) { g_transferTimeout = milliseconds; }

Downloader::Downloader(const QVariant& userData, const QUrl& url, const HeaderList& headers, QObject* parent)
    : QObject(parent)
    , m_userData(userData)
{
    qInfo() << "HTTP request:" << url.toDisplayString();
    m_timer.start();
    connect(&m_networkManager, &QNetworkAccessManager::finished, this, &Downloader::networkFinished);

    QNetworkRequest request(url);
    // A redirect could lead anywhere: the address named is the one fetched.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(g_transferTimeout);
    for (const auto& header : headers)
        request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());

    if (QNetworkReply* reply = m_networkManager.get(request))
        connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::downloadProgress);
}

Downloader::~Downloader() = default;

void Downloader::networkFinished(QNetworkReply* pReply)
{
    // Adding 500 rounds to the nearest second: 1499 ms logs 1, 1500 ms logs 2.
    qInfo() << "HTTP finished after" << (m_timer.elapsed() + 500) / 1000 << "seconds for a request of"
            << pReply->bytesAvailable() << "bytes.";
    // A redirect is not followed, and its body is no answer: only a success status delivers data.
    const int status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 302 carries no network error, and a missing status reads as 0; both fail in the second
    // branch.
    if (pReply->error() != QNetworkReply::NoError) {
        qCritical() << "HTTP download error:" << pReply->errorString();
        emit done(m_userData, false, QByteArray());
    } else if (status < 200 || status > 299) {
        qCritical() << "HTTP download error: status" << status;
        emit done(m_userData, false, QByteArray());
    } else {
        emit done(m_userData, true, pReply->readAll());
    }
    // The reply is still being signalled here, so its deletion waits for the event loop.
    pReply->deleteLater();
    m_networkManager.clearAccessCache();
}

void Downloader::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // An unknown size arrives as -1, and zero would divide by zero below.
    if (bytesTotal < 1)
        return;
    const int percent = static_cast<int>(bytesReceived * 100 / bytesTotal);
    // After a report at 5%, the next comes at 16% or later.
    if (m_lastProgress < 0 || percent > m_lastProgress + 10) {
        m_lastProgress = percent;
        qInfo() << "HTTP request at" << percent << "% (" << bytesReceived << "/" << bytesTotal << ")";
    }
}
