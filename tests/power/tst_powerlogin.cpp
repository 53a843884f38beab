// The power actions through the login manager: a stand-in login manager on a private bus that serves
// as the system bus answers what each row says and records the calls; the "power" component offers
// what it allows, carries out the actions through it (never interactively) and reports its refusals,
// never waits on a silent bus or service for what the page asks, and is seen so by a page over the
// real web channel.
#include "power/powercomponent.h"

#include "input/inputcomponent.h"
#include "platform/loginmanager.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"

#include "loginmanagerstandin.h"
#include "messagerecorder.h"
#include "privatesessionbus.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QtWebEngine>

#include <memory>
#include <vector>

namespace {
PowerComponent& power() { return PowerComponent::Get(); }

// Only the configuration file changes it: written as loading the file does.
void setShowPowerOptions(bool show)
{
    SettingsComponent::Get().findSection("main")->setValue("showPowerOptions", show);
}

int countSince(int mark, const QString& message) { return int(MessageRecorder::since(mark).count(message)); }

// The calls of the actions among what the stand-in recorded.
QStringList actionCalls(const LoginManagerStandIn& standIn)
{
    QStringList calls;
    for (const QString& call : standIn.calls()) {
        if (!call.startsWith("Can"))
            calls << call;
    }
    return calls;
}

// Published beside "power" to the test page, which reports through it and asks again when told.
class PageProbe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void report(const QString& json)
    {
        reports << QJsonDocument::fromJson(json.toUtf8()).object();
        emit reported();
    }
    QList<QJsonObject> reports;

signals:
    void ask();
    void reported();
};

const QByteArray ProbePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body>
<script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  var power = channel.objects.power;
  var probe = channel.objects.probe;
  function ask() {
    var r = { enums: power.PowerCapabilities };
    power.checkCap(4, function (v) { r.checkCap4 = v;
    power.checkCap(3, function (v) { r.checkCap3 = v;
    power.checkCap("junk", function (v) { r.junk = (v === undefined ? "undefined" : v);
    power.checkCap(null, function (v) { r.none = (v === undefined ? "undefined" : v);
    power.getPowerCapabilities(function (v) { r.capabilities = v;
    power.canSuspend(function (v) { r.canSuspend = v;
    power.canRelaunch(function (v) { r.canRelaunch = v;
    power.Reboot(function (v) { r.reboot = v;
      probe.report(JSON.stringify(r));
    }); }); }); }); }); }); }); });
  }
  probe.ask.connect(ask);
  ask();
});
</script></body></html>)html";

const QByteArray ProbeWindow = R"qml(
import QtQuick 2.4
import QtQuick.Window 2.2
import QtWebEngine 1.7
import QtWebChannel 1.0
Window {
  width: 320; height: 240; visible: true
  property QtObject webChannel: web.webChannel
  WebEngineView { id: web; objectName: "web"; anchors.fill: parent }
}
)qml";
}

class TestPowerLogin : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    std::unique_ptr<LoginManagerStandIn> m_standIn;
    std::unique_ptr<LoginManager> m_manager;

    // A login manager of the test's on address, in the power component's use, with its first round
    // of questions answered.
    bool useManager(const QString& address)
    {
        m_manager = std::make_unique<LoginManager>(address);
        LoginManager::setInstance(m_manager.get());
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        m_manager->refresh();
        return refreshed.wait(30000);
    }

    bool askAgain()
    {
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        m_manager->refresh();
        return refreshed.wait(30000);
    }

