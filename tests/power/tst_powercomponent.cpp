// The "power" component: its capabilities, the power actions (which the platform layer here never
// carries out), its host commands, the display-sleep assertion, the screensaver inhibition on a
// private session bus against a stand-in service, and the page's view of it over the real web
// channel.
#include "power/powercomponent.h"

#include "input/inputcomponent.h"
#include "platform/osxutils.h"
#include "platform/powerassertions.h"
#include "platform/screensaverinhibitor.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/names.h"

#include "messagerecorder.h"
#include "privatesessionbus.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebChannel>
#include <QtWebEngine>

#include <memory>

namespace {
const QString StandInConnection = QStringLiteral("screensaver-stand-in");

// The platform's power management as a test sets it: the sleep query answers what the test says, and
// every assertion call is recorded. Assertions go on to inner when there is one, else they succeed
// with ids of their own.
class RecordingBackend : public PowerAssertionBackend {
public:
    bool sleepEnabled() override
    {
        ++sleepQueries;
        return sleep;
    }

    int createAssertion(const QString& type, int level, const QString& name, quint32* assertionId) override
    {
        int status = PowerAssertions::Success;
        if (inner)
            status = inner->createAssertion(type, level, name, assertionId);
        else if (failCreate)
            status = PowerAssertions::Unavailable;
        else
            *assertionId = ++lastId;
        calls << QString("create(%1,%2,%3)=%4").arg(type).arg(level).arg(name).arg(status);
        if (status == PowerAssertions::Success)
            issued << *assertionId;
        return status;
    }

    int releaseAssertion(quint32 assertionId) override
    {
        const int status = inner ? inner->releaseAssertion(assertionId) : PowerAssertions::Success;
        calls << QString("release(%1)=%2").arg(assertionId).arg(status);
        released << assertionId;
        return status;
    }

    bool sleep = false;
    int sleepQueries = 0;
    bool failCreate = false;
    PowerAssertionBackend* inner = nullptr;
    QStringList calls;
    QList<quint32> issued;
    QList<quint32> released;
    quint32 lastId = 40;
};

// The desktop's screensaver service, as far as the program uses it: it hands out cookies and keeps
// what it was told, in order.
class ScreenSaverStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Inhibition {
        QString application;
        QString reason;
        uint cookie;
    };
    QList<Inhibition> inhibitions;
    QList<uint> uninhibited;
    QStringList calls;
    uint lastCookie = 7000;

    // Forgets what it was told; the cookies go on counting.
    void forget()
    {
        inhibitions.clear();
        uninhibited.clear();
        calls.clear();
    }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        // Cookies are the service's own numbering, unrelated to the program's assertion ids.
        lastCookie += 3;
        inhibitions << Inhibition { application, reason, lastCookie };
        calls << QString("Inhibit -> %1").arg(lastCookie);
        return lastCookie;
    }

    void UnInhibit(uint cookie)
    {
        uninhibited << cookie;
        calls << QString("UnInhibit %1").arg(cookie);
    }
};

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
      probe.report(JSON.stringify(r));
    }); }); }); }); }); }); });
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

PowerComponent& power() { return PowerComponent::Get(); }

// Only the configuration file changes it: written as loading the file does.
void setShowPowerOptions(bool show)
{
    SettingsComponent::Get().findSection("main")->setValue("showPowerOptions", show);
}

int countSince(int mark, const QString& message) { return int(MessageRecorder::since(mark).count(message)); }
}

