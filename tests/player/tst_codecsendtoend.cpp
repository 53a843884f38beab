// The built program, end to end: a page asks the "player" component over the real web channel for its
// decoders and codec drivers and plays a clip; the device id made at the first start is the one of the
// second start.
#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="report.js"></script></head><body>
<script>
NativeShell.onReady(function (c) {
  c.player.playing.connect(function () { report("playing", 1); });
  c.player.installedDecoderCodecs(function (names) {
    report("decoders", JSON.stringify(names));
    c.player.installedCodecDrivers(function (drivers) {
      var h264 = drivers.filter(function (d) { return d.driver === "h264"; });
      report("drivers", JSON.stringify({ count: drivers.length, first: drivers[0], last: drivers[drivers.length - 1],
                                         h264: h264 }));
      c.player.load(location.origin + "/clip.mkv", { autoplay: true }, {});
    });
  });
});
</script></body></html>
)html";

}

class TestCodecsEndToEnd : public QObject {
    Q_OBJECT
private:
    LocalHttpServer m_server;

    // The last value the page reported under name.
    QString event(const QString& name) const
    {
        // With no report yet the index is -1, for which value() gives a null string. The JSON
        // parsed from it is then empty, so the caller's checks fail instead of reading out of
        // range.
        const QStringList values = ServedPage::reports(m_server, name);
        return values.value(values.size() - 1);
    }

    int count(const QString& name) const { return ServedPage::reports(m_server, name).size(); }

    // One start of the program, until the page's clip plays; then the window is closed.
    void runOnce()
    {
        // Taken before the start because earlier reports stay in the log: the second run must see
        // the count rise, not merely be above zero.
        const int played = count("playing");
        ProgramRunner program;
        program.start({ "--windowed" });
        QTRY_VERIFY_WITH_TIMEOUT(count("playing") > played, 120000);
        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        const QString clip = TestMedia::videoWithAudio(20);
        QVERIFY(!clip.isEmpty());
        QVERIFY(ServedPage::serve(m_server, Page, clip));
        QVERIFY(ServedPage::configureProgram(m_server.url("/page.html")));
    }

    void pageListsCodecsAndPlays()
    {
        runOnce();

        const QJsonArray decoders = QJsonDocument::fromJson(event("decoders").toUtf8()).array();
        QVERIFY(decoders.contains("h264"));
        QVERIFY(decoders.contains("aac"));
        QVERIFY(decoders.contains("pcm"));
        // Raw PCM has to appear under the general name, not under the engine's name for one sample
        // format.
        QVERIFY(!decoders.contains("pcm_s16le"));

        const QJsonObject drivers = QJsonDocument::fromJson(event("drivers").toUtf8()).object();
        QVERIFY2(drivers.value("count").toInt() > 20, qPrintable(event("drivers")));
        const QJsonObject first = drivers.value("first").toObject();
        // The fallback of -1 keeps a missing type from passing as 0. Together with the check of
        // the last entry, this shows that both types are in the list, with type 0 at its head and
        // type 1 at its end.
        QCOMPARE(first.value("type").toInt(-1), 0);
        QVERIFY(!first.value("driver").toString().isEmpty());
        QCOMPARE(first.value("present").toBool(), true);
        QCOMPARE(first.value("external").toBool(), false);
        QCOMPARE(drivers.value("last").toObject().value("type").toInt(-1), 1);
        const QJsonArray h264 = drivers.value("h264").toArray();
        QCOMPARE(h264.size(), 1);
        QCOMPARE(h264.at(0).toObject().value("format").toString(), QString("h264"));
    }

    void deviceIdPersists()
    {
        const QString idFile = TestEnvironment::dataDir() + "/Codecs/.device-id";
        const QByteArray first = TestFiles::read(idFile);
        // Without the length check, two empty reads would compare equal below and pass.
        QCOMPARE(first.size(), 36);
        runOnce();
        QCOMPARE(TestFiles::read(idFile), first);
    }
};

QTEST_MAIN(TestCodecsEndToEnd)
#include "tst_codecsendtoend.moc"
