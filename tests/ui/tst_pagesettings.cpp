// The built program, end to end, with a page served from 127.0.0.1 as a hostile server would serve it:
// what the page writes into the settings reaches no local file, no start address of another scheme and
// none of the configuration file's own settings; its floods neither freeze the window nor make the files
// too large for the next start; and what it wrote is on disk soon after, and at the end.
#include "localhttpserver.h"
#include "programrunner.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include <csignal>

namespace {
const QByteArray Secret = "canary-secret-of-a-local-file";

QString confPath() { return TestEnvironment::dataDir() + "/orvellemediaplayer.conf"; }
QString storagePath() { return TestEnvironment::dataDir() + "/storage.json"; }

QJsonObject sectionOf(const QString& path, const QString& section)
{
    return QJsonDocument::fromJson(TestFiles::read(path))
        .object()
        .value("sections")
        .toObject()
        .value(section)
        .toObject();
}

class PageSettings {
public:
    // Serves the page and writes the program's configuration with its start page for the test, and the
    // sections given besides.
    bool prepare(
        const QString& test, const QJsonObject& sections = QJsonObject(), const QString& extraQuery = QString())
    {
        if (!m_server.listen())
            return false;
        m_server.setPage(
            "/page.html", TestFiles::read(TestEnvironment::sourceDir() + "/tests/ui/pages/page-settings.html"));
        m_server.setHandler([](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            reply.status = request.method == "POST" ? 200 : 0;
            reply.contentType = "text/plain";
            return reply;
        });
        m_startUrl = m_server.url("/page.html?test=" + test + extraQuery);
        QJsonObject all = sections;
        QJsonObject path = all.value("path").toObject();
        path.insert("startupurl_desktop", m_startUrl);
        all.insert("path", path);
        return SettingsFile::write(confPath(), SettingsFile::object(SettingsFile::schemaVersion(), all))
            && TestFiles::write(TestEnvironment::dataDir() + "/mpv.conf", "ao=null\n");
    }

    void start(ProgramRunner& runner)
    {
        runner.process().setStandardOutputFile(TestEnvironment::home() + "/program.out", QIODevice::Append);
        runner.process().setStandardErrorFile(TestEnvironment::home() + "/program.err", QIODevice::Append);
        runner.start({ "--windowed" });
    }

    // The body of the page's report, once it has come (or the error it reported, or a null document).
    QJsonDocument waitForReport(ProgramRunner& runner, const QString& name, int count = 1, int timeoutMs = 60000)
    {
        const QString path = "/report/" + name;
        const bool came = QTest::qWaitFor(
            [&] {
                return m_server.requestsFor(path).size() >= count || !m_server.requestsFor("/report/error").isEmpty()
                    || runner.process().state() == QProcess::NotRunning;
            },
            timeoutMs);
        if (!came) {
            QStringList lines;
            for (const QString& line : runner.log().split('\n')) {
                if (line.contains("JS") || line.contains("WebEngineLoadRequest") || line.contains("[critical]"))
                    lines << line;
            }
            qWarning("no report %s; the program's page said:\n%s", qPrintable(name), qPrintable(lines.join('\n')));
        }
        if (!m_server.requestsFor("/report/error").isEmpty())
            qWarning("page error: %s", m_server.requestsFor("/report/error").first().body.constData());
        const QList<LocalHttpServer::Request> reports = m_server.requestsFor(path);
        return reports.size() >= count ? QJsonDocument::fromJson(reports.at(count - 1).body) : QJsonDocument();
    }

    const QString& startUrl() const { return m_startUrl; }
    LocalHttpServer& server() { return m_server; }

private:
    LocalHttpServer m_server;
    QString m_startUrl;
};
}

