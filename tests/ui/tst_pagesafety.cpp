// The built program, end to end, showing a page served from 127.0.0.1 as it would show a hostile server's:
// every method the page reaches over the real web channel survives any arguments, and links and scripts
// that go to other URL schemes than the web's reach nothing on the computer.
#include "../input/xtestinput.h"
#include "fakeopener.h"
#include "localhttpserver.h"
#include "programrunner.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

namespace {
// Calls every method of every component the page was handed, each under every name the channel gives it
// (the plain name and the full signature), with each of a set of odd argument lists, one call after the
// other, each waiting for the program's answer. Only what would end the program or act on the computer
// is left out, by name.
const char* const EveryMethodPage = "every-method.html";

// One link over the whole window for each step; the test clicks it (a real click, so the page acts with
// the user's gesture). Before and after, the page asks for a web address the proper way: both must reach
// the desktop's opener, and nothing else may.
const char* const SchemesPage = "foreign-schemes.html";

QByteArray page(const char* name)
{
    return TestFiles::read(TestEnvironment::sourceDir() + "/tests/ui/pages/" + QString::fromLatin1(name));
}

// The server shows the page and takes the page's reports; the program starts at the page.
void servePage(LocalHttpServer& server, const char* name)
{
    QVERIFY(server.listen());
    QVERIFY(!page(name).isEmpty());
    server.setPage("/client.html", page(name));
    server.setHandler([](const LocalHttpServer::Request& request) {
        LocalHttpServer::Reply reply;
        reply.status = request.method == "POST" ? 200 : 0;
        reply.contentType = "text/plain";
        return reply;
    });
    QVERIFY(SettingsFile::write(TestEnvironment::dataDir() + "/orvellemediaplayer.conf",
        SettingsFile::object(SettingsFile::schemaVersion(),
            QJsonObject { { "path", QJsonObject { { "startupurl_desktop", server.url("/client.html") } } } })));
}

QJsonObject body(const LocalHttpServer::Request& request) { return QJsonDocument::fromJson(request.body).object(); }
}

class TestPageSafety : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnvironment::resetHome(); }

    void everyPublishedMethodSurvivesOddArguments()
    {
        LocalHttpServer server;
        servePage(server, EveryMethodPage);

        ProgramRunner runner;
        runner.startWindowed();

        auto lastProgress = [&server]() {
            const QList<LocalHttpServer::Request> progress = server.requestsFor("/progress");
            return progress.isEmpty() ? QByteArray("none") : progress.last().body;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/done").isEmpty() || !server.requestsFor("/error").isEmpty()
                || runner.process().state() == QProcess::NotRunning,
            240000);
        QVERIFY2(server.requestsFor("/error").isEmpty(), server.requestsFor("/error").value(0).body.constData());
        QVERIFY2(runner.process().state() == QProcess::Running,
            qPrintable("ended after " + lastProgress() + "\n" + runner.log().right(3000)));
        QVERIFY2(!server.requestsFor("/done").isEmpty(), lastProgress().constData());

        const QJsonObject done = body(server.requestsFor("/done").first());
        const QStringList methods = done.value("methods").toVariant().toStringList();
        // The page reached the components' methods, under both names, and each call was answered.
        for (const char* method : { "player.installedCodecDrivers", "player.installedCodecDrivers()", "player.load",
                 "player.load(QString,QVariantMap,QVariantMap)", "player.userCommand", "player.setVideoRectangle",
                 "settings.setValue", "settings.resetToDefaultAll", "system.hello", "input.executeActions",
                 "player.deleteLater", "settings.deleteLater" })
            QVERIFY2(methods.contains(method), method);
        for (const char* method : { "system.exit", "system.restart", "system.openExternalUrl", "system.runUserScript" })
            QVERIFY2(!methods.contains(method), method);
        QCOMPARE(done.value("calls").toInt(), methods.size() * 11);
        QVERIFY(done.value("agent").toString().startsWith("OrvelleMediaPlayer "));

        // And it still ends as it should.
        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runner.exitCode(), 0);
        QVERIFY(!runner.log().contains("Unhandled FatalException"));
    }

    void foreignSchemesReachNothing()
    {
        XTestInput input;
        QVERIFY(input.isValid());

        // The desktop's URL opener, as the program finds it, records what it is asked to open.
        FakeOpener opener;
        QVERIFY(opener.install());

        LocalHttpServer server;
        servePage(server, SchemesPage);

        ProgramRunner runner;
        runner.process().setProcessEnvironment(opener.environment(runner.process().processEnvironment()));
        runner.startWindowed();

        // The proper way out works: the opener is reached.
        QTRY_VERIFY_WITH_TIMEOUT(opener.opened().contains("https://orvelle.invalid/first")
                || runner.process().state() == QProcess::NotRunning,
            90000);
        QCOMPARE(opener.opened().join(" | "), QString("https://orvelle.invalid/first"));
        // Frames of the schemes the engine handles itself loaded, with their content.
        QCOMPARE(server.requestsFor("/frames").size(), 1);
        QCOMPARE(QJsonDocument::fromJson(server.requestsFor("/frames").value(0).body).toJson(QJsonDocument::Compact),
            QJsonDocument(QJsonArray({ QJsonObject { { "url", "data:" }, { "text", "from data" } },
                              QJsonObject { { "url", "blob:" }, { "text", "from a blob" } },
                              QJsonObject { { "url", "about" }, { "text", "" } } }))
                .toJson(QJsonDocument::Compact));

        // The window's default place is 1280 x 720 in the middle of the screen, all of it the page's link.
        const QPoint centre(960, 540);
        auto clicked = [&server](int step) {
            for (const LocalHttpServer::Request& request : server.requestsFor("/clicked")) {
                if (request.query == QString("step=%1").arg(step))
                    return true;
            }
            return false;
        };
        for (int step = 0; step < 8; ++step) {
            QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/ready").isEmpty()
                    && server.requestsFor("/ready").last().query == QString("step=%1").arg(step),
                60000);
            // Clicked again only when the page did not see the click (the first may only focus the window).
            for (int attempt = 0; attempt < 5 && !clicked(step); ++attempt) {
                input.moveTo(centre.x(), centre.y());
                input.button(1, true);
                input.button(1, false);
                if (!QTest::qWaitFor([&]() { return clicked(step); }, 10000))
                    qInfo("step %d: clicking again", step);
            }
            QVERIFY2(clicked(step), qPrintable(QString("step %1 was not clicked").arg(step)));
        }

        QTRY_VERIFY_WITH_TIMEOUT(opener.opened().contains("https://orvelle.invalid/last"), 60000);
        QCOMPARE(opener.opened().join(" | "), QString("https://orvelle.invalid/first | https://orvelle.invalid/last"));
        QVERIFY(runner.process().state() == QProcess::Running);
        QVERIFY(
            runner.log().contains("Refusing to open external URL that is not http or https: \"steam://open/games\""));

        // And it still ends as it should.
        QVERIFY(runner.closeAndExitCleanly());
    }
};

QTEST_GUILESS_MAIN(TestPageSafety)
#include "tst_pagesafety.moc"
