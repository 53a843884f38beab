#pragma once

#include <QString>
#include <QUrl>

// What the web view may show and load. The page is whatever the configured server sends, and the
// engine runs with its web security off, so these rules keep it off the computer's files and keep the
// components for web pages and the program's own: the bundled pages in ownDir (the web-extension
// directory beside the program) and the built-in resources (qrc:). Pure functions; any thread.
namespace PageRules {
// A file inside ownDir (after links are resolved; never a file that does not exist) or a qrc: resource.
bool isOwnPage(const QUrl& url, const QString& ownDir);
// Whether url may become the page in the window, the one the components are published to: http,
// https and the program's own pages. Never data:, blob:, other files, nor the engine's internal pages
// (chrome:, devtools:, view-source:, about:, also the about:blank#blocked that the engine puts in place
// of an internal page the page asked for).
bool mayHoldComponents(const QUrl& url, const QString& ownDir);
// Whether the engine may load url for a page. A load of the window's page (mainFrame) follows
// mayHoldComponents, whoever asks for it; a file: address for anything else (a frame, a script, an
// image, a redirect) only when it is one of the program's own files, or for a page of the program's
// own, which the engine names by its origin (initiator) and the page at the top of the window
// (firstParty). Other schemes are left to the engine.
bool mayLoad(const QUrl& url, bool mainFrame, const QUrl& initiator, const QUrl& firstParty, const QString& ownDir);
// An address as it is put into a log line: at most maxLength characters, the rest marked as cut.
QString forLog(const QUrl& url, int maxLength = 512);
}
