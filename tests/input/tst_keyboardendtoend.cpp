// The built program, end to end: real key presses on the test's X display reach its window, whose
// event filter feeds the input component; the component runs "host:" actions before the page's
// handshake and hands every action to the page after it, a held key repeating.
#include "localhttpserver.h"
#include "privatedisplay.h"
#include "programrunner.h"
#include "testenvironment.h"
#include "xtestinput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
bool g_ownDisplay = false;

// A page that never says hello: it only tells the test it is there.
const QByteArray SilentClient = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
fetch("/ready", { method: "POST", body: "{}" });
</script>
</body></html>)html";

// A page that says hello and reports every hostInput and every key the page itself sees. Each report
// carries everything seen so far, so a report that overtakes another loses nothing.
const QByteArray ListeningClient = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
var seen = { actions: [], times: [], domKeys: [] };
function report() {
  fetch("/report", { method: "POST", body: JSON.stringify(seen) });
}
document.addEventListener("keydown", function (event) { seen.domKeys.push(event.key); report(); });
NativeShell.ready.then(function (c) {
  c.input.hostInput.connect(function (actions) {
    seen.actions.push(actions);
    seen.times.push(performance.now());
    report();
  });
  // Ready once the program has taken the hello: keys before it are the host's.
  c.system.hello("e2e-input-1.0", function () {
    fetch("/ready", { method: "POST", body: "{}" });
  });
});
</script>
</body></html>)html";

QString configFile() { return TestEnvironment::dataDir() + "/orvellemediaplayer.conf"; }

QJsonObject mainSection()
{
    QFile file(configFile());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object().value("sections").toObject().value("main").toObject();
}

bool writeConfig(const QString& webMode, const QString& url)
{
    QDir().mkpath(TestEnvironment::dataDir());
    QFile file(configFile());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject config { { "version", 7 },
        { "sections",
            QJsonObject { { "main", QJsonObject { { "webMode", webMode } } },
                { "path", QJsonObject { { "startupurl_desktop", url } } } } } };
    return file.write(QJsonDocument(config).toJson()) > 0;
}

// The fullest report the page has sent.
QJsonObject latestReport(const LocalHttpServer& server)
{
    QJsonObject latest;
    int most = -1;
    for (const LocalHttpServer::Request& request : server.requestsFor("/report")) {
        const QJsonObject report = QJsonDocument::fromJson(request.body).object();
        const int size = report.value("actions").toArray().size() + report.value("domKeys").toArray().size();
        if (size > most) {
            most = size;
            latest = report;
        }
    }
    return latest;
}

QList<QStringList> actionsOf(const QJsonObject& report)
{
    QList<QStringList> list;
    for (const QJsonValue& actions : report.value("actions").toArray())
        list << actions.toVariant().toStringList();
    return list;
}
}

class TestKeyboardEndToEnd : public QObject {
    Q_OBJECT
public:
    // The program runs on a display of this test's own, where the keys the test types reach only it.
    static void initMain() { g_ownDisplay = PrivateDisplay::start(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(g_ownDisplay, "Xvfb is needed for a display of this test's own");
        m_x = std::make_unique<XTestInput>();
        QVERIFY2(m_x->isValid(), "the X display and the XTEST extension are needed");
    }

    void init() { TestEnvironment::resetHome(); }

    void hostCommandRunsBeforeTheHandshake()
    {
        LocalHttpServer server;
        ProgramRunner runner;
        startWithPage(server, runner, SilentClient, "tv");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!mainSection().value("fullscreen").toBool());

        // The keyboard map binds Alt+Return to "host:fullscreen"; "right" of Right is dropped.
        pointAtTheWindow();
        QVERIFY(m_x->click("Right"));
        QVERIFY(m_x->click("Return", { "Alt_L" }));
        QVERIFY2(runner.waitForLog("Web Client has not connected, handling input in host instead."),
            qPrintable(runner.log().right(3000)));
        QVERIFY(runner.waitForLog("Got host command: \"fullscreen\" arguments: \"\""));
        QTRY_VERIFY_WITH_TIMEOUT(mainSection().value("fullscreen").toBool(), 30000);

        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
    }

