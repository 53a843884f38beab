// The built program, end to end: a page served from 127.0.0.1 asks the "player" component, over the real
// web channel, to play a clip served by the same server; the page hears the playback signals, and the
// screen shows the clip's picture under the page.
#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace {
// A transparent page with one green square in its upper-left corner. It reports every playback signal
// back to the server and asks for the clip once.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<style>
  html, body { background: transparent; margin: 0; }
  #mark { position: absolute; left: 0; top: 0; width: 120px; height: 120px; background: #00ff00; }
</style>
<!-- Requests may overtake each other: each carries its place in the order of the signals. -->
<script src="report.js" data-numbered></script></head>
<body><div id="mark"></div>
<script>
NativeShell.onReady(function (c) {
  c.player.playing.connect(function () { report("playing", 1); });
  c.player.finished.connect(function () { report("finished", 1); });
  c.player.positionUpdate.connect(function (ms) { report("position", ms); });
  c.player.updateDuration.connect(function (ms) { report("duration", ms); });
  c.player.stateChanged.connect(function (now, before) { report("state", now + "," + before); });
  c.player.load(location.origin + "/clip.mkv", { autoplay: true }, {});
});
</script></body></html>
)html";

bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

bool isGreen(QRgb pixel) { return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60; }

}

class TestPlaybackEndToEnd : public QObject {
    Q_OBJECT
private:
    LocalHttpServer m_server;

    // The values the page reported under name, in the order it sent them.
    QStringList events(const QString& name) const { return ServedPage::reports(m_server, name); }

private slots:
    void pagePlaysAClip()
    {
        const QString clip = TestMedia::solidColour("red", 4);
        QVERIFY(!clip.isEmpty());
        QVERIFY(ServedPage::serve(m_server, Page, clip));
        QVERIFY(ServedPage::configureProgram(m_server.url("/page.html")));

        ProgramRunner program;
        program.start({ "--windowed" });

        QTRY_VERIFY_WITH_TIMEOUT(events("playing").size() == 1, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(events("position").size() >= 5, 30000);

        // While it plays: the page's green square, and the clip's red everywhere else in the window.
        QImage screen;
        QRect mark;
        QPoint video;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                mark = QRect();
                for (int y = 0; y < screen.height(); y += 4) {
                    for (int x = 0; x < screen.width(); x += 4) {
                        if (isGreen(screen.pixel(x, y)))
                            mark |= QRect(x, y, 1, 1);
                    }
                }
                video = mark.bottomRight() + QPoint(200, 150);
                return mark.width() > 100 && screen.rect().contains(video) && isRed(screen.pixel(video));
            }(),
            30000);
        screen.save(TestEnvironment::binaryDir() + "/tst_playbackendtoend-screen.png");

        QTRY_VERIFY_WITH_TIMEOUT(events("finished").size() == 1, 60000);
        // The state change follows the "finished" signal, in a message of its own.
        QTRY_VERIFY_WITH_TIMEOUT(events("state").value(events("state").size() - 1).startsWith("0,"), 30000);

        QStringList positions = events("position");
        for (int i = 1; i < positions.size(); ++i)
            QVERIFY2(positions.at(i).toLongLong() > positions.at(i - 1).toLongLong(), qPrintable(positions.join(" ")));
        QVERIFY(positions.last().toLongLong() >= 3000);
        const QStringList durations = events("duration");
        QVERIFY(!durations.isEmpty());
        QVERIFY2(qAbs(durations.last().toLongLong() - 4000) <= 100, qPrintable(durations.join(" ")));
        // The states reach the page as numbers: Buffering from Finished, Playing from Buffering, ...,
        // Finished again at the end.
        const QStringList states = events("state");
        QVERIFY2(states.value(0) == "5,0" && states.value(1) == "4,5" && states.last().startsWith("0,"),
            qPrintable(states.join(" ")));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestPlaybackEndToEnd)
#include "tst_playbackendtoend.moc"
