// The built program with a session bus that does not answer: a socket nobody listens on, one that
// takes connections and never speaks, a bus daemon that is stopped. The window and its page come up
// whatever the bus does, SIGTERM ends the program cleanly, and a stopped daemon that runs again gets
// the media controls and the screensaver hold that were asked for meanwhile (in the program, and in
// this process's own screensaver layer).
#include "platform/powerassertions.h"
#include "platform/screensaverinhibitor.h"
#include "platform/sessionbus.h"
#include "shared/names.h"

#include "localhttpserver.h"
#include "privatesessionbus.h"
#include "programrunner.h"
#include "rawsockets.h"
#include "servedpage.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
const QString g_mprisName = "org.mpris.MediaPlayer2.orvellemediaplayer";

// Says when it is up, then asks to hold off the screensaver, as it would for a film.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="report.js"></script></head><body>
<script>
NativeShell.onReady(function (c) {
  report("up", 1);
  c.power.setScreensaverEnabled(false);
  report("asked", 1);
});
</script></body></html>
)html";

// The desktop's screensaver service: it keeps who asked.
class ScreenSaverRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList applications;
    QList<uint> lifted;
public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        Q_UNUSED(reason)
        applications << application;
        return uint(applications.size());
    }
    void UnInhibit(uint cookie) { lifted << cookie; }
};
}

class TestSessionBusStart : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalHttpServer> m_server;

    QStringList events(const QString& name) const { return ServedPage::reports(*m_server, name); }

    // Starts the program with its session bus at address (empty: the runtime directory's) and waits for
    // its page.
    void startWithBus(ProgramRunner& program, const QString& address)
    {
        m_server = std::make_unique<LocalHttpServer>();
        QVERIFY(ServedPage::serve(*m_server, Page, QString()));
        QVERIFY(ServedPage::configureProgram(m_server->url("/page.html")));
        QProcessEnvironment environment = program.process().processEnvironment();
        if (address.isEmpty())
            environment.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        program.process().setProcessEnvironment(environment);
        program.start({ "--windowed" });
        QTRY_VERIFY2_WITH_TIMEOUT(!events("asked").isEmpty() || program.process().state() == QProcess::NotRunning,
            qPrintable(program.log().right(2000)), 60000);
        QCOMPARE(events("up"), QStringList { "1" });
        QCOMPARE(events("asked"), QStringList { "1" });
    }

    static void stopsOnSigterm(ProgramRunner& program)
    {
        QCOMPARE(::kill(pid_t(program.pid()), SIGTERM), 0);
        QVERIFY2(program.waitForExit(30000), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.log().contains("Received signal, closing application"));
    }

