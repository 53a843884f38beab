// The built program, end to end: a page served from 127.0.0.1 writes audio, video, subtitle and free-form
// settings over the real web channel and plays a clip; the engine's own log, at the program's debug level,
// shows each option set, and the free-form line that would have written a file is refused.
#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// The page sets the settings, then asks for the clip; the channel delivers the calls in this order.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
function report(name) {
  var request = new XMLHttpRequest();
  request.open("GET", "/event?" + name + "=1");
  request.send();
}
NativeShell.onReady(function (c) {
  c.settings.setValue("audio", "channels", "5.1,2.0");
  c.settings.setValue("video", "cache", 150);
  c.settings.setValue("video", "aspect", "force_4_3");
  c.settings.setValue("subtitles", "size", 24);
  c.settings.setValue("subtitles", "placement", "left,bottom");
  c.settings.setValue("subtitles", "background_color", "#000000");
  c.settings.setValue("subtitles", "background_transparency", "80");
  var lines = ["volume-max=150", "log-file=@CANARY@", '"sub-delay"="0.5"'];
  c.settings.setValue("other", "other_conf", lines.join(String.fromCharCode(13, 10)));
  c.player.playing.connect(function () { report("playing"); });
  c.player.finished.connect(function () { report("finished"); });
  c.player.load(location.origin + "/clip.mkv", { autoplay: true }, {});
});
</script></body></html>
)html";

}

class TestOptionsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void pageSettingsReachTheEngine()
    {
        const QString clip = TestMedia::videoWithAudio(2);
        QVERIFY(!clip.isEmpty());
        const QString canary = TestEnvironment::home() + "/canary.log";

        LocalHttpServer server;
        QVERIFY(ServedPage::serve(server, QByteArray(Page).replace("@CANARY@", canary.toUtf8()), clip));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html")));

        ProgramRunner program;
        program.start({ "--windowed" });
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/event").isEmpty(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (const LocalHttpServer::Request& request : server.requestsFor("/event")) {
                    if (request.query == "finished=1")
                        return true;
                }
                return false;
            }(),
            60000);

        const QString log = program.log();
        const QStringList expected { "Set property: audio-channels=\"5.1,2.0\" -> 1",
            "Set property: demuxer-max-bytes=157286400 -> 1", "Set property: video-aspect-override=\"4:3\" -> 1",
            "Set property: sub-scale=0.750000 -> 1", "Set property: sub-align-x=\"left\" -> 1",
            "Set property: sub-pos=100 -> 1", "Set property: sub-back-color=\"#80000000\" -> 1",
            "Set property: volume-max=\"150\" -> 1", "Set property: sub-delay=\"0.5\" -> 1",
            "Not setting engine option \"log-file\" from \"other_conf\":" };
        for (const QString& line : expected)
            QVERIFY2(log.contains(line), qPrintable(line));
        QVERIFY(!log.contains("Set property: log-file"));
        QVERIFY(!QFileInfo::exists(canary));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestOptionsEndToEnd)
#include "tst_optionsendtoend.moc"