public:
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QtWebEngine::initialize();
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        QVERIFY(m_bus.isRunning());
        m_standIn = std::make_unique<LoginManagerStandIn>(m_bus.address());
        QVERIFY(m_standIn->isOnBus());

        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(InputComponent::Get().componentInitialize());
        QVERIFY(power().componentInitialize());
        power().componentPostInitialize();
    }

    void init()
    {
        setShowPowerOptions(true);
        for (const char* method : { "CanPowerOff", "CanReboot", "CanSuspend", "PowerOff", "Reboot", "Suspend" })
            m_standIn->setAnswer(method, QString());
        m_standIn->clearCalls();
    }

    void cleanup()
    {
        LoginManager::setInstance(nullptr);
        m_manager.reset();
    }

    void cleanupTestCase()
    {
        m_standIn.reset();
        MessageRecorder::uninstall();
    }

    void capabilities_data()
    {
        QTest::addColumn<QString>("bus"); // "stand-in", "no service" or an address
        QTest::addColumn<QStringList>("answers"); // CanPowerOff, CanReboot, CanSuspend
        QTest::addColumn<bool>("show");
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QList<bool>>("offered"); // canPowerOff, canReboot, canSuspend, checkCap(3)

        const QString standIn = "stand-in";
        const QString refused = LoginManagerStandIn::Refused;
        const QList<bool> all { true, true, true, true };
        const QList<bool> none { false, false, false, false };
        QTest::newRow("yes") << standIn << QStringList { "yes", "yes", "yes" } << true << 7 << all;
        QTest::newRow("challenge") << standIn << QStringList { "challenge", "challenge", "challenge" } << true << 7
                                   << all;
        QTest::newRow("no") << standIn << QStringList { "no", "no", "no" } << true << 0 << none;
        QTest::newRow("na") << standIn << QStringList { "na", "na", "na" } << true << 0 << none;
        QTest::newRow("yes, challenge, no") << standIn << QStringList { "yes", "challenge", "no" } << true << 3
                                            << QList<bool> { true, true, false, true };
        QTest::newRow("only sleep") << standIn << QStringList { "na", "no", "yes" } << true << 4
                                    << QList<bool> { false, false, true, false };
        QTest::newRow("only reboot") << standIn << QStringList { "no", "challenge", "na" } << true << 2
                                     << QList<bool> { false, true, false, true };
        // Only the two words offer anything, as they are written.
        QTest::newRow("other answers") << standIn << QStringList { "Yes", " yes", "challenged" } << true << 0 << none;
        QTest::newRow("an erroring service")
            << standIn << QStringList { refused, refused, refused } << true << 0 << none;
        QTest::newRow("one query erroring")
            << standIn << QStringList { "yes", refused, "yes" } << true << 5 << QList<bool> { true, false, true, true };
        QTest::newRow("hidden") << standIn << QStringList { "yes", "yes", "yes" } << false << 7 << none;
        QTest::newRow("hidden, nothing allowed") << standIn << QStringList { "no", "no", "no" } << false << 0 << none;
        QTest::newRow("no service on the bus")
            << "no service" << QStringList { "yes", "yes", "yes" } << true << 0 << none;
        QTest::newRow("no bus") << TestEnvironment::noSystemBus() << QStringList { "yes", "yes", "yes" } << true << 0
                                << none;
        QTest::newRow("no bus named") << QString("unix:path=") + TestEnvironment::home() + "/no-bus"
                                      << QStringList { "yes", "yes", "yes" } << true << 0 << none;
        QTest::newRow("an address without a socket path")
            << "unix:abstract=/tmp/orvelle-no-bus" << QStringList { "yes", "yes", "yes" } << true << 0 << none;
    }

    void capabilities()
    {
        QFETCH(QString, bus);
        QFETCH(QStringList, answers);
        QFETCH(bool, show);
        QFETCH(int, capabilities);
        QFETCH(QList<bool>, offered);

        m_standIn->setAnswer("CanPowerOff", answers.at(0));
        m_standIn->setAnswer("CanReboot", answers.at(1));
        m_standIn->setAnswer("CanSuspend", answers.at(2));
        setShowPowerOptions(show);

        std::unique_ptr<PrivateSessionBus> empty;
        QString address = bus;
        if (bus == "stand-in") {
            address = m_bus.address();
        } else if (bus == "no service") {
            empty = std::make_unique<PrivateSessionBus>();
            QVERIFY(empty->isRunning());
            address = empty->address();
        }
        QVERIFY(useManager(address));

        QCOMPARE(power().getPowerCapabilities(), capabilities);
        QCOMPARE((QList<bool> { power().canPowerOff(), power().canReboot(), power().canSuspend(),
                     power().checkCap(PowerComponent::PowerCapabilities(3)) }),
            offered);
        QCOMPARE(power().checkCap(PowerComponent::PowerCapabilities(0)), false);
        QCOMPARE(power().checkCap(PowerComponent::PowerCapabilities(8)), false);
        QCOMPARE(power().canRelaunch(), false);
        if (bus == "stand-in")
            QCOMPARE(m_standIn->calls(), (QStringList { "CanPowerOff()", "CanReboot()", "CanSuspend()" }));
        else
            QVERIFY(m_standIn->calls().isEmpty());
    }

    // The answers are kept; asking again learns a change.
    void aChangeIsLearntByAskingAgain()
    {
        m_standIn->setAnswer("CanSuspend", "no");
        QVERIFY(useManager(m_bus.address()));
        QCOMPARE(power().getPowerCapabilities(), 3);

        m_standIn->setAnswer("CanSuspend", "yes");
        m_standIn->setAnswer("CanReboot", "na");
        QCOMPARE(power().getPowerCapabilities(), 3);
        QVERIFY(askAgain());
        QCOMPARE(power().getPowerCapabilities(), 5);
        QCOMPARE(power().canSuspend(), true);
        QCOMPARE(power().canReboot(), false);
    }

    // However often the page asks, the login manager is asked at most once in a while.
    void thePageCannotFloodTheLoginManager()
    {
        QVERIFY(useManager(m_bus.address()));
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        for (int i = 0; i < 1000; ++i) {
            power().getPowerCapabilities();
            power().canPowerOff();
            power().checkCap(PowerComponent::PowerCapabilities(7));
        }
        // The first round began just now: none is asked for.
        QVERIFY(!m_manager->isRefreshing());
        QCOMPARE(refreshed.size(), 0);
    }

    void actions_data()
    {
        QTest::addColumn<QString>("call"); // "slot" or "host"
        QTest::addColumn<QString>("name"); // the slot or the host command
        QTest::addColumn<QString>("method"); // the login manager's
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("message");

        struct Action {
            const char* slot;
            const char* command;
            const char* sent;
            const char* refused;
        };
        const Action actions[] = {
            { "PowerOff", "poweroff", "Computer is going to shutdown!", "Computer wouldn't shutdown!" },
            { "Reboot", "reboot", "Computer is going to reboot!", "Computer wouldn't reboot!" },
            { "Suspend", "suspend", "Computer is going to sleep!", "Computer wouldn't sleep!" },
        };
        const QString refused = LoginManagerStandIn::Refused;
        for (const Action& a : actions) {
            for (const char* call : { "slot", "host" }) {
                const QString name = QString(call) == "slot" ? a.slot : a.command;
                QTest::addRow("%s %s, carried out", call, a.slot)
                    << call << name << a.slot << QString() << true << true << true << a.sent;
                QTest::addRow("%s %s, refused", call, a.slot)
                    << call << name << a.slot << refused << true << true << false << a.refused;
                QTest::addRow("%s %s, options hidden", call, a.slot)
                    << call << name << a.slot << QString() << false << true << false << a.refused;
                QTest::addRow("%s %s, no bus", call, a.slot)
                    << call << name << a.slot << QString() << true << false << false << a.refused;
            }
        }
    }

    void actions()
    {
        QFETCH(QString, call);
        QFETCH(QString, name);
        QFETCH(QString, method);
        QFETCH(QString, answer);
        QFETCH(bool, show);
        QFETCH(bool, connected);
        QFETCH(bool, done);
        QFETCH(QString, message);

        QVERIFY(useManager(connected ? m_bus.address() : TestEnvironment::noSystemBus()));
        setShowPowerOptions(show);
        m_standIn->setAnswer(method, answer);

        const int mark = MessageRecorder::mark();
        if (call == "slot") {
            bool result = !done;
            QVERIFY(QMetaObject::invokeMethod(&power(), qPrintable(name), Q_RETURN_ARG(bool, result)));
            QCOMPARE(result, done);
        } else {
            InputComponent::Get().handleAction("host:" + name);
        }
        // Asked for once, never interactively; not at all with the options hidden or no bus.
        QCOMPARE(actionCalls(*m_standIn), show && connected ? QStringList { method + "(false)" } : QStringList());
        QCOMPARE(countSince(mark, message), 1);
        QCOMPARE(MessageRecorder::since(mark).filter("Computer ").size(), 1);
        QVERIFY(!MessageRecorder::contains(mark, "No such host command:"));
        // A refusal says what the login manager said.
        const QString refusal = QString("Power request failed: \"%1: %2: %3\"")
                                    .arg(method, LoginManagerStandIn::RefusalName, LoginManagerStandIn::RefusalMessage);
        QCOMPARE(countSince(mark, refusal), answer == LoginManagerStandIn::Refused ? 1 : 0);
        QCOMPARE(MessageRecorder::contains(mark, "Power actions are turned off"), !show);
    }

    // A request waits a short while at most for an answer; after one went unanswered the next ones do
    // not wait at all, until the login manager has answered again.
    void aSilentLoginManagerHoldsTheWindowOnce()
    {
        QVERIFY(useManager(m_bus.address()));
        m_standIn->setAnswer("PowerOff", LoginManagerStandIn::Silent);

        QElapsedTimer waited;
        waited.start();
        QCOMPARE(power().PowerOff(), false);
        const qint64 first = waited.elapsed();
        QVERIFY2(first >= LoginManager::ActionTimeoutMs - 100 && first < LoginManager::ActionTimeoutMs + 3000,
            qPrintable(QString::number(first)));

        waited.restart();
        QCOMPARE(power().Reboot(), false);
        QCOMPARE(power().Suspend(), false);
        // A wait for the service would be a whole timeout; a loaded machine may take a good part of one.
        QVERIFY2(waited.elapsed() < LoginManager::ActionTimeoutMs, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(actionCalls(*m_standIn), QStringList { "PowerOff(false)" });

        // The login manager answers again: the next request goes to it.
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        QVERIFY(refreshed.wait(30000));
        QCOMPARE(power().Reboot(), true);
        QCOMPARE(actionCalls(*m_standIn), (QStringList { "PowerOff(false)", "Reboot(false)" }));
    }

    // Answers asked for before a request went unanswered do not count as the login manager's being back.
    void answersFromBeforeTheSilenceDoNotCount()
    {
        QVERIFY(useManager(m_bus.address()));
        for (const char* method : { "CanPowerOff", "CanReboot", "CanSuspend" })
            m_standIn->setAnswer(method, LoginManagerStandIn::held("yes"));
        m_standIn->setAnswer("PowerOff", LoginManagerStandIn::Silent);
        m_standIn->clearCalls();
        m_manager->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 3, 30000);

        QCOMPARE(power().PowerOff(), false);
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        m_standIn->releaseHeld();
        QVERIFY(refreshed.wait(30000));
        QCOMPARE(power().Reboot(), false);
        QCOMPARE(actionCalls(*m_standIn), QStringList { "PowerOff(false)" });

        // A round asked for since then does.
        for (const char* method : { "CanPowerOff", "CanReboot", "CanSuspend" })
            m_standIn->setAnswer(method, QString());
        QVERIFY(askAgain());
        QCOMPARE(power().Reboot(), true);
        QCOMPARE(actionCalls(*m_standIn), (QStringList { "PowerOff(false)", "Reboot(false)" }));
    }

    // A round that does not come back leaves the page the answers it had, at once.
    void aSilentServiceLeavesTheAnswersItGave()
    {
        QVERIFY(useManager(m_bus.address()));
        QCOMPARE(power().getPowerCapabilities(), 7);
        for (const char* method : { "CanPowerOff", "CanReboot", "CanSuspend" })
            m_standIn->setAnswer(method, LoginManagerStandIn::Silent);
        m_standIn->clearCalls();
        m_manager->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->calls().size(), 3, 30000);

        QElapsedTimer asked;
        asked.start();
        QCOMPARE(power().getPowerCapabilities(), 7);
        QCOMPARE(power().canPowerOff(), true);
        // A wait for the service would be a whole timeout; a loaded machine may take a good part of one.
        QVERIFY2(asked.elapsed() < LoginManager::ActionTimeoutMs, qPrintable(QString::number(asked.elapsed())));
    }

    void aSilentBusNeverHoldsTheWindow_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QString>("notice");

        // Takes the connection and never speaks: given up after a while.
        QTest::newRow("silent") << QByteArray() << "the system bus did not answer";
        // Speaks, but not as a bus does, then falls silent: given up at once.
        QTest::newRow("no bus") << QByteArray("HTTP/1.1 400 Bad Request\r\n") << "no bus answers at";
    }

    // Nothing waits for a socket that takes the connection and does not answer as a bus.
    void aSilentBusNeverHoldsTheWindow()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QString, notice);

        QLocalServer silent;
        const QString path = TestEnvironment::home() + "/silent-bus";
        QLocalServer::removeServer(path);
        QVERIFY(silent.listen(path));
        std::vector<std::unique_ptr<QLocalSocket>> accepted;
        connect(&silent, &QLocalServer::newConnection, this, [&]() {
            while (QLocalSocket* socket = silent.nextPendingConnection()) {
                socket->write(greeting);
                accepted.emplace_back(socket);
            }
        });

        // The event loop's ticks show any wait on the GUI thread.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        connect(&ticks, &QTimer::timeout, this, [&]() { longestGap = qMax(longestGap, sinceTick.restart()); });
        sinceTick.start();
        ticks.start(20);

        m_manager = std::make_unique<LoginManager>("unix:path=" + path);
        LoginManager::setInstance(m_manager.get());
        QSignalSpy refreshed(m_manager.get(), &LoginManager::refreshed);
        const int mark = MessageRecorder::mark();
        m_manager->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!accepted.empty(), 30000);

        QCOMPARE(power().getPowerCapabilities(), 0);
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(power().PowerOff(), false);
        // A wait for the service would be a whole timeout; a loaded machine may take a good part of one.
        QVERIFY2(waited.elapsed() < LoginManager::ActionTimeoutMs, qPrintable(QString::number(waited.elapsed())));

        QVERIFY(refreshed.size() == 1 || refreshed.wait(LoginManager::ProbeTimeoutMs + 30000));
        QVERIFY(MessageRecorder::contains(mark, notice));
        QVERIFY(!m_manager->isConnected());
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QCOMPARE(power().getPowerCapabilities(), 0);
    }

    // An address that would run a program is never used.
    void anAddressThatRunsAProgramIsNotUsed()
    {
        const QString mark = TestEnvironment::home() + "/bus-program-ran";
        const QString program = TestEnvironment::home() + "/bus-program";
        QVERIFY(TestFiles::write(program, "#!/bin/sh\ntouch '" + QFile::encodeName(mark) + "'\n"));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        QVERIFY(useManager("unixexec:path=" + program));
        QCOMPARE(power().getPowerCapabilities(), 0);
        QCOMPARE(power().PowerOff(), false);
        QVERIFY(!QFile::exists(mark));

        // Later entries of the address may still name the bus's socket.
        QVERIFY(useManager("unixexec:path=" + program + ";" + m_bus.address()));
        QCOMPARE(power().getPowerCapabilities(), 7);
        QVERIFY(!QFile::exists(mark));
    }

    // The one the program uses follows DBUS_SYSTEM_BUS_ADDRESS, looked up when it connects.
    void theDefaultManagerUsesTheNamedSystemBus()
    {
        LoginManager& manager = LoginManager::instance();
        QSignalSpy refreshed(&manager, &LoginManager::refreshed);
        manager.refresh();
        QVERIFY(refreshed.wait(30000));
        QCOMPARE(power().getPowerCapabilities(), 0);
        QVERIFY(m_standIn->calls().isEmpty());

        m_standIn->setAnswer("CanReboot", "no");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
        manager.refresh();
        QVERIFY(refreshed.wait(30000));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", TestEnvironment::noSystemBus().toUtf8());
        QCOMPARE(power().getPowerCapabilities(), 5);
        QCOMPARE(power().Suspend(), true);
        QCOMPARE(actionCalls(*m_standIn), QStringList { "Suspend(false)" });
    }

    // The page asks over the real web channel, through Qt's own qwebchannel.js.
    void pageAsksOverTheWebChannel()
    {
        QTemporaryDir pages;
        QVERIFY(pages.isValid());
        const QByteArray script = TestFiles::read(":/qtwebchannel/qwebchannel.js");
        QVERIFY(!script.isEmpty());
        QVERIFY(TestFiles::write(pages.filePath("qwebchannel.js"), script));
        const QString page = pages.filePath("power.html");
        QVERIFY(TestFiles::write(page, ProbePage));

        QQmlApplicationEngine engine;
        engine.loadData(ProbeWindow);
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject* root = engine.rootObjects().first();
        QObject* web = root->findChild<QObject*>("web");
        QVERIFY(web);
        auto* channel = qobject_cast<QWebChannel*>(root->property("webChannel").value<QObject*>());
        QVERIFY(channel);
        PageProbe probe;
        channel->registerObject("power", &power());
        channel->registerObject("probe", &probe);

        QVERIFY(useManager(m_bus.address()));
        web->setProperty("url", QUrl::fromLocalFile(page));
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 1, 60000);
        QJsonObject first = probe.reports.at(0);
        QCOMPARE(first.value("checkCap4"), QJsonValue(true));
        QCOMPARE(first.value("checkCap3"), QJsonValue(true));
        QCOMPARE(first.value("capabilities"), QJsonValue(7));
        QCOMPARE(first.value("canSuspend"), QJsonValue(true));
        QCOMPARE(first.value("canRelaunch"), QJsonValue(false));
        QCOMPARE(first.value("reboot"), QJsonValue(true));
        // The page knows the capability bits by name, as numbers.
        QCOMPARE(first.value("enums").toObject(),
            (QJsonObject { { "CapPowerOff", 1 }, { "CapReboot", 2 }, { "CapSuspend", 4 } }));
        // Arguments that are no capability ask for none (the channel passes the enumeration's 0).
        QCOMPARE(first.value("junk"), QJsonValue(false));
        QCOMPARE(first.value("none"), QJsonValue(false));

        // Sleep no longer allowed, and the request refused.
        m_standIn->setAnswer("CanSuspend", "na");
        m_standIn->setAnswer("Reboot", LoginManagerStandIn::Refused);
        QVERIFY(askAgain());
        emit probe.ask();
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 2, 60000);
        QCOMPARE(probe.reports.at(1).value("checkCap4"), QJsonValue(false));
        QCOMPARE(probe.reports.at(1).value("checkCap3"), QJsonValue(true));
        QCOMPARE(probe.reports.at(1).value("capabilities"), QJsonValue(3));
        QCOMPARE(probe.reports.at(1).value("reboot"), QJsonValue(false));

        // The options hidden: nothing offered, nothing carried out.
        m_standIn->setAnswer("CanSuspend", QString());
        m_standIn->setAnswer("Reboot", QString());
        QVERIFY(askAgain());
        setShowPowerOptions(false);
        emit probe.ask();
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 3, 60000);
        QCOMPARE(probe.reports.at(2).value("checkCap4"), QJsonValue(false));
        QCOMPARE(probe.reports.at(2).value("checkCap3"), QJsonValue(false));
        QCOMPARE(probe.reports.at(2).value("capabilities"), QJsonValue(7));
        QCOMPARE(probe.reports.at(2).value("canSuspend"), QJsonValue(false));
        QCOMPARE(probe.reports.at(2).value("reboot"), QJsonValue(false));
        QCOMPARE(actionCalls(*m_standIn), (QStringList { "Reboot(false)", "Reboot(false)" }));
    }
};

QTEST_MAIN(TestPowerLogin)
#include "tst_powerlogin.moc"
