// The built program, end to end, against what a served page hands the playback engine besides command
// text: audio devices (through the player and through a free-form line), request headers, free-form lines
// that would end the engine or switch its outputs, and memory sizes. The canaries are shown to sing first:
// the same values, given to libmpv directly, start a program, overwrite a file and add a request line.
#include "localhttpserver.h"
#include "player/mpvqt.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <mpv/client.h>

#include <csignal>

namespace {
// The page does what its query says ("mode"), then plays the clip; it reports what it was answered and
// how the playback ended.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="report.js"></script></head><body>
<script>
var params = new URLSearchParams(location.search);
NativeShell.onReady(function (c) {
  var mode = params.get("mode");
  // Its audio track selected, so that the sound reaches the output.
  var clip = location.origin + "/clip.mkv";
  c.player.finished.connect(function () { report("finished", 1); });
  c.player.error.connect(function (text) { report("error", text); });
  if (mode == "device-page") {
    // A device output, then the device while the clip plays (after the device the program applies at its
    // start): the engine reopens its output for it.
    c.settings.setValue("other", "other_conf", "ao=alsa");
    var asked = false;
    c.player.positionUpdate.connect(function (position) {
      if (asked || position < 800)
        return;
      asked = true;
      c.player.setAudioDevice(params.get("device"));
      report("asked", 1);
    });
    c.player.load(clip, { autoplay: true }, {}, "#1");
  } else if (mode == "device-setting") {
    c.settings.setValue("other", "other_conf", "ao=alsa");
    c.player.load(clip, { autoplay: true }, {}, "#1");
  } else if (mode == "device-line") {
    c.settings.setValue("other", "other_conf", "ao=alsa\naudio-device=" + params.get("device"));
    c.player.load(clip, { autoplay: true }, {}, "#1");
  } else if (mode == "agent") {
    var url = params.get("url");
    c.player.load(url, { autoplay: true }, { headers: { "User-Agent": "Agent/1.0\r\nX-Injected: yes" } }, "", "",
      function (injected) {
        report("injected", injected);
        c.player.load(url, { autoplay: true }, { headers: { "User-Agent": "Agent/2.0" } }, "", "",
          function (clean) { report("clean", clean); });
      });
  } else if (mode == "burst") {
    // Writes sent at once, then a call: its answer comes while the engine has not yet had them, and the
    // clip's load after it finds them applied.
    var sizes = [10, 75, 500, 150];
    var writes = parseInt(params.get("writes"));
    var sent = Date.now();
    for (var i = 0; i < writes; ++i)
      c.settings.setValue("video", "cache", sizes[i % 4]);
    c.player.volume(function () {
      report("answered", Date.now() - sent);
      c.player.load(clip, { autoplay: true }, {}, "#1");
    });
  } else {
    if (params.has("lines"))
      c.settings.setValue("other", "other_conf", params.get("lines"));
    c.player.load(clip, { autoplay: true }, {}, "#1");
  }
});
</script></body></html>
)html";

QString marksDir() { return TestEnvironment::home() + "/marks"; }

const QByteArray Precious = "precious content\n";

// The devices that ALSA's plugin syntax turns into a program and a file write.
QString pipeDevice() { return "alsa/file:FILE=|touch " + marksDir() + "/piped"; }
QString fileDevice() { return "alsa/file:FILE=" + marksDir() + "/victim,FORMAT=raw"; }

// A plain TCP listener that keeps the bytes of every connection and answers nothing.
class RawListener : public QObject {
public:
    RawListener()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int index = requests.size();
                requests << QByteArray();
                connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket, index]() { requests[index] += socket->readAll(); });
            }
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1/media").arg(m_server.serverPort()); }
    // Requests whose header block is complete.
    QList<QByteArray> complete() const
    {
        QList<QByteArray> done;
        for (const QByteArray& request : requests) {
            if (request.contains("\r\n\r\n"))
                done << request;
        }
        return done;
    }
    QList<QByteArray> requests;

private:
    QTcpServer m_server;
};

// A started libmpv with the given audio output, for the canaries.
mpv::qt::Handle canaryEngine(const char* audioOutput)
{
    mpv::qt::Handle handle = mpv::qt::Handle::wrap(mpv_create());
    if (!handle.raw())
        return handle;
    mpv_set_option_string(handle.raw(), "ao", audioOutput);
    mpv_set_option_string(handle.raw(), "vo", "null");
    mpv_set_option_string(handle.raw(), "idle", "yes");
    if (mpv_initialize(handle.raw()) < 0)
        return mpv::qt::Handle();
    return handle;
}

// Plays the file on the engine until it ends.
bool playThrough(mpv_handle* mpv, const QString& file)
{
    const QByteArray name = file.toUtf8();
    const char* command[] = { "loadfile", name.constData(), nullptr };
    if (mpv_command(mpv, command) < 0)
        return false;
    return QTest::qWaitFor(
        [mpv]() {
            for (mpv_event* event = mpv_wait_event(mpv, 0.05); event->event_id != MPV_EVENT_NONE;
                 event = mpv_wait_event(mpv, 0)) {
                if (event->event_id == MPV_EVENT_END_FILE)
                    return true;
            }
            return false;
        },
        60000);
}

