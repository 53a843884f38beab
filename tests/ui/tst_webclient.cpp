// The built program, end to end: its window shows a web client served from 127.0.0.1, which reaches
// the components through nativeshell.js and the real web channel; the bundled start page; the window's
// place kept across runs; restart.
#include "localhttpserver.h"
#include "programrunner.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

#include <signal.h>

namespace {
const QString DeviceName = QString::fromUtf8("Wohnzimmer-K\xC3\xA4stchen \xE2\x98\x83");
const QString PageMarker = QString::fromUtf8("written by the page \xC3\xA9");

// The web client of the first run: everything it learns goes back to the server as JSON, and the
// server's answer says what to do next.
const QByteArray FirstClient = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>test client</title></head><body>
<p>test client</p>
<script>
function report(phase, data) {
  return fetch("/report?phase=" + phase, { method: "POST", body: JSON.stringify(data) })
    .then(function (reply) { return reply.text(); });
}
NativeShell.ready.then(function (c) {
  var result = {
    components: Object.keys(c).sort(),
    deviceName: NativeShell.data.deviceName,
    mode: NativeShell.data.mode,
    scriptPath: NativeShell.data.scriptPath,
    sectionKeys: NativeShell.data.sections.map(function (s) { return s.key; }).sort(),
    hasMainDescriptions: Array.isArray(NativeShell.data.settingsDescriptions.main),
    startWebMode: NativeShell.data.settings.main.webMode
  };
  c.system.hello("e2e-client-1.0");
  c.settings.sectionValueUpdate.connect(function (section, values) {
    if (section === "other" && values.e2eMarker !== undefined) {
      result.update = values.e2eMarker;
      c.system.getUserAgent(function (agent) {
        result.userAgent = agent;
        // Full screen, asked for the way the page hands actions back to the program.
        c.input.executeActions(["host:fullscreen"]);
        // Then the test says when to restart.
        report(1, result).then(function follow(next) {
          if (next === "restart")
            c.system.restart();
          else
            setTimeout(function () {
              fetch("/next?phase=1").then(function (reply) { return reply.text(); }).then(follow);
            }, 200);
        });
      });
    }
  });
  c.settings.value("main", "webMode", function (mode) {
    result.webMode = mode;
    c.settings.setValue("other", "e2eMarker", ")html"
    + PageMarker.toUtf8() + R"html(");
  });
}, function (error) {
  report(1, { error: String(error) });
});
</script>
</body></html>)html";

// The web client after the restart: it says hello and, told so, ends the program.
const QByteArray SecondClient = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
NativeShell.ready.then(function (c) {
  c.system.hello("e2e-client-2.0");
  fetch("/report?phase=2", { method: "POST", body: JSON.stringify({ components: Object.keys(c).sort() }) })
    .then(function (reply) { return reply.text(); })
    .then(function follow(next) {
      if (next === "exit")
        c.system.exit();
      else
        setTimeout(function () {
          fetch("/next?phase=2").then(function (reply) { return reply.text(); }).then(follow);
        }, 200);
    });
});
</script>
</body></html>)html";

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QJsonDocument(object).toJson()) > 0;
}

QJsonObject section(const QString& path, const QString& name)
{
    return readJson(path).value("sections").toObject().value(name).toObject();
}

QString configFile() { return TestEnvironment::dataDir() + "/orvellemediaplayer.conf"; }

QString storageFile() { return TestEnvironment::dataDir() + "/storage.json"; }

// A running copy of the program in this test's home other than the ones this test started itself
// (the restarted instance is detached): its pid, or 0.
qint64 findDetachedInstance(qint64 exceptPid)
{
    const QString program = QFileInfo(TestEnvironment::programPath()).canonicalFilePath();
    const QByteArray user = "USER=" + qgetenv("USER");
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == exceptPid)
            continue;
        if (QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() != program)
            continue;
        QFile environ("/proc/" + entry + "/environ");
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(user))
            continue;
        return pid;
    }
    return 0;
}

// Gone, or only a zombie waiting for whoever adopted it.
bool processEnded(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int paren = text.lastIndexOf(')');
    return paren > 0 && text.mid(paren + 2, 1) == "Z";
}

