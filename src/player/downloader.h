#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

class QNetworkReply;

// One HTTP GET with a network manager of its own, started by the constructor; done() comes exactly once,
// from the event loop, with the user data handed in. Certificates are checked, redirects are not followed
// (a redirect, like any answer whose status is not a success, fails without data), and a transfer that
// stalls for transferTimeout() fails, so that nothing waiting on it waits for ever.
// Owned by its parent (the codec fetcher); GUI thread.
class Downloader : public QObject {
    Q_OBJECT
public:
    using HeaderList = QList<QPair<QString, QString>>;

    Downloader(const QVariant& userData, const QUrl& url, const HeaderList& headers, QObject* parent = nullptr);
    ~Downloader() override;

    // Milliseconds without progress after which a request fails; 30 seconds unless set.
    static int transferTimeout();
    static void setTransferTimeout(int milliseconds);

signals:
    void done(const QVariant& userData, bool success, const QByteArray& data);

private slots:
    void networkFinished(QNetworkReply* pReply);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    QNetworkAccessManager m_networkManager;
    QVariant m_userData;
    QElapsedTimer m_timer;
    int m_lastProgress = -1;
};
