// The built program, end to end, with a display layer read from a file that offers 60 Hz and 24 Hz: a
// page plays a film-rate clip in full screen with the refresh-rate switch on; the display goes to 24 Hz
// before loading goes on and back to 60 Hz after the end.
#include "displaytesthelpers.h"
#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QJsonObject>
#include <QTest>

namespace {
// The page answers through GET requests to /event, whose values events() reads back by name. It
// connects to finished before calling load, so the end of the clip cannot go unheard.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
function report(name, value) {
  var request = new XMLHttpRequest();
  request.open("GET", "/event?" + name + "=" + encodeURIComponent(value));
  request.send();
}
NativeShell.onReady(function (c) {
  report("display", typeof c.display === "object" && typeof c.display.switchCommand === "function");
  c.player.finished.connect(function () { report("finished", 1); });
  c.player.load(location.origin + "/clip.mkv", { autoplay: true }, { frameRate: 23.976 });
});
</script></body></html>
)html";

const QByteArray Displays = R"({"main": 1, "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "current": 1,
  "modes": [{"width": 1920, "height": 1080, "refreshRate": 60, "ioModeId": 1},
            {"width": 1920, "height": 1080, "refreshRate": 24, "ioModeId": 2}]}]})";
}

class TestDisplayEndToEnd : public QObject {
    Q_OBJECT
    LocalHttpServer m_server;

    QStringList events(const QString& name) const { return ServedPage::reports(m_server, name); }

private slots:
    void refreshRateFollowsTheVideo()
    {
        const QString clip = TestMedia::solidColour("blue", 2);
        QVERIFY(!clip.isEmpty());
        QVERIFY(ServedPage::serve(m_server, Page, clip));
        // The delay of 0 is the number expected later in the log line "waiting 0 msec after rate
        // switch".
        QVERIFY(ServedPage::configureProgram(m_server.url("/page.html"),
            QJsonObject {
                { "main", QJsonObject { { "fullscreen", true } } },
                { "video", QJsonObject { { "refreshrate.auto_switch", true }, { "refreshrate.delay", 0 } } },
            }));
        const QString displays = TestEnvironment::home() + "/displays.json";
        QVERIFY(TestFiles::write(displays, Displays));

        ProgramRunner program;
        // processEnvironment() returns a copy, so the changed copy has to be set back, and before
        // start(), because a running process keeps the environment it was started with.
        QProcessEnvironment environment = program.process().processEnvironment();
        environment.insert("ORVELLE_DISPLAY_SERVICES", displays);
        program.process().setProcessEnvironment(environment);
        program.start();

        QTRY_VERIFY_WITH_TIMEOUT(events("finished").size() == 1, 120000);
        QCOMPARE(events("display"), QStringList { "true" });
        // The restore comes after the end of playback, so the page's finished report does not
        // prove it has happened. Waiting here keeps the log copied below from being taken too
        // early.
        QVERIFY(program.waitForLog("Restoring VideoMode to \" 1920 x 1080 x 32bpp @60Hz\" on display 0", 30000));

        const QString log = program.log();
        // indexOf gives -1 for a missing text. With found at least 0 and each later offset greater
        // than the one before, the single check proves both presence and order.
        const int found
            = log.indexOf("DisplayManager RefreshMatch : found a suitable mode :  \" 1920 x 1080 x 32bpp @24Hz\"");
        const int switched = log.indexOf("Best video matching mode is  \" 1920 x 1080 x 32bpp @24Hz\" on display 0");
        const int waited = log.indexOf("waiting 0 msec after rate switch before loading");
        const int resumed = log.indexOf("resuming loading");
        const int finished = log.indexOf("Restoring VideoMode to");
        // On failure the five offsets are printed in order, and a -1 shows which message is
        // missing.
        QVERIFY2(found >= 0 && switched > found && waited > switched && resumed > waited && finished > resumed,
            qPrintable(QString("%1 %2 %3 %4 %5").arg(found).arg(switched).arg(waited).arg(resumed).arg(finished)));
        QVERIFY(log.contains("Display services from"));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestDisplayEndToEnd)
#include "tst_displayendtoend.moc"