QStringList commandLine(qint64 pid)
{
    QFile file(QString("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList result;
    for (const QByteArray& part : file.readAll().split('\0')) {
        if (!part.isEmpty())
            result << QString::fromLocal8Bit(part);
    }
    return result;
}
}

class TestWebClient : public QObject {
    Q_OBJECT

    // Standard output and error of the program go to files: a restarted, detached instance inherits
    // them and must not write into a closed pipe.
    void startQuietly(ProgramRunner& runner, const QStringList& arguments, const QString& name)
    {
        runner.process().setStandardOutputFile(TestEnvironment::home() + "/" + name + ".out");
        runner.process().setStandardErrorFile(TestEnvironment::home() + "/" + name + ".err");
        runner.start(arguments);
    }

private slots:
    void init() { TestEnvironment::resetHome(); }

    // A restarted instance is nobody's child: a failed test must not leave it running.
    void cleanup()
    {
        const qint64 pid = findDetachedInstance(0);
        if (pid <= 0)
            return;
        ::kill(pid_t(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 30000);
    }

    void pageReachesTheComponents()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        int clientLoads = 0;
        // What each run's page is to do next.
        QByteArray next[3] = { "", "stay", "stay" };
        server.setHandler([&](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            reply.status = 0;
            if (request.method == "GET" && request.path == "/client.html") {
                reply.status = 200;
                reply.body = ++clientLoads == 1 ? FirstClient : SecondClient;
            } else if (request.path == "/report" || request.path == "/next") {
                reply.status = 200;
                reply.contentType = "text/plain";
                reply.body = next[QUrlQuery(request.query).queryItemValue("phase") == "2" ? 2 : 1];
            }
            return reply;
        });

        // The start address and a device name that is not ASCII, as the user would have configured them.
        QVERIFY(writeJson(configFile(),
            QJsonObject { { "version", 7 },
                { "sections",
                    QJsonObject { { "path", QJsonObject { { "startupurl_desktop", server.url("/client.html") } } },
                        { "system", QJsonObject { { "systemname", DeviceName } } } } } }));

        ProgramRunner runner;
        // A further argument that is not ASCII, which the restart must hand on as it was given.
        startQuietly(runner, { "--windowed", DeviceName }, "first");

        QTRY_VERIFY_WITH_TIMEOUT(
            !server.requestsFor("/report").isEmpty() || runner.process().state() == QProcess::NotRunning, 90000);
        QVERIFY2(!server.requestsFor("/report").isEmpty(), qPrintable(runner.log().right(3000)));
        const QJsonObject result = QJsonDocument::fromJson(server.requestsFor("/report").first().body).object();
        QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));

        // The page reached all seven components through nativeshell.js and got its start data.
        QCOMPARE(result.value("components").toVariant().toStringList(),
            QStringList({ "display", "input", "player", "power", "settings", "system", "taskbar" }));
        QCOMPARE(result.value("deviceName").toString(), DeviceName);
        QCOMPARE(result.value("mode").toString(), QString("desktop"));
        QVERIFY(result.value("scriptPath").toString().startsWith("file:///"));
        QVERIFY(result.value("scriptPath").toString().endsWith("/web-client/extension/"));
        QCOMPARE(result.value("sectionKeys").toVariant().toStringList(),
            QStringList({ "audio", "main", "other", "subtitles", "video" }));
        QCOMPARE(result.value("hasMainDescriptions").toBool(), true);
        QCOMPARE(result.value("startWebMode").toString(), QString("desktop"));
        QCOMPARE(result.value("webMode").toString(), QString("desktop"));
        QVERIFY(result.value("userAgent").toString().startsWith("OrvelleMediaPlayer "));
        QVERIFY(result.value("userAgent").toString().contains(" (macosx-unknown "));
        // The web view sends it.
        QCOMPARE(QString::fromUtf8(server.requestsFor("/client.html").first().headers.value("user-agent")),
            result.value("userAgent").toString());

        // The write came back as sectionValueUpdate, and it is in the configuration file.
        QCOMPARE(result.value("update").toString(), PageMarker);
        QTRY_COMPARE_WITH_TIMEOUT(section(configFile(), "other").value("e2eMarker").toString(), PageMarker, 10000);

        QVERIFY(runner.waitForLog("Web-client (e2e-client-1.0) fully inited."));

        // The page asked for full screen through the program's own command: the window followed and
        // the state is stored.
        QVERIFY(runner.waitForLog("setting fullscreen =  true"));
        QVERIFY(runner.waitForLog("QWindow visibility set to QWindow::FullScreen"));
        QTRY_COMPARE_WITH_TIMEOUT(section(configFile(), "main").value("fullscreen").toBool(), true, 30000);

        // Told to restart, the first instance ends.
        next[1] = "restart";
        // Waiting with the event loop running: the page asks this test's server what to do.
        QTRY_COMPARE_WITH_TIMEOUT(runner.process().state(), QProcess::NotRunning, 60000);
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runner.exitCode(), 0);

        // The new instance loads the client again and says hello, so it did not hand over to the ending one.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor("/report").size() >= 2, 90000);
        const QJsonObject second = QJsonDocument::fromJson(server.requestsFor("/report").at(1).body).object();
        QCOMPARE(second.value("components").toVariant().toStringList().size(), 7);
        QCOMPARE(clientLoads, 2);

        const qint64 restarted = findDetachedInstance(runner.pid());
        QVERIFY(restarted > 0);
        // The same arguments, without the web-engine switches the first instance added for itself.
        const QStringList arguments = commandLine(restarted);
        QCOMPARE(arguments.mid(1), QStringList({ "--windowed", DeviceName }));
        QCOMPARE(QFileInfo(arguments.value(0)).canonicalFilePath(),
            QFileInfo(TestEnvironment::programPath()).canonicalFilePath());

        // Told to, the page ends it through the system component.
        next[2] = "exit";
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(restarted), 60000);

        // The log is the second run's: first messages, the handshake, the full-screen state it started in.
        const QString log = runner.log();
        QVERIFY(log.contains("Web-client (e2e-client-2.0) fully inited."));
        QVERIFY(!log.contains("Web-client (e2e-client-1.0) fully inited."));
        QVERIFY(log.contains("Command line values: (\"windowed\")"));
        QVERIFY(!log.contains("Unknown option"));
        QCOMPARE(section(configFile(), "main").value("fullscreen").toBool(), false);
    }

    void bundledStartPageAndGeometryAcrossRuns()
    {
        {
            ProgramRunner runner;
            startQuietly(runner, {}, "start-page");
            QVERIFY(runner.waitForLog("JS: find-webclient: ready", 90000));
            QVERIFY(runner.waitForLog("WebEngineLoadRequest success: file:///"));
            const QString log = runner.log();
            QVERIFY(log.contains("/web-client/extension/find-webclient.html"));
            QVERIFY2(!log.contains("Uncaught"), qPrintable(log.right(2000)));
            QVERIFY(!log.contains("WebEngineLoadRequest failure"));
            QVERIFY(!log.contains("NativeShell: the start data could not be read"));
            QVERIFY(runner.closeMainWindow());
            QVERIFY(runner.waitForExit());
            QCOMPARE(runner.exitCode(), 0);
        }

        // The first run saved its default place: 1280 x 720 in the middle of the 1920 x 1080 screen.
        QJsonObject storage = readJson(storageFile());
        QJsonObject sections = storage.value("sections").toObject();
        QJsonObject state = sections.value("state").toObject();
        QCOMPARE(state.value("geometry").toObject(),
            QJsonObject({ { "x", 320 }, { "y", 180 }, { "width", 1280 }, { "height", 720 } }));
        QCOMPARE(state.value("lastUsedScreen").toString(), QString("screen"));

        // Moved by the user (as stored by the previous run), the next run opens there and keeps it.
        state.insert("geometry", QJsonObject({ { "x", 100 }, { "y", 80 }, { "width", 1000 }, { "height", 700 } }));
        sections.insert("state", state);
        storage.insert("sections", sections);
        QVERIFY(writeJson(storageFile(), storage));

        ProgramRunner runner;
        startQuietly(runner, {}, "second-run");
        QVERIFY(runner.waitForLog("Restoring geo: QRect(100,80 1000x700)", 90000));
        QVERIFY(runner.waitForLog("JS: find-webclient: ready"));
        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
        QCOMPARE(runner.exitCode(), 0);
        QVERIFY(runner.log().contains("Saving window geometry: QRect(100,80 1000x700)"));
        QCOMPARE(section(storageFile(), "state").value("geometry").toObject(),
            QJsonObject({ { "x", 100 }, { "y", 80 }, { "width", 1000 }, { "height", 700 } }));
    }
};

QTEST_GUILESS_MAIN(TestWebClient)
#include "tst_webclient.moc"