class TestPowerComponent : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    ScreenSaverStandIn m_standIn;
    std::unique_ptr<RecordingBackend> m_backend;

    QDBusConnection standInBus() const { return QDBusConnection(StandInConnection); }

    bool standInOnBus()
    {
        return standInBus().registerObject(ScreenSaverInhibitor::Path, &m_standIn, QDBusConnection::ExportAllSlots)
            && standInBus().registerService(ScreenSaverInhibitor::Service);
    }

    void standInOffBus()
    {
        standInBus().unregisterService(ScreenSaverInhibitor::Service);
        standInBus().unregisterObject(ScreenSaverInhibitor::Path);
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
        // Before anything in the process looks for the session bus.
        QVERIFY(m_bus.isRunning());
        m_bus.makeSessionBus();
        QVERIFY(QDBusConnection::connectToBus(m_bus.address(), StandInConnection).isConnected());

        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(power().componentInitialize());
        QCOMPARE(power().componentName(), "power");
        QVERIFY(power().componentExport());
        const int mark = MessageRecorder::mark();
        power().componentPostInitialize();
        QVERIFY(!MessageRecorder::contains(mark, "Slot for host command missing"));
    }

    void init()
    {
        m_backend = std::make_unique<RecordingBackend>();
        PowerAssertions::SetBackend(m_backend.get());
        setShowPowerOptions(true);
    }

    void cleanup()
    {
        // Whatever a test left held goes back to the backend that gave it.
        power().setScreensaverEnabled(true);
        PowerAssertions::SetBackend(nullptr);
        m_backend.reset();
        OSXUtils::SetSystemEventStatus(OSXUtils::SystemEventNotSent);
        OSXUtils::ClearRecordedSystemEvents();
        standInOffBus();
        m_standIn.forget();
    }

    void cleanupTestCase() { MessageRecorder::uninstall(); }

    // First, before any test sets a status: untouched, the platform layer sends nothing and says so.
    void actionsFailUntilATestSaysOtherwise()
    {
        const int mark = MessageRecorder::mark();
        QCOMPARE(power().PowerOff(), false);
        QCOMPARE(power().Reboot(), false);
        QCOMPARE(power().Suspend(), false);
        QCOMPARE(OSXUtils::RecordedSystemEvents(),
            (QList<quint32> { 0x73687574, 0x72657374, 0x736C6570 })); // 'shut', 'rest', 'slep'
        QCOMPARE(countSince(mark, "Computer wouldn't shutdown!"), 1);
        QCOMPARE(countSince(mark, "Computer wouldn't reboot!"), 1);
        QCOMPARE(countSince(mark, "Computer wouldn't sleep!"), 1);
        QVERIFY(!MessageRecorder::contains(mark, "Computer is going to"));
    }

    void capabilities_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("sleep");
        QTest::addColumn<int>("capability");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QList<bool>>("offered"); // canPowerOff, canReboot, canSuspend

        const QList<bool> all { true, true, true };
        const QList<bool> noSleep { true, true, false };
        const QList<bool> none { false, false, false };
        QTest::newRow("sleep allowed: suspend") << true << true << 4 << true << 7 << all;
        QTest::newRow("sleep off: suspend") << true << false << 4 << false << 3 << noSleep;
        QTest::newRow("sleep off: power off") << true << false << 1 << true << 3 << noSleep;
        QTest::newRow("sleep off: reboot") << true << false << 2 << true << 3 << noSleep;
        QTest::newRow("sleep off: power off or reboot") << true << false << 3 << true << 3 << noSleep;
        QTest::newRow("sleep off: reboot or suspend") << true << false << 6 << true << 3 << noSleep;
        QTest::newRow("sleep allowed: any") << true << true << 7 << true << 7 << all;
        QTest::newRow("nothing asked") << true << true << 0 << false << 7 << all;
        QTest::newRow("no such capability") << true << true << 8 << false << 7 << all;
        QTest::newRow("hidden: suspend") << false << true << 4 << false << 7 << none;
        QTest::newRow("hidden: power off or reboot") << false << true << 3 << false << 7 << none;
        QTest::newRow("hidden, sleep off: any") << false << false << 7 << false << 3 << none;
    }

    void capabilities()
    {
        QFETCH(bool, show);
        QFETCH(bool, sleep);
        QFETCH(int, capability);
        QFETCH(bool, expected);
        QFETCH(int, capabilities);
        QFETCH(QList<bool>, offered);

        setShowPowerOptions(show);
        m_backend->sleep = sleep;

        QCOMPARE(power().checkCap(PowerComponent::PowerCapabilities(capability)), expected);
        QCOMPARE((QList<bool> { power().canPowerOff(), power().canReboot(), power().canSuspend() }), offered);
        // With the options hidden the computer is not even asked.
        QCOMPARE(m_backend->sleepQueries == 0, !show);
        QCOMPARE(power().canRelaunch(), false);
        // The capabilities themselves do not depend on the setting.
        QCOMPARE(power().getPowerCapabilities(), capabilities);
    }

    void thisPlatformOffersNoSleep()
    {
        PowerAssertions::SetBackend(nullptr);
        QCOMPARE(power().getPowerCapabilities(), 3);
        QCOMPARE(power().canSuspend(), false);
        QCOMPARE(power().canPowerOff(), true);
        QCOMPARE(power().canReboot(), true);
    }

    void actions_data()
    {
        QTest::addColumn<QString>("call"); // "slot" or "host"
        QTest::addColumn<QString>("name"); // the slot or the host command
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("show");
        QTest::addColumn<quint32>("event");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("message");

        struct Action {
            const char* slot;
            const char* command;
            quint32 event;
            const char* sent;
            const char* refused;
        };
        const Action actions[] = {
            { "PowerOff", "poweroff", 0x73687574, "Computer is going to shutdown!", "Computer wouldn't shutdown!" },
            { "Reboot", "reboot", 0x72657374, "Computer is going to reboot!", "Computer wouldn't reboot!" },
            { "Suspend", "suspend", 0x736C6570, "Computer is going to sleep!", "Computer wouldn't sleep!" },
        };
        struct Status {
            const char* name;
            int status;
            bool sent;
        };
        // Only the low 16 bits of the status say whether the event went out.
        const Status statuses[] = {
            { "not sent (the default)", OSXUtils::SystemEventNotSent, false },
            { "sent", 0, true },
            { "sent, high bits set", 0x00010000, true },
            { "sent, all high bits set", int(0xFFFF0000), true },
            { "error 1", 1, false },
            { "error in the low bits only", 0x0000FFFF, false },
        };
        for (const Action& action : actions) {
            for (const Status& status : statuses)
                QTest::addRow("%s, %s", action.slot, status.name)
                    << "slot" << action.slot << status.status << true << action.event << status.sent
                    << (status.sent ? action.sent : action.refused);
            // Neither the slot nor the host command looks at "showPowerOptions".
            QTest::addRow("%s, options hidden", action.slot)
                << "slot" << action.slot << 0 << false << action.event << true << action.sent;
            QTest::addRow("host:%s, options hidden", action.command)
                << "host" << action.command << 0 << false << action.event << true << action.sent;
            QTest::addRow("host:%s, not sent", action.command)
                << "host" << action.command << OSXUtils::SystemEventNotSent << true << action.event << false
                << action.refused;
        }
    }

    void actions()
    {
        QFETCH(QString, call);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(bool, show);
        QFETCH(quint32, event);
        QFETCH(bool, sent);
        QFETCH(QString, message);

        setShowPowerOptions(show);
        OSXUtils::SetSystemEventStatus(status);
        const int mark = MessageRecorder::mark();
        if (call == "slot") {
            bool result = !sent;
            QVERIFY(QMetaObject::invokeMethod(&power(), qPrintable(name), Q_RETURN_ARG(bool, result)));
            QCOMPARE(result, sent);
        } else {
            InputComponent::Get().handleAction("host:" + name);
        }
        QCOMPARE(OSXUtils::RecordedSystemEvents(), QList<quint32> { event });
        QCOMPARE(countSince(mark, message), 1);
        QCOMPARE(MessageRecorder::since(mark).filter("Computer ").size(), 1);
        QVERIFY(!MessageRecorder::contains(mark, "No such host command:"));
    }

    void assertionIsHeldOnce()
    {
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        const QString name = Names::ReverseDomainIdentifier();
        QCOMPARE(m_backend->calls, QStringList { "create(PreventUserIdleDisplaySleep,255," + name + ")=0" });
        QCOMPARE(countSince(mark, "Disabling OS screensaver"), 2);

        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->released, m_backend->issued);
        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->calls.size(), 2);
        QCOMPARE(countSince(mark, "Enabling OS screensaver"), 2);

        // Released, a new one can be taken.
        power().setScreensaverEnabled(false);
        QCOMPARE(m_backend->issued.size(), 2);
        QVERIFY(m_backend->issued.at(1) != 0);
    }

    void enablingWithNoneHeldOnlyLogs()
    {
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(true);
        QVERIFY(m_backend->calls.isEmpty());
        QCOMPARE(MessageRecorder::since(mark), QStringList { "Enabling OS screensaver" });
    }

    void failedAssertionIsTriedAgain()
    {
        m_backend->failCreate = true;
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        QCOMPARE(m_backend->calls.size(), 2);
        // Nothing was held, so nothing is released.
        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->calls.size(), 2);

        m_backend->failCreate = false;
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->released, m_backend->issued);
        QCOMPARE(m_backend->issued.size(), 1);
    }

    void assertionNames()
    {
        // The organisation domain reversed, then the program.
        const QStringList domain = QStringLiteral(ORVELLE_ORGANIZATION_DOMAIN).split('.');
        const QStringList name = Names::ReverseDomainIdentifier().split('.');
        QCOMPARE(name.size(), domain.size() + 1);
        QCOMPARE(name.first(), domain.last());
        QCOMPARE(name.last(), QString("OrvelleMediaPlayer"));
    }

    // The default platform layer, on the session bus (the private one), against the stand-in service.
    void screensaverIsInhibitedOnTheSessionBus()
    {
        QVERIFY(standInOnBus());
        PowerAssertions::SetBackend(nullptr);

        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.inhibitions.size(), 1, 30000);
        const ScreenSaverStandIn::Inhibition inhibition = m_standIn.inhibitions.first();
        QCOMPARE(inhibition.application, Names::ReverseDomainIdentifier());
        QCOMPARE(inhibition.reason, ScreenSaverInhibitor::Reason);
        QVERIFY(!inhibition.reason.isEmpty());

        // The service's answer must have arrived before the release, or the release waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::since(0).contains(QString("Screensaver held off, cookie %1").arg(inhibition.cookie)),
            30000);
        power().setScreensaverEnabled(true);
        power().setScreensaverEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.uninhibited.size(), 1, 30000);
        // The bus keeps one connection's calls in order: a second Inhibit would have come first.
        QCOMPARE(m_standIn.calls,
            (QStringList {
                QString("Inhibit -> %1").arg(inhibition.cookie), QString("UnInhibit %1").arg(inhibition.cookie) }));
    }

    void releaseBeforeTheServiceAnswered()
    {
        QVERIFY(standInOnBus());
        PowerAssertions::SetBackend(nullptr);

        // In one go: the service cannot have answered in between.
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.uninhibited.size(), 1, 30000);
        QCOMPARE(m_standIn.inhibitions.size(), 1);
        QCOMPARE(m_standIn.uninhibited.first(), m_standIn.inhibitions.first().cookie);
    }

    void noScreensaverServiceOnTheBus()
    {
        PowerAssertions::SetBackend(nullptr);
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "Could not hold off the screensaver:"), 30000);
        power().setScreensaverEnabled(true);

        // Later the service is there: the next request reaches it, and nothing from before does.
        QVERIFY(standInOnBus());
        power().setScreensaverEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.inhibitions.size(), 1, 30000);
        power().setScreensaverEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.uninhibited.size(), 1, 30000);
        QCOMPARE(m_standIn.calls.size(), 2);
        QCOMPARE(m_standIn.uninhibited.first(), m_standIn.inhibitions.first().cookie);
    }

    void noSessionBus()
    {
        const QString name = QStringLiteral("no-bus");
        QDBusConnection::connectToBus(QStringLiteral("unix:path=") + TestEnvironment::home() + "/no-bus", name);
        ScreenSaverInhibitor inhibitor(name);
        m_backend->inner = &inhibitor;

        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        const QString failed = QString("create(PreventUserIdleDisplaySleep,255,%1)=%2")
                                   .arg(Names::ReverseDomainIdentifier())
                                   .arg(int(PowerAssertions::Unavailable));
        // Not held, so tried again, and nothing to release.
        QCOMPARE(m_backend->calls, (QStringList { failed, failed }));
        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->calls.size(), 2);
        m_backend->inner = nullptr;
        QDBusConnection::disconnectFromBus(name);
    }

    void inhibitorRefusesWhatItCannotHold_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("withId");

        QTest::newRow("another type") << "PreventSystemSleep" << 255 << true;
        QTest::newRow("level off") << "PreventUserIdleDisplaySleep" << 0 << true;
        QTest::newRow("nowhere to put the id") << "PreventUserIdleDisplaySleep" << 255 << false;
    }

    void inhibitorRefusesWhatItCannotHold()
    {
        QFETCH(QString, type);
        QFETCH(int, level);
        QFETCH(bool, withId);

        QVERIFY(standInOnBus());
        ScreenSaverInhibitor inhibitor;
        quint32 id = 0;
        QCOMPARE(
            inhibitor.createAssertion(type, level, "name", withId ? &id : nullptr), int(PowerAssertions::BadArgument));
        QCOMPARE(id, quint32(0));
        QCOMPARE(inhibitor.releaseAssertion(0), int(PowerAssertions::NotFound));
        QCOMPARE(inhibitor.releaseAssertion(1), int(PowerAssertions::NotFound));

        // Had anything gone out, it would reach the service before this one.
        QCOMPARE(inhibitor.createAssertion(PowerAssertions::PreventUserIdleDisplaySleep, 255, "name", &id),
            int(PowerAssertions::Success));
        QVERIFY(id != 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.calls.size(), 1, 30000);
        QCOMPARE(inhibitor.releaseAssertion(id), int(PowerAssertions::Success));
        QCOMPARE(inhibitor.releaseAssertion(id), int(PowerAssertions::NotFound));
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.calls.size(), 2, 30000);
        QCOMPARE(m_standIn.inhibitions.size(), 1);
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

        m_backend->sleep = true;
        web->setProperty("url", QUrl::fromLocalFile(page));
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 1, 60000);
        QJsonObject first = probe.reports.at(0);
        QCOMPARE(first.value("checkCap4"), QJsonValue(true));
        QCOMPARE(first.value("checkCap3"), QJsonValue(true));
        QCOMPARE(first.value("capabilities"), QJsonValue(7));
        QCOMPARE(first.value("canSuspend"), QJsonValue(true));
        QCOMPARE(first.value("canRelaunch"), QJsonValue(false));
        // The page knows the capability bits by name, as numbers.
        QCOMPARE(first.value("enums").toObject(),
            (QJsonObject { { "CapPowerOff", 1 }, { "CapReboot", 2 }, { "CapSuspend", 4 } }));
        // Arguments that are no capability ask for none (the channel passes the enumeration's 0).
        QCOMPARE(first.value("junk"), QJsonValue(false));
        QCOMPARE(first.value("none"), QJsonValue(false));

        // Sleep turned off in the system, then the options hidden.
        m_backend->sleep = false;
        emit probe.ask();
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 2, 60000);
        QCOMPARE(probe.reports.at(1).value("checkCap4"), QJsonValue(false));
        QCOMPARE(probe.reports.at(1).value("checkCap3"), QJsonValue(true));
        QCOMPARE(probe.reports.at(1).value("capabilities"), QJsonValue(3));

        m_backend->sleep = true;
        setShowPowerOptions(false);
        emit probe.ask();
        QTRY_COMPARE_WITH_TIMEOUT(probe.reports.size(), 3, 60000);
        QCOMPARE(probe.reports.at(2).value("checkCap4"), QJsonValue(false));
        QCOMPARE(probe.reports.at(2).value("checkCap3"), QJsonValue(false));
        QCOMPARE(probe.reports.at(2).value("capabilities"), QJsonValue(7));
        QCOMPARE(probe.reports.at(2).value("canSuspend"), QJsonValue(false));
    }
};

QTEST_MAIN(TestPowerComponent)
#include "tst_powercomponent.moc"
