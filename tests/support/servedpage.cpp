/*
 * Sets up a page test in three stages: the page, its report script and an optional clip go onto a
 * local server, the program's settings are written with a start page, and the values the page sent
 * back are read out of the requests the server recorded. The report path ties the first stage to
 * the last, so both calls must be given the same one.
 */
#include "servedpage.h"

#include "localhttpserver.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QFile>
#include <QPair>
#include <QUrlQuery>
#include <QVector>

#include <algorithm>

namespace {
// document.currentScript is null once the script has run, so the attribute is read at load. The
// first report of a numbered page then asks for "/event?n=0&name=value".
QByteArray reportScript(const QString& reportPath)
{
    return QStringLiteral(R"js(var report = (function () {
  var numbered = document.currentScript.hasAttribute("data-numbered");
  var sent = 0;
  return function (name, value) {
    var request = new XMLHttpRequest();
    request.open("GET", "%1?" + (numbered ? "n=" + sent++ + "&" : "") + name + "=" + encodeURIComponent(value));
    request.send();
  };
})();
)js")
        .arg(reportPath)
        .toUtf8();
}
}

bool ServedPage::serve(LocalHttpServer& server, const QByteArray& page, const QString& clip, const QString& reportPath)
{
    if (!clip.isEmpty()) {
        QFile clipFile(clip);
        if (!clipFile.open(QIODevice::ReadOnly))
            return false;
        server.setPage("/clip.mkv", clipFile.readAll(), "video/x-matroska");
    }
    server.setPage("/page.html", page);
    server.setPage("/report.js", reportScript(reportPath), "text/javascript; charset=utf-8");
    // The handler runs after this call has returned, so it holds its own copy of the path.
    server.setHandler([reportPath](const LocalHttpServer::Request& request) {
        LocalHttpServer::Reply reply;
        reply.status = request.path == reportPath ? 204 : 0;
        return reply;
    });
    return server.listen();
}

bool ServedPage::configureProgram(const QString& pageUrl, const QJsonObject& moreSections)
{
    QJsonObject sections = moreSections;
    // Other keys the caller gave in "path" stay.
    QJsonObject path = sections.value("path").toObject();
    path.insert("startupurl_desktop", pageUrl);
    sections.insert("path", path);

    return SettingsFile::write(TestEnvironment::dataDir() + "/orvellemediaplayer.conf",
               SettingsFile::object(SettingsFile::schemaVersion(), sections))
        && TestMedia::writeEngineConfiguration("ao=null\n");
}

QStringList ServedPage::reports(const LocalHttpServer& server, const QString& name, const QString& reportPath)
{
    // The page's requests may overtake each other; a page that numbers them says their order.
    QVector<QPair<int, QString>> values;
    for (const LocalHttpServer::Request& request : server.requestsFor(reportPath)) {
        const QUrlQuery query(request.query);
        if (!query.hasQueryItem(name))
            continue;
        const int order = query.hasQueryItem("n") ? query.queryItemValue("n").toInt() : values.size();
        values.append({ order, query.queryItemValue(name, QUrl::FullyDecoded) });
    }
    // Equal numbers, as after a second load, keep their order of arrival.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList result;
    for (const auto& value : qAsConst(values))
        result << value.second;
    return result;
}
