// The "power" component: its host commands, the display-sleep assertion and the screensaver
// inhibition on a private session bus against a stand-in service. The power actions and what is
// offered of them: tst_powerlogin, tst_powerendtoend.
#include "power/powercomponent.h"

#include "input/inputcomponent.h"
#include "platform/powerassertions.h"
#include "platform/screensaverinhibitor.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/names.h"

#include "messagerecorder.h"
#include "privatesessionbus.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>

namespace {
const QString StandInConnection = QStringLiteral("screensaver-stand-in");

// The platform's power management as a test sets it: every assertion call is recorded. Assertions go
// on to inner when there is one, else they succeed with ids of their own.
class RecordingBackend : public PowerAssertionBackend {
public:
    // Without inner, the id is written only on success, and assertionId must then point to
    // storage. The first id is 41, because lastId starts at 40 and is incremented before use.
    int createAssertion(const QString& type, int level, const QString& name, quint32* assertionId) override
    {
        int status = PowerAssertions::Success;
        if (inner)
            status = inner->createAssertion(type, level, name, assertionId);
        else if (failCreate)
            status = PowerAssertions::Unavailable;
        else
            *assertionId = ++lastId;
        // Recorded after the outcome is known, so failed attempts show up too, with their status
        // at the end, as in "create(PreventUserIdleDisplaySleep,255,name)=0".
        calls << QString("create(%1,%2,%3)=%4").arg(type).arg(level).arg(name).arg(status);
        if (status == PowerAssertions::Success)
            issued << *assertionId;
        return status;
    }

    // The id is recorded whatever the status, so comparing released with issued shows that the
    // same ids came back in the same order, with none missing and none released twice.
    int releaseAssertion(quint32 assertionId) override
    {
        const int status = inner ? inner->releaseAssertion(assertionId) : PowerAssertions::Success;
        calls << QString("release(%1)=%2").arg(assertionId).arg(status);
        released << assertionId;
        return status;
    }

    bool failCreate = false;
    // Not owned. While it is set, both assertion calls go through it and failCreate has no effect;
    // sleepEnabled() still answers from sleep.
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
    // The first cookie is 7003. The number keeps growing across tests, so a cookie seen in one
    // test cannot be mistaken for one from an earlier test.
    uint lastCookie = 7000;

    // Forgets what it was told; the cookies go on counting.
    void forget()
    {
        inhibitions.clear();
        uninhibited.clear();
        calls.clear();
    }

public slots:
    // Exported to the bus as it stands: the slot's name and parameter types form the D-Bus method
    // that callers address, and the return value is sent back as the reply. Renaming it or
    // changing a type breaks the call.
    uint Inhibit(const QString& application, const QString& reason)
    {
        // Cookies are the service's own numbering, unrelated to the program's assertion ids.
        lastCookie += 3;
        inhibitions << Inhibition { application, reason, lastCookie };
        calls << QString("Inhibit -> %1").arg(lastCookie);
        return lastCookie;
    }

    // Takes whatever cookie arrives without checking that it was handed out, so a wrong or
    // repeated release stays visible to the test.
    void UnInhibit(uint cookie)
    {
        uninhibited << cookie;
        calls << QString("UnInhibit %1").arg(cookie);
    }
};

// One instance serves the whole run, so an assertion held at the end of one test would carry over
// into the next. cleanup() therefore releases it.
PowerComponent& power() { return PowerComponent::Get(); }

// Counts entries equal to the whole message; a longer message that merely contains the text does
// not count.
int countSince(int mark, const QString& message) { return int(MessageRecorder::since(mark).count(message)); }
}

class TestPowerComponent : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    // Shared by all tests, but reachable on the bus only between standInOnBus() and
    // standInOffBus().
    ScreenSaverStandIn m_standIn;
    std::unique_ptr<RecordingBackend> m_backend;

    QDBusConnection standInBus() const { return QDBusConnection(StandInConnection); }

    // The object is registered before the service name, so a caller that can see the name also
    // finds the object behind it. If the object cannot be registered, the name is not requested.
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

