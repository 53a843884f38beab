// The built program, end to end, on the test's own X server, whose one output the test gives 1920 x 1080
// modes at 23.976, 24, 50 and 59.94 Hz: a page plays a film-rate clip in full screen with the refresh-rate
// switch on. The server's mode, as the test reads it from the server, is the 23.976 Hz one before loading
// goes on, the engine is given that rate and the audio delay of its band, and after the end the server
// shows its first mode again; the "switch" host command sets the 50 Hz mode.
#include "localhttpserver.h"
#include "programrunner.h"
#include "randrfixture.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

namespace {
// The page plays the clip, then carries out each step the test hands it at "/step", once.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="report.js"></script></head><body>
<script>
NativeShell.onReady(function (c) {
  report("display", typeof c.display === "object" && typeof c.display.switchCommand === "function");
  var done = "";
  var asked = 0;
  function nextStep() {
    var request = new XMLHttpRequest();
    // A query of its own each time, so that no answer comes from the cache.
    request.open("GET", "/step?n=" + ++asked);
    request.onloadend = function () {
      var step = request.status === 200 ? request.responseText : "";
      if (step !== done) {
        done = step;
        if (step === "stop")
          c.player.stop();
        else if (step === "switch")
          c.input.executeActions(["host:switch 50hz"]);
        report("step", step);
      }
      setTimeout(nextStep, 100);
    };
    request.send();
  }
  nextStep();
  c.player.playing.connect(function () { report("playing", 1); });
  c.player.load(location.origin + "/clip.mkv", { autoplay: true }, { frameRate: 23.976 });
});
</script></body></html>
)html";

// What earlier versions took from a file that the environment named: a layer that would never touch the
// server. The program reads no such file.
const QByteArray LayerFile = R"({"main": 1, "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "current": 1,
  "modes": [{"width": 1920, "height": 1080, "refreshRate": 60, "ioModeId": 1},
            {"width": 1920, "height": 1080, "refreshRate": 23.976, "ioModeId": 2}]}]})";
}

class TestDisplayEndToEnd : public QObject {
    Q_OBJECT
    LocalHttpServer m_server;

    QStringList events(const QString& name) const { return ServedPage::reports(m_server, name); }

private slots:
    void refreshRateFollowsTheVideo()
    {
        RandrFixture fixture;
        QVERIFY(fixture.isValid());
        const QVector<quint32> modes = fixture.addFullHdRates();
        QCOMPARE(modes.size(), 4);
        const quint32 film = modes.at(0);
        const quint32 pal = modes.at(2);

        const QString clip = TestMedia::solidColour("blue", 60);
        QVERIFY(!clip.isEmpty());
        QVERIFY(ServedPage::serve(m_server, Page, clip));
        QString step;
        quint32 modeWhenPlaying = 0;
        m_server.setHandler([&](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            if (request.path == "/step") {
                reply.contentType = "text/plain";
                reply.body = step.toUtf8();
            } else if (request.path == "/event") {
                reply.status = 204;
                // The server's mode at the moment the page hears that playback began.
                if (QUrlQuery(request.query).hasQueryItem("playing"))
                    modeWhenPlaying = fixture.currentMode();
            } else {
                reply.status = 0;
            }
            return reply;
        });
        QVERIFY(ServedPage::configureProgram(m_server.url("/page.html"),
            QJsonObject {
                { "main", QJsonObject { { "fullscreen", true } } },
                { "video",
                    QJsonObject { { "refreshrate.auto_switch", true }, { "refreshrate.delay", 0 },
                        { "audio_delay.normal", 0 }, { "audio_delay.24hz", 345 } } },
            }));
        const QString layerFile = TestEnvironment::home() + "/displays.json";
        QVERIFY(TestFiles::write(layerFile, LayerFile));

        ProgramRunner program;
        QProcessEnvironment environment = program.process().processEnvironment();
        environment.insert("ORVELLE_DISPLAY_SERVICES", layerFile);
        program.process().setProcessEnvironment(environment);
        program.start();

        QTRY_VERIFY_WITH_TIMEOUT(events("playing").size() == 1, 120000);
        QCOMPARE(events("display"), QStringList { "true" });
        QCOMPARE(modeWhenPlaying, film);
        QCOMPARE(fixture.currentMode(), film);

        // Switched before loading went on, and the engine told the new rate and the delay of its band.
        const QString log = program.log();
        QVERIFY(log.contains("Display modes through the X server's RandR 1."));
        const int found
            = log.indexOf("DisplayManager RefreshMatch : found a suitable mode :  \" 1920 x 1080 x 32bpp @23.976Hz\"");
        const int switched
            = log.indexOf("Best video matching mode is  \" 1920 x 1080 x 32bpp @23.976Hz\" on display 0");
        const int rate = log.indexOf("Set property: override-display-fps=23.976000 -> 1", switched);
        const int delay = log.indexOf("Set property: audio-delay=0.345000 -> 1", switched);
        const int waited = log.indexOf("waiting 0 msec after rate switch before loading");
        const int resumed = log.indexOf("resuming loading");
        QVERIFY2(found >= 0 && switched > found && rate > switched && delay > switched && waited > switched
                && resumed > waited && resumed > rate && resumed > delay,
            qPrintable(
                QString("%1 %2 %3 %4 %5 %6").arg(found).arg(switched).arg(rate).arg(delay).arg(waited).arg(resumed)));
        // At the display's first rate the engine had the delay of the normal band.
        QVERIFY(log.indexOf("Set property: audio-delay=0.000000 -> 1") < switched);

        // The page's steps need this event loop running: no blocking waits from here on.
        step = "stop";
        QTRY_VERIFY_WITH_TIMEOUT(
            program.log().contains("Restoring VideoMode to \" 1920 x 1080 x 32bpp @60Hz\" on display 0"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.currentMode(), fixture.firstMode(), 30000);

        step = "switch";
        QTRY_COMPARE_WITH_TIMEOUT(fixture.currentMode(), pal, 60000);
        QVERIFY(program.log().contains("Found mode to switch to: \" 1920 x 1080 x 32bpp @50Hz\""));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestDisplayEndToEnd)
#include "tst_displayendtoend.moc"