QStringList marks()
{
    return QDir(marksDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}
}

class TestPageEngine : public QObject {
    Q_OBJECT

    LocalHttpServer m_server;

    // Starts the program on the page with the query, waits for the page's report name (or an error), and
    // closes the program; the program's log.
    QString runPage(const QUrlQuery& query, const QString& until, const QJsonObject& sections = QJsonObject())
    {
        QUrl page(m_server.url("/page.html"));
        page.setQuery(query);
        if (!ServedPage::configureProgram(page.toString(QUrl::FullyEncoded), sections))
            return QString();
        const int before = m_server.requestsFor("/event").size();
        ProgramRunner program;
        program.start({ "--windowed" });
        const bool reported = QTest::qWaitFor(
            [&]() {
                for (const LocalHttpServer::Request& request : m_server.requestsFor("/event").mid(before)) {
                    if (request.query.startsWith(until + "=") || request.query.startsWith("error="))
                        return true;
                }
                return false;
            },
            120000);
        const QString log = program.log();
        if (!reported || !program.closeMainWindow() || !program.waitForExit())
            return QString();
        return log;
    }

    QStringList reportsSince(int before, const QString& name) const
    {
        QStringList values;
        for (const LocalHttpServer::Request& request : m_server.requestsFor("/event").mid(before)) {
            const QUrlQuery query(request.query);
            if (query.hasQueryItem(name))
                values << query.queryItemValue(name, QUrl::FullyDecoded);
        }
        return values;
    }

private slots:
    void initTestCase() { QVERIFY(ServedPage::serve(m_server, Page, TestMedia::videoWithAudio(2))); }

    void init()
    {
        QDir(marksDir()).removeRecursively();
        QVERIFY(QDir().mkpath(marksDir()));
        QVERIFY(TestFiles::write(marksDir() + "/victim", Precious));
    }

    // Given to libmpv directly, the devices start a program and overwrite the file, and the agent adds a
    // line to the request.
    void canariesSing()
    {
        // The started program reads nothing: the engine's next write to it would end this process.
        signal(SIGPIPE, SIG_IGN);
        for (const QString& device : { pipeDevice(), fileDevice() }) {
            mpv::qt::Handle engine = canaryEngine("alsa");
            QVERIFY(engine.raw());
            QCOMPARE(mpv_set_property_string(engine.raw(), "audio-device", device.toUtf8().constData()), 0);
            QVERIFY(playThrough(engine.raw(), TestMedia::videoWithAudio(2)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marksDir() + "/piped"), 30000);
        QVERIFY(TestFiles::read(marksDir() + "/victim") != Precious);

        RawListener listener;
        mpv::qt::Handle engine = canaryEngine("null");
        QVERIFY(engine.raw());
        QCOMPARE(mpv_set_property_string(engine.raw(), "user-agent", "Agent/1.0\r\nX-Injected: yes"), 0);
        const QByteArray url = listener.url().toUtf8();
        const char* command[] = { "loadfile", url.constData(), nullptr };
        QCOMPARE(mpv_command(engine.raw(), command), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!listener.complete().isEmpty(), 30000);
        QVERIFY2(
            listener.complete().first().contains("\r\nX-Injected: yes\r\n"), listener.complete().first().constData());
    }

    void audioDevicesReachNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("warning");

        const QString fromPage = "Not using audio device \"%1\" asked for by the page";
        const QString fromLine = "Not setting engine option \"audio-device\" from \"other_conf\"";
        QTest::newRow("pipe from the page") << "device-page" << pipeDevice() << fromPage.arg(pipeDevice());
        QTest::newRow("file from the page") << "device-page" << fileDevice() << fromPage.arg(fileDevice());
        QTest::newRow("pipe in a line") << "device-line" << pipeDevice() << fromLine;
        QTest::newRow("file in a line") << "device-line" << fileDevice() << fromLine;
        // As the configuration file holds it: the setting is applied at the start and with the section.
        const QString fromSetting = "Not using audio device \"%1\" because it's not present.";
        QTest::newRow("pipe in the setting") << "device-setting" << pipeDevice() << fromSetting.arg(pipeDevice());
    }