private slots:
    void init() { TestEnvironment::resetHome(); }

    void startsWhateverTheBusDoes_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("logged");

        QTest::newRow("nobody listens") << "leftover"
                                        << "Could not join the session bus:";
        QTest::newRow("a socket that never speaks") << "silent"
                                                    << "The session bus does not answer yet";
        QTest::newRow("a stopped daemon") << "stopped"
                                          << "The session bus does not answer yet";
        QTest::newRow("the runtime directory's socket never speaks") << "runtime"
                                                                     << "The session bus does not answer yet";
    }

    void startsWhateverTheBusDoes()
    {
        QFETCH(QString, bus);
        QFETCH(QString, logged);

        const QString path
            = bus == "runtime" ? qEnvironmentVariable("XDG_RUNTIME_DIR") + "/bus" : TestEnvironment::home() + "/bus";
        QLocalServer silent;
        std::unique_ptr<PrivateSessionBus> daemon;
        QString address = bus == "runtime" ? QString() : "unix:path=" + path;
        if (bus == "leftover") {
            QVERIFY(RawSockets::makeLeftover(path));
        } else if (bus == "silent" || bus == "runtime") {
            // Takes every connection, reads nothing and writes nothing.
            QVERIFY(silent.listen(path));
        } else {
            daemon = std::make_unique<PrivateSessionBus>();
            QVERIFY(daemon->isRunning());
            address = daemon->address();
            QVERIFY(daemon->stop());
        }

        ProgramRunner program;
        startWithBus(program, address);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(program.waitForLog(logged));
        // The game controllers started too: SDL reaches for the session bus as well.
        QVERIFY(program.log().contains("Successfully inited input: SDL"));
        stopsOnSigterm(program);
    }

    void stoppedDaemonIsJoinedWhenItRunsAgain()
    {
        PrivateSessionBus daemon;
        QVERIFY(daemon.isRunning());
        QDBusConnection client = daemon.connect("client");
        QDBusConnection service = daemon.connect("screensaver");
        ScreenSaverRecorder screensaver;
        QVERIFY(service.registerObject(ScreenSaverInhibitor::Path, &screensaver, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(ScreenSaverInhibitor::Service));
        QVERIFY(daemon.stop());

        ProgramRunner program;
        startWithBus(program, daemon.address());
        if (QTest::currentTestFailed()) {
            daemon.resume();
            return;
        }
        QVERIFY(program.waitForLog("The session bus does not answer yet"));
        QVERIFY(screensaver.applications.isEmpty());

        QVERIFY(daemon.resume());
        QVERIFY(program.waitForLog("Joined the session bus", 30000));
        QTRY_VERIFY_WITH_TIMEOUT(client.interface()->isServiceRegistered(g_mprisName), 30000);
        // The hold the page asked for while the bus was stopped.
        QTRY_COMPARE_WITH_TIMEOUT(screensaver.applications, QStringList { Names::ReverseDomainIdentifier() }, 30000);

        stopsOnSigterm(program);
        QTRY_VERIFY_WITH_TIMEOUT(!client.interface()->isServiceRegistered(g_mprisName), 30000);
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("screensaver");
    }

    // Last: this process joins its own session bus once, and this is it. A hold asked for while the
    // bus is stopped goes out when it runs again; one released before that never does.
    void screensaverHoldWaitsForTheBus()
    {
        PrivateSessionBus daemon;
        QVERIFY(daemon.isRunning());
        QDBusConnection service = daemon.connect("screensaver");
        ScreenSaverRecorder screensaver;
        QVERIFY(service.registerObject(ScreenSaverInhibitor::Path, &screensaver, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(ScreenSaverInhibitor::Service));
        QVERIFY(daemon.stop());
        daemon.makeSessionBus();

        ScreenSaverInhibitor inhibitor;
        const auto create = [&inhibitor](const QString& name, quint32* id) {
            return inhibitor.createAssertion(
                PowerAssertions::PreventUserIdleDisplaySleep, PowerAssertions::LevelOn, name, id);
        };
        quint32 kept = 0, released = 0;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(create("kept", &kept), int(PowerAssertions::Success));
        QCOMPARE(create("released", &released), int(PowerAssertions::Success));
        // Never waiting for the bus beyond its first moment.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(kept != 0 && released != 0 && kept != released);
        QVERIFY(SessionBus::joining());
        QVERIFY(!SessionBus::connection().isConnected());
        QCOMPARE(inhibitor.releaseAssertion(released), int(PowerAssertions::Success));
        QCOMPARE(inhibitor.releaseAssertion(released), int(PowerAssertions::NotFound));

        QVERIFY(daemon.resume());
        QTRY_VERIFY_WITH_TIMEOUT(SessionBus::connection().isConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(screensaver.applications, QStringList { "kept" }, 30000);
        QVERIFY(!SessionBus::joining());
        QCOMPARE(inhibitor.releaseAssertion(kept), int(PowerAssertions::Success));
        QTRY_COMPARE_WITH_TIMEOUT(screensaver.lifted, QList<uint> { 1 }, 30000);
        QCOMPARE(screensaver.applications, QStringList { "kept" });
        QDBusConnection::disconnectFromBus("screensaver");
    }
};

QTEST_GUILESS_MAIN(TestSessionBusStart)
#include "tst_sessionbusstart.moc"
