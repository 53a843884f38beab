#pragma once

#include <QString>
#include <QWebEngineUrlRequestInterceptor>

// Holds every request of the web view's profile (the window's page, frames, subresources, redirects)
// to PageRules::mayLoad and blocks the rest with a warning. Installed by the main window on its web
// view's profile; the profile does not own it, so the window takes it off again before it goes. The
// engine calls it on the GUI thread.
class PageRequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // ownDir: the directory of the program's own pages (see PageRules).
    explicit PageRequestFilter(const QString& ownDir, QObject* parent = nullptr);
    ~PageRequestFilter() override;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QString m_ownDir;
};