    void pageReceivesActionsAfterTheHandshake()
    {
        LocalHttpServer server;
        ProgramRunner runner;
        startWithPage(server, runner, ListeningClient, "tv");
        if (QTest::currentTestFailed())
            return;

        pointAtTheWindow();
        QVERIFY(m_x->click("p"));
        QVERIFY(m_x->click("Return", { "Alt_L" }));
        QTRY_COMPARE_WITH_TIMEOUT(actionsOf(latestReport(server)).size(), 2, 30000);
        QCOMPARE(
            actionsOf(latestReport(server)), (QList<QStringList> { { "P", "play_pause" }, { "host:fullscreen" } }));

        // A held key: its actions at once, again about 650 ms later, then every 60 ms.
        QVERIFY(m_x->key("Left", true));
        QTRY_VERIFY_WITH_TIMEOUT(actionsOf(latestReport(server)).size() >= 8, 30000);
        QVERIFY(m_x->key("Left", false));
        QVERIFY(m_x->click("Right"));
        QTRY_VERIFY_WITH_TIMEOUT(actionsOf(latestReport(server)).last() == QStringList { "right" }, 30000);

        const QJsonObject report = latestReport(server);
        const QList<QStringList> actions = actionsOf(report);
        const QJsonArray times = report.value("times").toArray();
        const int lefts = actions.size() - 3;
        QVERIFY2(lefts >= 6, qPrintable(QString::number(lefts)));
        for (int i = 2; i < 2 + lefts; ++i)
            QCOMPARE(actions.at(i), QStringList { "left" });
        // The page's clock sees the channel's and the web engine's delivery on top of the timer, which on a
        // loaded machine stretch the gaps many times over: the repetition's timing is checked natively; here
        // it is enough that the repeats came, and not before the first delay.
        const double first = times.at(3).toDouble() - times.at(2).toDouble();
        QVERIFY2(first > 600, qPrintable(QString::number(first)));

        // The TV web mode kept every reported key from the page; only the window system's repeats of the
        // held arrow reached it. "host:fullscreen" was the page's to run.
        const QStringList domKeys = report.value("domKeys").toVariant().toStringList();
        QCOMPARE(domKeys.size(), domKeys.count("ArrowLeft"));
        QVERIFY(!mainSection().value("fullscreen").toBool());

        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
    }

    void desktopModeForwardsOnlyMediaAndBackKeys()
    {
        LocalHttpServer server;
        ProgramRunner runner;
        startWithPage(server, runner, ListeningClient, "desktop");
        if (QTest::currentTestFailed())
            return;

        pointAtTheWindow();
        QVERIFY(m_x->click("Right"));
        QVERIFY(m_x->click("XF86AudioPlay"));
        QTRY_COMPARE_WITH_TIMEOUT(actionsOf(latestReport(server)).size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(latestReport(server).value("domKeys").toArray().size(), 1, 30000);
        const QJsonObject report = latestReport(server);
        QCOMPARE(actionsOf(report), QList<QStringList> { { "play_pause" } });
        QCOMPARE(report.value("domKeys").toArray().at(0).toString(), QString("ArrowRight"));

        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
    }

private:
    // Starts the program in the web mode with the page as its web client, and waits for the page.
    void startWithPage(LocalHttpServer& server, ProgramRunner& runner, const QByteArray& page, const QString& webMode)
    {
        QVERIFY(server.listen());
        server.setPage("/client.html", page);
        QVERIFY(writeConfig(webMode, server.url("/client.html")));

        runner.process().setStandardOutputFile(TestEnvironment::home() + "/" + webMode + ".out");
        runner.process().setStandardErrorFile(TestEnvironment::home() + "/" + webMode + ".err");
        runner.start({ "--windowed" });
        QTRY_VERIFY_WITH_TIMEOUT(
            !server.requestsFor("/ready").isEmpty() || runner.process().state() != QProcess::Running, 90000);
        QVERIFY2(!server.requestsFor("/ready").isEmpty(), qPrintable(runner.log().right(3000)));
    }

    // Keys go to the window under the pointer while no window holds the input focus.
    void pointAtTheWindow() { m_x->moveTo(960, 540); }

    std::unique_ptr<XTestInput> m_x;
};

QTEST_GUILESS_MAIN(TestKeyboardEndToEnd)
#include "tst_keyboardendtoend.moc"
