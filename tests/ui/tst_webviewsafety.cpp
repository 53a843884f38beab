// The built program, end to end, showing a page served from 127.0.0.1 as it would show a hostile server's:
// the page reaches no local file (frames, fetch, XHR, scripts, images, redirects), and the window holds
// only web pages and the program's own, whoever asks: the page's navigations or the configured start
// address. Each canary is first shown to work over http.
#include "localhttpserver.h"
#include "programrunner.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

// The test's server answers from this event loop: wait while it runs.
#define WAIT_FOR(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 60000)

namespace {
const QString CanarySecret = QStringLiteral("canary secret 4711");

// The page's steps, served one at a time at /next.
struct Steps {
    int id = -1;
    QString script;
};

// The files the page must not reach, in the home, and their copies on the server. Each tells the server
// when it is loaded (the page and the script) and how (protocol and place).
struct Site {
    LocalHttpServer server;
    Steps steps;
    QString canaryDir;

    QString file(const QString& extension) const
    {
        return QUrl::fromLocalFile(canaryDir + "/canary." + extension).toString();
    }
    QString web(const QString& extension) const { return server.url("/canary." + extension); }

    bool serve()
    {
        if (!server.listen())
            return false;
        canaryDir = TestEnvironment::home() + "/canary";
        const QByteArray report = server.url("").toUtf8();
        const QByteArray html = "<!DOCTYPE html><html><body><p>" + CanarySecret.toUtf8() + "</p><script>fetch('"
            + report
            + "/canary-loaded?protocol=' + location.protocol + '&top=' + (window === top));"
              "if (window === top) history.back();</script></body></html>";
        const QByteArray script = "window.canaryRan = true; fetch('" + report
            + "/canary-ran?src=' + encodeURIComponent(document.currentScript.src));";
        QByteArray png;
        QBuffer buffer(&png);
        QImage image(3, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return false;
        if (!TestFiles::write(canaryDir + "/canary.html", html) || !TestFiles::write(canaryDir + "/canary.js", script)
            || !TestFiles::write(canaryDir + "/canary.png", png))
            return false;

        server.setPage(
            "/page.html", TestFiles::read(TestEnvironment::sourceDir() + "/tests/ui/pages/local-files.html"));
        server.setPage("/canary.html", html);
        server.setPage("/canary.js", script, "text/javascript");
        server.setPage("/canary.png", png, "image/png");
        const QByteArray fileRedirect = file("html").toUtf8();
        server.setHandler([this, fileRedirect](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            reply.status = 0;
            if (request.path == "/next") {
                reply.status = 200;
                reply.contentType = "application/json";
                reply.body = QJsonDocument(QJsonObject { { "id", steps.id }, { "script", steps.script } }).toJson();
            } else if (request.path == "/redirect-to-file" || request.path == "/redirect-to-web") {
                reply.status = 302;
                reply.location = request.path == "/redirect-to-file" ? fileRedirect : QByteArray("/canary.html");
            } else if (request.method == "POST" || request.path.startsWith("/canary-") || request.path == "/shown") {
                reply.status = 200;
                reply.contentType = "text/plain";
            }
            return reply;
        });
        return true;
    }

    // Runs script once in the page.
    void run(const QString& script)
    {
        ++steps.id;
        steps.script = script;
    }

    // What the page's probe of url found; empty until it has answered.
    QString probed(const QString& kind, const QString& url) const
    {
        for (const LocalHttpServer::Request& request : server.requestsFor("/probe")) {
            const QUrlQuery query(request.query);
            if (query.queryItemValue("kind") == kind && query.queryItemValue("url", QUrl::FullyDecoded) == url)
                return QJsonDocument::fromJson(request.body).object().value("result").toString();
        }
        return QString();
    }

    // The loads of the canaries, as they reported themselves (the query of each).
    QStringList canaryLoads() const
    {
        QStringList loads;
        for (const LocalHttpServer::Request& request : server.requests()) {
            if (request.path == "/canary-loaded" || request.path == "/canary-ran" || request.path == "/shown")
                loads << request.path + "?" + QUrlQuery(request.query).toString(QUrl::FullyDecoded);
        }
        return loads;
    }
};

void configure(const QString& startAddress)
{
    QVERIFY(SettingsFile::write(TestEnvironment::dataDir() + "/orvellemediaplayer.conf",
        SettingsFile::object(SettingsFile::schemaVersion(),
            QJsonObject { { "path", QJsonObject { { "startupurl_desktop", startAddress } } } })));
}

}

class TestWebViewSafety : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnvironment::resetHome(); }

    void localFilesStayOutOfReach()
    {
        Site site;
        QVERIFY(site.serve());
        configure(site.server.url("/page.html"));
        ProgramRunner runner;
        runner.startWindowed();
        WAIT_FOR(!site.server.requestsFor("/loaded").isEmpty());

        // Each way to read an address: over http it reads the canary, as a file not.
        struct Probe {
            const char* kind;
            QString web;
            QString file;
            QString read;
        };
        const QList<Probe> probes {
            { "frame", site.web("html"), site.file("html"), CanarySecret },
            { "frame", site.server.url("/redirect-to-web"), site.server.url("/redirect-to-file"), CanarySecret },
            { "fetch", site.web("html"), site.file("html"), CanarySecret },
            { "xhr", site.web("html"), site.file("html"), CanarySecret },
            { "script", site.web("js"), site.file("js"), "ran" },
            { "image", site.web("png"), site.file("png"), "loaded 3" },
        };
        for (const Probe& probe : probes) {
            for (const QString& url : { probe.web, probe.file }) {
                site.run(QString("probe('%1', '%2')").arg(probe.kind, url));
                WAIT_FOR(!site.probed(probe.kind, url).isEmpty());
            }
            QVERIFY2(site.probed(probe.kind, probe.web).contains(probe.read),
                qPrintable(site.probed(probe.kind, probe.web)));
            const QString fromFile = site.probed(probe.kind, probe.file);
            QVERIFY2(!fromFile.contains(probe.read) && !fromFile.contains(CanarySecret), qPrintable(fromFile));
        }
        QVERIFY(site.canaryLoads().contains("/canary-ran?src=" + site.web("js")));
        QVERIFY(site.canaryLoads().contains("/canary-loaded?protocol=http:&top=false"));

        // The window goes to a web page, which comes back here.
        site.run("location.href = '/canary.html'");
        WAIT_FOR(site.canaryLoads().contains("/canary-loaded?protocol=http:&top=true"));
        WAIT_FOR(site.server.requestsFor("/loaded").size() == 2);

        // But never to a file, data: or blob: page, nor an internal one, whoever asks. The window refuses
        // them, or the request filter does (the page then stays too).
        const QString dataPage = "data:text/html,<script>fetch('" + site.server.url("/shown") + "?page=data')</script>";
        const QString blobPage = "URL.createObjectURL(new Blob([\"<script>fetch('" + site.server.url("/shown")
            + "?page=blob')</scr\" + \"ipt>\"], { type: 'text/html' }))";
        const int navigationsFrom = runner.log().size();
        auto refusals = [&runner, navigationsFrom](const QString& url) {
            const QString log = runner.log().mid(navigationsFrom);
            return log.count("Refusing to show \"" + url) + log.count("Refusing to load \"" + url);
        };
        site.run(QString("location.href = '%1'").arg(site.file("html")));
        WAIT_FOR(refusals(site.file("html")) == 1);
        site.run(QString("window.open('%1'); window.open('%1', '_self')").arg(site.file("html")));
        WAIT_FOR(refusals(site.file("html")) == 2);
        site.run(QString("location.href = \"%1\"").arg(dataPage));
        WAIT_FOR(refusals("data:text/html,") == 1);
        site.run("location.href = " + blobPage);
        WAIT_FOR(refusals("blob:" + site.server.url("")) == 1);
        // The engine itself puts a blocked page in place of an internal one: the window goes back.
        site.run("location.href = 'chrome://version'");
        WAIT_FOR(refusals("about:blank#blocked") == 1);
        WAIT_FOR(site.server.requestsFor("/loaded").size() == 3);

        site.run("report('/here', { href: location.href })");
        WAIT_FOR(!site.server.requestsFor("/here").isEmpty());
        QCOMPARE(
            QJsonDocument::fromJson(site.server.requestsFor("/here").first().body).object().value("href").toString(),
            site.server.url("/page.html"));
        QCOMPARE(site.canaryLoads(),
            QStringList({ "/canary-loaded?protocol=http:&top=false", "/canary-loaded?protocol=http:&top=false",
                "/canary-ran?src=" + site.web("js"), "/canary-loaded?protocol=http:&top=true" }));
        QVERIFY(runner.closeAndExitCleanly());
    }

    void startAddressesOtherThanTheWebAreNotShown_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shown");
        // SERVER stands for the test server's address, CANARY for the canary page's file.
        QTest::newRow("a web page") << "SERVER/page.html" << true;
        QTest::newRow("data") << "data:text/html,<script>fetch('SERVER/shown?page=data')</script>" << false;
        QTest::newRow("a local file") << "CANARY" << false;
        QTest::newRow("an internal page that crashes the page") << "chrome://crash" << false;
        QTest::newRow("view-source") << "view-source:SERVER/page.html" << false;
        QTest::newRow("about") << "about:blank" << false;
    }
    void startAddressesOtherThanTheWebAreNotShown()
    {
        QFETCH(QString, address);
        QFETCH(bool, shown);

        Site site;
        QVERIFY(site.serve());
        address.replace("SERVER", site.server.url("")).replace("CANARY", site.file("html"));
        configure(address);
        ProgramRunner runner;
        runner.startWindowed();

        if (shown) {
            WAIT_FOR(!site.server.requestsFor("/loaded").isEmpty());
        } else {
            WAIT_FOR(runner.log().contains("Refusing the configured web-client address"));
            WAIT_FOR(runner.log().contains("JS: find-webclient: ready"));
            QVERIFY(site.server.requestsFor("/loaded").isEmpty());
            QCOMPARE(site.canaryLoads(), QStringList());
        }
        QVERIFY(runner.closeAndExitCleanly());
        // The configuration file keeps its address: only the window refuses it.
        QVERIFY(
            TestFiles::read(TestEnvironment::dataDir() + "/orvellemediaplayer.conf")
                .contains(
                    QJsonDocument(QJsonObject { { "a", address } }).toJson(QJsonDocument::Compact).mid(5).chopped(1)));
    }
};

QTEST_GUILESS_MAIN(TestWebViewSafety)
#include "tst_webviewsafety.moc"
