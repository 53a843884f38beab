#include "ui/pagerules.h"

#include <QFileInfo>

namespace {
bool isWebScheme(const QString& scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

// The origins the engine gives a page of the program's own: its files share the one "file" origin, and
// the built-in resources have theirs.
bool isOwnOrigin(const QUrl& origin)
{
    const QString scheme = origin.scheme();
    return (scheme == QLatin1String("file") && origin.host().isEmpty()) || scheme == QLatin1String("qrc");
}
}

bool PageRules::isOwnPage(const QUrl& url, const QString& ownDir)
{
    if (url.scheme() == QLatin1String("qrc"))
        return true;
    // A file on another host would be a network share.
    if (url.scheme() != QLatin1String("file") || !url.host().isEmpty() || ownDir.isEmpty())
        return false;
    const QString dir = QFileInfo(ownDir).canonicalFilePath();
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !dir.isEmpty() && !file.isEmpty() && file.startsWith(dir + QLatin1Char('/'));
}

bool PageRules::mayHoldComponents(const QUrl& url, const QString& ownDir)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (isWebScheme(scheme))
        return !url.host().isEmpty();
    return isOwnPage(url, ownDir);
}

bool PageRules::mayLoad(
    const QUrl& url, bool mainFrame, const QUrl& initiator, const QUrl& firstParty, const QString& ownDir)
{
    if (mainFrame)
        return mayHoldComponents(url, ownDir);
    if (url.scheme() != QLatin1String("file"))
        return true;
    // Every page is handed the web-extension directory's address ("scriptPath") to load the program's own
    // scripts from; those files hold nothing of the user's.
    if (isOwnPage(url, ownDir))
        return true;
    // The window's page can only be a web page or one of the program's own, so an own origin at the top
    // and in the asking frame is one of the program's pages (or a frame that such a page opened).
    return isOwnOrigin(initiator) && isOwnOrigin(firstParty);
}

QString PageRules::forLog(const QUrl& url, int maxLength)
{
    const QString text = url.toString();
    if (text.size() <= maxLength)
        return text;
    return text.left(maxLength) + QStringLiteral("... (%1 characters cut)").arg(text.size() - maxLength);
}
