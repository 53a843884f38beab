#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class LocalHttpServer;

// The set-up of an end-to-end test whose page the built program shows from a local server.
namespace ServedPage {
// Serves page at "/page.html" and clip (a file, when not empty) at "/clip.mkv", answers the page's
// reports to reportPath with 204, and listens. False when the clip cannot be read or the server cannot
// listen.
//
// The page reports with report(name, value) once it loads "report.js" (<script src="report.js">, before
// its own script). A page whose reports may overtake each other where their order counts loads it with
// the attribute data-numbered: each report then carries its place ("n"), which reports() orders by. The
// places start again at every load of the page.
bool serve(LocalHttpServer& server, const QByteArray& page, const QString& clip,
    const QString& reportPath = QStringLiteral("/event"));
// Writes the program's configuration file with its start page at pageUrl, and moreSections besides,
// and the engine's own configuration for silent playback.
bool configureProgram(const QString& pageUrl, const QJsonObject& moreSections = QJsonObject());
// The values the page reported to reportPath under name: in the order the page numbered them (a report's
// "n"), else in the order they arrived.
QStringList reports(
    const LocalHttpServer& server, const QString& name, const QString& reportPath = QStringLiteral("/event"));
}