private slots:
    void initTestCase()
    {
        // Installed first, so that messages from the component start-up below are recorded too.
        MessageRecorder::install();
        // Before anything in the process looks for the session bus.
        QVERIFY(m_bus.isRunning());
        m_bus.makeSessionBus();
        QVERIFY(QDBusConnection::connectToBus(m_bus.address(), StandInConnection).isConnected());

        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(power().componentInitialize());
        QCOMPARE(power().componentName(), "power");
        QVERIFY(power().componentExport());
        // The mark is taken directly before the step it watches, so only messages logged by
        // componentPostInitialize() are searched.
        const int mark = MessageRecorder::mark();
        power().componentPostInitialize();
        QVERIFY(!MessageRecorder::contains(mark, "Slot for host command missing"));
    }

    void init()
    {
        m_backend = std::make_unique<RecordingBackend>();
        PowerAssertions::SetBackend(m_backend.get());
    }

    void cleanup()
    {
        // Whatever a test left held goes back to the backend that gave it.
        power().setScreensaverEnabled(true);
        PowerAssertions::SetBackend(nullptr);
        m_backend.reset();
        standInOffBus();
        m_standIn.forget();
    }

    void cleanupTestCase() { MessageRecorder::uninstall(); }

    void assertionIsHeldOnce()
    {
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        const QString name = Names::ReverseDomainIdentifier();
        // Two requests to disable reach the backend as one create call, because the first
        // assertion is still held. The log line below nevertheless appears for both requests.
        QCOMPARE(m_backend->calls, QStringList { "create(PreventUserIdleDisplaySleep,255," + name + ")=0" });
        QCOMPARE(countSince(mark, "Disabling OS screensaver"), 2);

        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->released, m_backend->issued);
        power().setScreensaverEnabled(true);
        // Two calls in all, one create and one release: enabling a second time finds nothing to
        // release.
        QCOMPARE(m_backend->calls.size(), 2);
        QCOMPARE(countSince(mark, "Enabling OS screensaver"), 2);

        // Released, a new one can be taken.
        power().setScreensaverEnabled(false);
        // The ids are now 41 and 42. The second is still held when the test ends and is released
        // by cleanup().
        QCOMPARE(m_backend->issued.size(), 2);
        QVERIFY(m_backend->issued.at(1) != 0);
    }

    void enablingWithNoneHeldOnlyLogs()
    {
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(true);
        QVERIFY(m_backend->calls.isEmpty());
        // The whole list is compared, so any additional message, such as an error about a missing
        // assertion, would fail the test.
        QCOMPARE(MessageRecorder::since(mark), QStringList { "Enabling OS screensaver" });
    }

    void failedAssertionIsTriedAgain()
    {
        m_backend->failCreate = true;
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(false);
        // A failed create is not remembered as held, so the second request tries again and both
        // calls recorded here are creates.
        QCOMPARE(m_backend->calls.size(), 2);
        // Nothing was held, so nothing is released.
        power().setScreensaverEnabled(true);
        QCOMPARE(m_backend->calls.size(), 2);

        m_backend->failCreate = false;
        power().setScreensaverEnabled(false);
        power().setScreensaverEnabled(true);
        // After two failures and one success, exactly one id was issued, and that same id was
        // released.
        QCOMPARE(m_backend->released, m_backend->issued);
        QCOMPARE(m_backend->issued.size(), 1);
    }

    void assertionNames()
    {
        // The organisation domain reversed, then the program.
        const QStringList domain = QStringLiteral(ORVELLE_ORGANIZATION_DOMAIN).split('.');
        const QStringList name = Names::ReverseDomainIdentifier().split('.');
        // A domain "a.b" becomes "b.a." followed by the program's name: one part more than the
        // domain has, beginning with the domain's last part.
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
        // Copied, so the cookie and the texts stay at hand for the checks below whatever happens
        // to the list.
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
        // The cookie is not known when the release is asked for, so UnInhibit can go out only once
        // the reply to Inhibit has arrived. The checks below make sure that it carries that very
        // cookie.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.uninhibited.size(), 1, 30000);
        QCOMPARE(m_standIn.inhibitions.size(), 1);
        QCOMPARE(m_standIn.uninhibited.first(), m_standIn.inhibitions.first().cookie);
    }

    void noScreensaverServiceOnTheBus()
    {
        PowerAssertions::SetBackend(nullptr);
        const int mark = MessageRecorder::mark();
        power().setScreensaverEnabled(false);
        // Waiting for the error ends the first request before it is withdrawn, so the rest of the
        // test starts with nothing in flight.
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "Could not hold off the screensaver:"), 30000);
        power().setScreensaverEnabled(true);

        // Later the service is there: the next request reaches it, and nothing from before does.
        QVERIFY(standInOnBus());
        power().setScreensaverEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.inhibitions.size(), 1, 30000);
        power().setScreensaverEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.uninhibited.size(), 1, 30000);
        // One Inhibit and one UnInhibit. A request or release left over from the time without a
        // service would raise the count.
        QCOMPARE(m_standIn.calls.size(), 2);
        QCOMPARE(m_standIn.uninhibited.first(), m_standIn.inhibitions.first().cookie);
    }

    void noSessionBus()
    {
        const QString name = QStringLiteral("no-bus");
        // The connection fails for want of a bus at that path, but its name can still be given to
        // the inhibitor, which then works on a connection that is not open.
        QDBusConnection::connectToBus(QStringLiteral("unix:path=") + TestEnvironment::home() + "/no-bus", name);
        ScreenSaverInhibitor inhibitor(name);
        // The recording backend stays in front, so the inhibitor's real status codes end up in the
        // recorded calls.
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
        // The inhibitor is local to this test, while the backend lives until cleanup(), which
        // calls the component once more. The pointer must be cleared before the inhibitor is
        // destroyed.
        m_backend->inner = nullptr;
        QDBusConnection::disconnectFromBus(name);
    }

    void inhibitorRefusesWhatItCannotHold_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("withId");

        // Each row spoils one argument and keeps the others acceptable, so a refusal can come only
        // from that argument.
        QTest::newRow("another type") << "PreventSystemSleep" << 255 << true;
        QTest::newRow("level off") << "PreventUserIdleDisplaySleep" << 0 << true;
        QTest::newRow("nowhere to put the id") << "PreventUserIdleDisplaySleep" << 255 << false;
    }

    void inhibitorRefusesWhatItCannotHold()
    {
        QFETCH(QString, type);
        QFETCH(int, level);
        QFETCH(bool, withId);

        // The service is reachable, so a refused request that was sent all the same would be
        // recorded.
        QVERIFY(standInOnBus());
        ScreenSaverInhibitor inhibitor;
        quint32 id = 0;
        QCOMPARE(
            inhibitor.createAssertion(type, level, "name", withId ? &id : nullptr), int(PowerAssertions::BadArgument));
        // A refusal leaves the caller's id as it was. In the row without an id this holds anyway,
        // since the address was never passed.
        QCOMPARE(id, quint32(0));
        // Neither 0 nor an id that was never given out can be released.
        QCOMPARE(inhibitor.releaseAssertion(0), int(PowerAssertions::NotFound));
        QCOMPARE(inhibitor.releaseAssertion(1), int(PowerAssertions::NotFound));

        // Had anything gone out, it would reach the service before this one.
        QCOMPARE(inhibitor.createAssertion(PowerAssertions::PreventUserIdleDisplaySleep, 255, "name", &id),
            int(PowerAssertions::Success));
        QVERIFY(id != 0);
        // The count of one is the accepted request alone, so none of the refused calls above went
        // out.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.calls.size(), 1, 30000);
        QCOMPARE(inhibitor.releaseAssertion(id), int(PowerAssertions::Success));
        // An id is good for a single release. The final counts confirm it on the bus: two calls,
        // one of them an Inhibit, so just one UnInhibit was sent.
        QCOMPARE(inhibitor.releaseAssertion(id), int(PowerAssertions::NotFound));
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn.calls.size(), 2, 30000);
        QCOMPARE(m_standIn.inhibitions.size(), 1);
    }
};

// Generates main(). The file included after it holds the generated meta-object code for the
// Q_OBJECT classes defined in this source file, without which their signals and slots would not
// link.
QTEST_MAIN(TestPowerComponent)
#include "tst_powercomponent.moc"
