// The built program, end to end, on a private bus that serves as its system bus with a stand-in login
// manager: a page it shows from a local server asks over the real web channel what it may offer, asks
// for the actions (and hands one back as a host command) and is told how each went; the stand-in
// records what reached it.
#include "localhttpserver.h"
#include "loginmanagerstandin.h"
#include "privatesessionbus.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"

#include <QJsonObject>
#include <QTest>

namespace {
// Asks again every 100 ms, giving up after 600 answers (about a minute), and then reports whatever
// it last got, so a wrong number shows up as a failed comparison and not as a page that never
// reports. The nested callbacks send each request only once the one before is answered.
// executeActions has no callback here, so a further canRelaunch call goes out after it, and "done"
// is reported when that one is answered.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="report.js" data-numbered></script></head><body>
<script>
// The program asks the login manager as it starts; the page asks until the answer is in.
var expected = Number(new URLSearchParams(location.search).get("expect"));
NativeShell.onReady(function (c) {
  var power = c.power;
  var tries = 0;
  function ask() {
    power.getPowerCapabilities(function (capabilities) {
      if (capabilities !== expected && ++tries < 600) { setTimeout(ask, 100); return; }
      report("capabilities", capabilities);
      power.canPowerOff(function (off) { power.canReboot(function (reboot) {
      power.canSuspend(function (suspend) { power.canRelaunch(function (relaunch) {
        report("offered", [off, reboot, suspend, relaunch].join(","));
        power.PowerOff(function (done) { report("poweroff", done);
        power.Reboot(function (done) { report("reboot", done);
          c.input.executeActions(["host:suspend"]);
          power.canRelaunch(function () { report("done", 1); });
        }); });
      }); }); }); });
    });
  }
  ask();
});
</script></body></html>
)html";
}

class TestPowerEndToEnd : public QObject {
    Q_OBJECT
    PrivateSessionBus m_bus;

private slots:
    void pageAndLoginManager_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("show");
        // A sum of bits: 1 for power off, 2 for reboot, 4 for suspend.
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("offered"); // canPowerOff, canReboot, canSuspend, canRelaunch
        QTest::addColumn<QString>("poweroff");
        QTest::addColumn<QString>("reboot");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("logged");

        // CanReboot answers "challenge", which still counts as allowed, and CanSuspend answers
        // "no", so the sum is 1 + 2 = 3. An offer does not decide the outcome: Reboot is offered
        // yet refused, and Suspend is not offered yet is sent when the host command asks for it.
        QTest::newRow("through the login manager")
            << true << true << 3 << "true,true,false,false"
            << "true"
            << "false" << QStringList { "PowerOff(false)", "Reboot(false)", "Suspend(false)" }
            << QStringList { "Power actions the login manager allows: (\"PowerOff\", \"Reboot\")",
                   "Computer is going to shutdown!", "Computer wouldn't reboot!",
                   "Power request failed: \"Reboot: " + LoginManagerStandIn::RefusalName + ": "
                       + LoginManagerStandIn::RefusalMessage + "\"",
                   "Computer is going to sleep!" };
        // The sum stays 3, as the setting does not change what the login manager allows; it turns
        // off the offers and keeps the actions from being sent.
        QTest::newRow("options hidden") << true << false << 3 << "false,false,false,false"
                                        << "false"
                                        << "false" << QStringList()
                                        << QStringList { "Power actions are turned off", "Computer wouldn't shutdown!",
                                               "Computer wouldn't reboot!", "Computer wouldn't sleep!" };
        // The first logged text leaves its quote open because it is matched as a part of the log,
        // whatever follows it.
        QTest::newRow("no system bus") << false << true << 0 << "false,false,false,false"
                                       << "false"
                                       << "false" << QStringList()
                                       << QStringList { "Login manager: \"the system bus cannot be reached",
                                              "Power request failed: \"not connected to the system bus\"",
                                              "Computer wouldn't shutdown!", "Computer wouldn't sleep!" };
    }

    void pageAndLoginManager()
    {
        QFETCH(bool, bus);
        QFETCH(bool, show);
        QFETCH(int, capabilities);
        QFETCH(QString, offered);
        QFETCH(QString, poweroff);
        QFETCH(QString, reboot);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, logged);

        QVERIFY(m_bus.isRunning());
        LoginManagerStandIn standIn(m_bus.address());
        QVERIFY(standIn.isOnBus());
        // Set before the program starts, since it asks for these answers on starting.
        standIn.setAnswer("CanReboot", "challenge");
        standIn.setAnswer("CanSuspend", "no");
        standIn.setAnswer("Reboot", LoginManagerStandIn::Refused);

        TestEnvironment::resetHome();
        LocalHttpServer server;
        QVERIFY(ServedPage::serve(server, Page, QString()));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html?expect=" + QString::number(capabilities)),
            QJsonObject { { "main", QJsonObject { { "showPowerOptions", show } } } }));

        ProgramRunner program;
        QProcessEnvironment environment = program.process().processEnvironment();
        if (bus)
            environment.insert("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address());
        else
            QCOMPARE(environment.value("DBUS_SYSTEM_BUS_ADDRESS"), TestEnvironment::noSystemBus());
        // processEnvironment() gave a copy, so the change counts only once it is set back, and
        // before the start.
        program.process().setProcessEnvironment(environment);
        program.start({ "--windowed" });

        // Must outlast the minute or so the page may spend asking, plus the program's start.
        QTRY_VERIFY_WITH_TIMEOUT(ServedPage::reports(server, "done").size() == 1, 120000);
        QCOMPARE(ServedPage::reports(server, "capabilities"), QStringList { QString::number(capabilities) });
        QCOMPARE(ServedPage::reports(server, "offered"), QStringList { offered });
        QCOMPARE(ServedPage::reports(server, "poweroff"), QStringList { poweroff });
        QCOMPARE(ServedPage::reports(server, "reboot"), QStringList { reboot });

        QStringList actions;
        for (const QString& call : standIn.calls()) {
            // The number of "Can" queries depends on how often the program refreshes its answers,
            // so only the actions are compared, in their order.
            if (!call.startsWith("Can"))
                actions << call;
        }
        QCOMPARE(actions, calls);
        const QString log = program.log();
        // Looks for each text anywhere in the log, so neither order nor extra lines matter.
        for (const QString& line : logged)
            QVERIFY2(log.contains(line), qPrintable(line + "\n---\n" + log.right(6000)));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
    }
};

// The window belongs to the program started as its own process, so the test itself needs no GUI
// application.
QTEST_GUILESS_MAIN(TestPowerEndToEnd)
#include "tst_powerendtoend.moc"
