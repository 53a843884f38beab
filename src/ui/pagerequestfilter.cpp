/*
 * Turns the engine's description of a request into the arguments of PageRules::mayLoad, and lets
 * an allowed request pass by returning without touching it.
 */
#include "ui/pagerequestfilter.h"

#include "ui/pagerules.h"

#include <QDebug>

PageRequestFilter::PageRequestFilter(const QString& ownDir, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_ownDir(ownDir)
{
}

PageRequestFilter::~PageRequestFilter() = default;

void PageRequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    // False for a sub frame, which then falls under the file: rule.
    const bool mainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    if (PageRules::mayLoad(info.requestUrl(), mainFrame, info.initiator(), info.firstPartyUrl(), m_ownDir))
        return;
    qWarning() << "Refusing to load" << PageRules::forLog(info.requestUrl()) << "for"
               << PageRules::forLog(info.initiator());
    info.block(true);
}
