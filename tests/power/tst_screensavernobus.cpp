#include "platform/powerassertions.h"
#include "platform/sessionbus.h"

#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
NativeShell.onReady(function (c) {
  c.power.setScreensaverEnabled(false);
  var request = new XMLHttpRequest();
  request.open("GET", "/event?up=1");
  request.send();
});
</script></body></html>
)html";
}

// Where no session bus is configured, asking Qt for one makes libdbus start dbus-launch, and a request
// to hold off the screensaver can come from the page: nothing may be started for it.
class TestScreensaverNoBus : public QObject {
    Q_OBJECT

    QString m_record;

    bool launcherRan() const { return QFile::exists(m_record); }

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        // What libdbus starts, as it finds it, leaves a mark.
        const QString bin = TestEnvironment::home() + "/bin";
        m_record = TestEnvironment::home() + "/dbus-launch-ran";
        QVERIFY(QDir().mkpath(bin));
        QFile launcher(bin + "/dbus-launch");
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\ntouch '" + QFile::encodeName(m_record) + "'\nexit 1\n");
        launcher.close();
        QVERIFY(launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    }

    void busIsConfiguredByAddressOrSocket()
    {
        QVERIFY(!SessionBus::configured());
        QVERIFY(!SessionBus::connection().isConnected());

        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/bus";
        QFile file(socket);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(SessionBus::configured());
        QVERIFY(QFile::remove(socket));

        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        QVERIFY(SessionBus::configured());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(!SessionBus::configured());
        QVERIFY(!launcherRan());
    }

    void screensaverRequestStartsNothing()
    {
        quint32 id = 0;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(PowerAssertions::CreateWithName(PowerAssertions::PreventUserIdleDisplaySleep,
                         PowerAssertions::LevelOn, QStringLiteral("org.orvelle.test"), &id),
                int(PowerAssertions::Unavailable));
        }
        QVERIFY(!launcherRan());
    }

    // The built program: SDL's joystick start and Qt's accessibility bridge reach for the session bus
    // as well, and nothing may be launched for them either.
    void programStartsNoBus()
    {
        LocalHttpServer server;
        QVERIFY(ServedPage::serve(server, Page, QString()));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html")));
        ProgramRunner program;
        program.start({ "--windowed" });
        QTRY_VERIFY_WITH_TIMEOUT(
            !ServedPage::reports(server, "up").isEmpty() || program.process().state() == QProcess::NotRunning, 60000);
        QCOMPARE(ServedPage::reports(server, "up"), QStringList { "1" });
        QVERIFY(program.log().contains("Successfully inited input: SDL"));
        QVERIFY(program.log().contains("No session bus: the media controls are not published"));
        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!launcherRan());
    }

    // Last: it shows that the mark is real, and it leaves this process with Qt's failed session bus.
    void qtsOwnSessionBusWouldStartTheLauncher()
    {
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(launcherRan(), 30000);
    }
};

QTEST_GUILESS_MAIN(TestScreensaverNoBus)
#include "tst_screensavernobus.moc"