class TestPageSettings : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnvironment::resetHome(); }

    // A local file named as the extension folder, cut by a NUL so the script's own name falls off: the
    // native-shell script the page asks for next holds none of it, and the path stays the file's.
    void nulPathReadsNothing()
    {
        const QString canary = TestEnvironment::home() + "/private.key";
        QVERIFY(TestFiles::write(canary, Secret + "\n"));
        PageSettings page;
        QVERIFY(page.prepare("nul", QJsonObject(), "&canary=" + QUrl::toPercentEncoding(canary)));
        ProgramRunner runner;
        page.start(runner);

        const QJsonArray scripts = page.waitForReport(runner, "scripts").array();
        QCOMPARE(scripts.size(), 3);
        for (const QJsonValue& script : scripts) {
            QVERIFY(!script.toString().contains(QString::fromLatin1(Secret)));
            // The program's own script, as ever.
            QVERIFY(script.toString().contains("NativeShell"));
        }
        QVERIFY(runner.waitForEventLoop());
        QCOMPARE(runner.log().count("Refused to change \"path\" \"startupurl_extension\""), 3);
        // The program writes the file's missing defaults soon after the start, not at once.
        QTRY_COMPARE_WITH_TIMEOUT(
            sectionOf(confPath(), "path").value("startupurl_extension").toString(), QString("bundled"), 10000);
        QVERIFY(!TestFiles::read(confPath()).contains(Secret));
    }

    // file:, data:, chrome: and the engine's other schemes never become the start address; a web address
    // does.
    void startAddressesStayWeb()
    {
        PageSettings page;
        QVERIFY(page.prepare("addresses"));
        ProgramRunner runner;
        page.start(runner);

        const QStringList seen = page.waitForReport(runner, "addresses").toVariant().toStringList();
        QCOMPARE(seen.size(), 9);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(seen.at(i), page.startUrl());
        const QString next = page.server().url("/next.html");
        QCOMPARE(seen.at(8), next);
        QCOMPARE(runner.log().count("Refused to change \"path\" \"startupurl_desktop\""), 8 * 3);
        // The file follows the one write that fitted, and no other.
        QTRY_COMPARE_WITH_TIMEOUT(sectionOf(confPath(), "path").value("startupurl_desktop").toString(), next, 10000);
        QVERIFY(!TestFiles::read(confPath()).contains("chrome:"));
        QVERIFY(runner.process().state() == QProcess::Running);
    }

    // Power actions off and certificate checks off, as the user's file says, on every road of the page.
    void fileOnlySettingsHoldOnEveryRoad()
    {
        PageSettings page;
        QVERIFY(page.prepare("fileonly",
            QJsonObject { { "main", QJsonObject { { "showPowerOptions", false }, { "ignoreSSLErrors", true } } } }));
        ProgramRunner runner;
        page.start(runner);

        const QJsonObject main = page.waitForReport(runner, "fileonly").object();
        QCOMPARE(main.value("showPowerOptions"), QJsonValue(false));
        QCOMPARE(main.value("ignoreSSLErrors"), QJsonValue(true));
        QVERIFY(runner.waitForEventLoop());
        QCOMPARE(runner.log().count("Refused to change \"main\" \"showPowerOptions\""), 4);
        QCOMPARE(runner.log().count("Refused to change \"main\" \"ignoreSSLErrors\""), 4);
        // The resets were saved, and kept the two.
        QTRY_COMPARE_WITH_TIMEOUT(
            sectionOf(confPath(), "path").value("startupurl_desktop").toString(), QString("bundled"), 10000);
        QCOMPARE(sectionOf(confPath(), "main").value("showPowerOptions"), QJsonValue(false));
        QCOMPARE(sectionOf(confPath(), "main").value("ignoreSSLErrors"), QJsonValue(true));
    }

    // More than the files may hold is refused; the next start reads every earlier entry back.
    void bloatThenRestartKeepsEverything()
    {
        PageSettings page;
        QVERIFY(page.prepare("bloat"));
        {
            ProgramRunner runner;
            page.start(runner);
            QVERIFY(!page.waitForReport(runner, "bloated").isNull());
            QVERIFY(runner.log().contains("Refused to change \"webclient\" \"big"));
            QVERIFY(runner.log().contains("Refused to change \"pagesection\""));
            QVERIFY(runner.closeMainWindow());
            QVERIFY(runner.waitForExit());
            QCOMPARE(runner.exitCode(), 0);
        }
        QVERIFY(QFileInfo(storagePath()).size() < 9 * 1024 * 1024);
        QVERIFY(QFileInfo(confPath()).size() < 1024 * 1024);

        ProgramRunner again;
        page.start(again);
        const QJsonObject restarted = page.waitForReport(again, "restarted").object();
        QCOMPARE(restarted.value("token").toString(), QString("the user's token"));
        QCOMPARE(restarted.value("channels").toString(), QString("5.1,2.0"));
        QCOMPARE(restarted.value("big1").toInt(), 512 * 1024);
        QVERIFY(!again.log().contains("Could not read config file."));
        QVERIFY(!QFile::exists(storagePath() + ".broken"));
        QVERIFY(!QFile::exists(confPath() + ".broken"));
    }

    // 20,000 writes sent at once: the next call is answered quickly, the last value is on disk a moment
    // later, and a kill then finds whole files holding it.
    void burstIsAnsweredAndSaved()
    {
        PageSettings page;
        QVERIFY(page.prepare("burst"));
        ProgramRunner runner;
        page.start(runner);

        const QJsonObject burst = page.waitForReport(runner, "burst").object();
        QVERIFY(!burst.isEmpty());
        const double elapsed = burst.value("elapsed").toDouble();
        qInfo("20,000 writes and the next call answered in %.0f ms", elapsed);
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));

        QElapsedTimer saved;
        saved.start();
        QTRY_COMPARE_WITH_TIMEOUT(sectionOf(storagePath(), "webclient").value("burst"), QJsonValue(19999), 3000);
        qInfo("the last value was in the file %lld ms after the answer", saved.elapsed());

        QCOMPARE(::kill(pid_t(runner.pid()), SIGKILL), 0);
        QVERIFY(runner.waitForExit());
        QJsonParseError error;
        QVERIFY(QJsonDocument::fromJson(TestFiles::read(storagePath()), &error).isObject());
        QCOMPARE(sectionOf(storagePath(), "webclient").value("burst"), QJsonValue(19999));
        QVERIFY(QJsonDocument::fromJson(TestFiles::read(confPath()), &error).isObject());
    }

    // A write right before the program ends is in the file after it.
    void lastWriteBeforeExitIsSaved()
    {
        PageSettings page;
        QVERIFY(page.prepare("exit"));
        ProgramRunner runner;
        page.start(runner);
        // The server answers from this event loop.
        QTRY_VERIFY_WITH_TIMEOUT(runner.process().state() == QProcess::NotRunning, 60000);
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sectionOf(confPath(), "main").value("alwaysOnTop"), QJsonValue(true));
    }
};

QTEST_GUILESS_MAIN(TestPageSettings)
#include "tst_pagesettings.moc"
