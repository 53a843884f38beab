#include "servedpage.h"

#include "localhttpserver.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

bool ServedPage::serve(LocalHttpServer& server, const QByteArray& page, const QString& clip, const QString& reportPath)
{
    if (!clip.isEmpty()) {
        QFile clipFile(clip);
        if (!clipFile.open(QIODevice::ReadOnly))
            return false;
        server.setPage("/clip.mkv", clipFile.readAll(), "video/x-matroska");
    }
    server.setPage("/page.html", page);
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
    QJsonObject path = sections.value("path").toObject();
    path.insert("startupurl_desktop", pageUrl);
    sections.insert("path", path);

    if (!QDir().mkpath(TestEnvironment::dataDir()))
        return false;
    QFile file(TestEnvironment::dataDir() + "/orvellemediaplayer.conf");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = QJsonDocument(QJsonObject { { "sections", sections }, { "version", 7 } }).toJson();
    if (file.write(data) != data.size())
        return false;
    file.close();
    return TestMedia::writeEngineConfiguration("ao=null\n");
}
