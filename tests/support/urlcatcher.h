#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Takes the URLs QDesktopServices would hand to the desktop, for the schemes it is installed for, so a
// test never opens anything. The handlers are removed again with the catcher.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~UrlCatcher() override
    {
        for (const QString& scheme : qAsConst(m_schemes))
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void catchSchemes(const QStringList& schemes)
    {
        for (const QString& scheme : schemes) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
            m_schemes << scheme;
        }
    }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QStringList m_schemes;
};