    // No program started, the file untouched; the clip still plays to its end.
    void audioDevicesReachNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, device);
        QFETCH(QString, warning);

        QUrlQuery query;
        query.addQueryItem("mode", mode);
        query.addQueryItem("device", device);
        const int before = m_server.requestsFor("/event").size();
        const QJsonObject sections { { "audio", QJsonObject { { "device", device } } } };
        const QString log = runPage(query, "finished", mode == "device-setting" ? sections : QJsonObject());
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "finished"), QStringList { "1" });
        if (mode == "device-page")
            QCOMPARE(reportsSince(before, "asked"), QStringList { "1" });
        QCOMPARE(marks(), QStringList { "victim" });
        QCOMPARE(TestFiles::read(marksDir() + "/victim"), Precious);
        QVERIFY2(log.contains(warning), qPrintable(warning));
    }

    // The load with a line end in the agent is refused; the next one sends one request line and the agent
    // as its value, with no line added.
    void headerLineEndsAddNoLine()
    {
        RawListener listener;
        QUrlQuery query;
        query.addQueryItem("mode", "agent");
        query.addQueryItem("url", listener.url());
        const int before = m_server.requestsFor("/event").size();
        const QString log = runPage(query, "clean");
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "injected"), QStringList { "false" });
        QCOMPARE(reportsSince(before, "clean"), QStringList { "true" });
        QVERIFY(log.contains("Refusing media from the page (header User-Agent with a control character)"));

        QTRY_VERIFY_WITH_TIMEOUT(!listener.complete().isEmpty(), 30000);
        for (const QByteArray& request : listener.complete()) {
            const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
            int requestLines = 0;
            for (const QByteArray& line : lines) {
                QVERIFY2(!line.toLower().startsWith("x-injected"), request.constData());
                if (line.startsWith("GET "))
                    ++requestLines;
            }
            QCOMPARE(requestLines, 1);
            QVERIFY2(request.contains("\r\nUser-Agent: Agent/2.0\r\n"), request.constData());
        }
    }

    // Lines that would end the engine or switch its outputs are refused and stay refused at the next
    // start, which still plays.
    void linesKeepTheEngineAlive()
    {
        const QString lines = "idle=no\nprofile=encoding\ninclude=" + marksDir() + "/none.conf";
        QUrlQuery first;
        first.addQueryItem("lines", lines);
        int before = m_server.requestsFor("/event").size();
        QString log = runPage(first, "finished");
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "finished"), QStringList { "1" });
        for (const char* name : { "idle", "profile", "include" })
            QVERIFY2(log.contains(QString("Not setting engine option \"%1\" from \"other_conf\"").arg(name)), name);

        // Stored lines are applied at the next start with the engine's start.
        before = m_server.requestsFor("/event").size();
        log = runPage(QUrlQuery(), "finished", QJsonObject { { "other", QJsonObject { { "other_conf", lines } } } });
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "finished"), QStringList { "1" });
        QVERIFY(log.contains("Not setting engine option \"idle\" from \"other_conf\""));
        QVERIFY(!log.contains("Set property: idle="));
        QVERIFY(!log.contains("Set property: profile="));
    }

    // A burst of the page's writes is re-applied to the engine a few times, not once per write, and the
    // engine ends with the last value.
    void burstOfWritesIsReappliedRarely()
    {
        const int writes = 5000;
        QUrlQuery query;
        query.addQueryItem("mode", "burst");
        query.addQueryItem("writes", QString::number(writes));
        const int before = m_server.requestsFor("/event").size();
        const QString log = runPage(query, "finished");
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "finished"), QStringList { "1" });
        const QStringList answered = reportsSince(before, "answered");
        QCOMPARE(answered.size(), 1);
        // Twice for each re-application of the video group.
        const int reapplied = log.count("Parsing other configuration:");
        qInfo("%d writes: free-form lines applied %d times, the next call answered after %s ms", writes, reapplied,
            qPrintable(answered.first()));
        // At most one re-application for each 50 ms that the writes took to arrive and one after them, besides
        // those of the engine's start and the clip's load; each write re-applied would be twice the writes.
        const int arrival = answered.first().toInt();
        QVERIFY2(reapplied < writes && reapplied <= 2 * (arrival / 50 + 1) + 20,
            qPrintable(QString("%1 in %2 ms").arg(reapplied).arg(arrival)));
        const QString lastCache = log.mid(log.lastIndexOf("Set property: demuxer-max-bytes=")).section(' ', 2, 2);
        QCOMPARE(lastCache, QString("demuxer-max-bytes=157286400"));
    }

    // Device outputs are set from lines, the file writer is not; the cache of the file and memory sizes of
    // the lines reach the engine bounded to 1 GiB.
    void outputsAndMemoryBounds()
    {
        QUrlQuery query;
        query.addQueryItem("lines", "demuxer-max-back-bytes=100GiB\nao=pulse\nao=null\nao=pcm\ntitle=last");
        const QJsonObject sections { { "video", QJsonObject { { "cache", 100000 } } } };
        const int before = m_server.requestsFor("/event").size();
        const QString log = runPage(query, "finished", sections);
        QVERIFY(!log.isEmpty());
        QCOMPARE(reportsSince(before, "finished"), QStringList { "1" });

        const QStringList expected { "Set property: demuxer-max-bytes=1073741824 -> 1",
            "Set property: ao=\"pulse\" -> 1", "Set property: ao=\"null\" -> 1",
            "Not setting engine option \"ao\" from \"other_conf\": \"audio output pcm\"",
            "Set property: title=\"last\" -> 1" };
        for (const QString& line : expected)
            QVERIFY2(log.contains(line), qPrintable(line));
        QVERIFY(!log.contains("Set property: ao=\"pcm\""));
        QVERIFY(!log.contains("Set property: demuxer-max-bytes=104857600000"));
    }
};

QTEST_MAIN(TestPageEngine)
#include "tst_pageengine.moc"
