// The debug overlay's text about the playing file, from the real engine playing generated clips: its
// structure, the values the engine gives and those it cannot, long values cut and tokens masked, the
// audio formats on both sides of the output, passthrough included.
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"

#include "codecsstartup.h"
#include "localhttpserver.h"
#include "messagerecorder.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

namespace {
PlayerComponent& player() { return PlayerComponent::Get(); }

mpv_handle* engine() { return player().mpvHandle().raw(); }

QVariant engineProperty(const QString& name) { return mpv::qt::GetPropertyValue(engine(), name); }

const QVariantMap paused { { "autoplay", false } };

// The lines of the text, without the line end of the last one.
QStringList lines(const QString& text)
{
    QStringList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// The line that begins with prefix, in the section that begins with heading.
QString line(const QString& text, const QString& heading, const QString& prefix)
{
    const QStringList all = lines(text);
    int i = int(all.indexOf(heading));
    if (i < 0)
        return QString("<no heading %1>").arg(heading);
    for (++i; i < all.size() && !all.at(i).isEmpty(); ++i) {
        if (all.at(i).startsWith(prefix))
            return all.at(i);
    }
    return QString("<no line %1>").arg(prefix);
}

// Serves one file over HTTP, but only its first fifth, and then holds the connection open: playback
// soon runs out of data and waits for the cache.
class StallingServer : public QObject {
public:
    explicit StallingServer(const QByteArray& body)
        : m_body(body)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    m_request.clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: "
                        + QByteArray::number(m_body.size()) + "\r\n\r\n");
                    socket->write(m_body.left(m_body.size() / 5));
                });
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
};

// A 5.1 clip in the given audio codec, no video.
QString surroundClip(const QString& codec)
{
    return TestMedia::make("surround-" + codec + ".mka",
        { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "6", "-c:a", codec });
}
}

class TestPlayerDebugInfo : public QObject {
    Q_OBJECT

    // Loads the file paused, the first audio stream selected, and waits until the engine has opened
    // its streams (and its audio output, when there is audio).
    bool loadPaused(const QString& url, bool audio = true)
    {
        player().load(url, paused, QVariantMap(), "#1");
        const QString path = QUrl(url).isLocalFile() ? QUrl(url).toLocalFile() : url;
        return QTest::qWaitFor(
            [audio, path] {
                return player().state() == PlayerComponent::Paused && engineProperty("path").toString() == path
                    && !mpv::qt::IsErrorValue(engineProperty("time-pos")) && !engineProperty("seeking").toBool()
                    && (!audio || !mpv::qt::IsErrorValue(engineProperty("current-ao")));
            },
            30000);
    }

    // Every line of text against its pattern: fixed text, or a regular expression after "~".
    void compareLines(const QString& text, const QStringList& expected)
    {
        const QStringList actual = lines(text);
        QVERIFY2(text.endsWith('\n'), qPrintable(text));
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QString& pattern = expected.at(i);
            if (pattern.startsWith('~')) {
                const QRegularExpression re(QRegularExpression::anchoredPattern(pattern.mid(1)));
                QVERIFY2(re.match(actual.at(i)).hasMatch(),
                    qPrintable(QString("line %1: \"%2\" against %3").arg(i + 1).arg(actual.at(i), pattern)));
            } else {
                QCOMPARE(actual.at(i), pattern);
            }
        }
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
        CodecsStartup::prepare();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(player().componentInitialize());
        player().componentPostInitialize();
        QVERIFY(engine());

        QVERIFY(!TestMedia::videoWithAudio(20).isEmpty());
        QVERIFY(!TestMedia::audioOnly().isEmpty());
        QVERIFY(!surroundClip("ac3").isEmpty());
        QVERIFY(!surroundClip("aac").isEmpty());
        QVERIFY(!TestMedia::solidColour("green", 20).isEmpty());
    }

    void init()
    {
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("idle-active").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);
    }

    void cleanupTestCase() { MessageRecorder::uninstall(); }

    // Nothing loaded: no text at all, rather than a page of "-".
    void idleEngine()
    {
        QCOMPARE(player().videoInformation(), QString());
        QVERIFY(engineProperty("idle-active").toBool());
    }

    void pausedVideo()
    {
        const QString path = TestMedia::videoWithAudio(20);
        QVERIFY(loadPaused(TestMedia::url(path)));
        const int mark = MessageRecorder::mark();
        const QString text = player().videoInformation();
        compareLines(text,
            {
                "File:",
                "URL: " + path,
                "Container: mkv",
                "Native seeking: yes",
                "",
                "Video:",
                "~Codec: h264 \\(.+\\)",
                "Size: 320x180",
                "FPS (container): 25.000",
                "~FPS \\(filters\\): .+",
                "Aspect: 1.778",
                "~Bitrate: .+",
                // The display's refresh rate as a plain number.
                "~Display FPS: \\S+ \\(\\d+(\\.\\d+)?\\)",
                "~Hardware Decoding: \\S+ \\(\\S+\\)",
                "",
                "Audio:",
                "~Codec: aac \\(.+\\)",
                "~Bitrate: .+",
                "Channels: stereo -> stereo",
                "Output driver: null",
                "",
                "Performance:",
                "~A/V: .+",
                "Dropped frames: 0",
                // No display synchronisation on the null output: none of its four lines.
                "Display Sync: no",
                "",
                "Cache:",
                "~Seconds: \\d+\\.\\d+",
                // The engine no longer has this property.
                "Extra readahead: -",
                "~Buffering: \\d+",
                "~Speed: .+/s",
                "",
                "Misc:",
                "Time: 00:00:00 / 00:00:20 (0%)",
                // Paused, so the core idles too.
                "State: paused waiting ",
            });
        // Read by its current name: the older one logs a deprecation at every read. The engine's log
        // arrives with its events; a line printed after the reads marks where they end.
        mpv::qt::RunCommand(engine(), QVariantList { "print-text", "debug text read" });
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "debug text read"), 30000);
        QVERIFY2(
            !MessageRecorder::contains(mark, "drop-frame-count"), qPrintable(MessageRecorder::since(mark).join('\n')));
    }

    void playingVideoState()
    {
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), { { "autoplay", true } }, QVariantMap(), "#1");
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Playing, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(player().videoInformation().endsWith("\nState: playing \n"), 30000);
    }

    // Waiting for the cache while playing, and then paused by the user as well: the words in order.
    void waitingForTheCache()
    {
        QFile clip(TestMedia::videoWithAudio(20));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        StallingServer server(clip.readAll());
        QVERIFY(server.listen());

        player().load(server.url("/stalls.mkv"), { { "autoplay", true } }, QVariantMap(), "#1");
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("paused-for-cache").toBool(), 60000);
        QVERIFY(player().videoInformation().endsWith("\nState: buffering waiting \n"));

        player().pause();
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("pause").toBool(), 30000);
        QVERIFY(engineProperty("paused-for-cache").toBool());
        QVERIFY(engineProperty("core-idle").toBool());
        const QString text = player().videoInformation();
        QVERIFY2(text.endsWith("\nState: paused buffering waiting \n"), qPrintable(text));
        player().stop();
    }

    // The null output simulating a display, which the engine then synchronises to (the rate of the
    // display under the window, when it can be read, overrides the output's own).
    void displaySync()
    {
        const QVariant syncBefore = SettingsComponent::Get().value("video", "sync_mode");
        const QVariant fpsBefore = engineProperty("vo-null-fps");
        SettingsComponent::Get().setValue("video", "sync_mode", "display-resample");
        mpv::qt::SetPropertyValue(engine(), "vo-null-fps", 50.0);
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), { { "autoplay", true } }, QVariantMap(), "#1");
        const bool synchronised = QTest::qWaitFor([] { return engineProperty("display-sync-active").toBool(); }, 30000);
        const QString text = player().videoInformation();
        const double displayFps = engineProperty("display-fps").toDouble();
        SettingsComponent::Get().setValue("video", "sync_mode", syncBefore);
        mpv::qt::SetPropertyValue(engine(), "vo-null-fps", fpsBefore);
        QVERIFY(synchronised);

        QVERIFY(displayFps > 0);
        QCOMPARE(line(text, "Video:", "Display FPS: ").section(' ', 0, 2),
            QString("Display FPS: %1").arg(displayFps, 0, 'f', 3));
        const QStringList all = lines(text);
        const int sync = int(all.indexOf(QRegularExpression("^Display Sync: .*")));
        QVERIFY2(sync > 0 && sync + 5 < all.size(), qPrintable(text));
        const QStringList expected {
            "Display Sync: yes \\(ratio \\d+\\.\\d+\\)",
            "Mistimed frames: \\d+/\\d+",
            "Measured FPS: (\\d+\\.\\d+|-) \\((\\d+\\.\\d+|-)\\)",
            "V\\. speed corr\\.: \\S+%",
            "A\\. speed corr\\.: \\S+%",
            "",
            "Cache:",
        };
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected.at(i)))
                         .match(all.at(sync + i))
                         .hasMatch(),
                qPrintable(all.at(sync + i)));
    }

    void audioOnly()
    {
        QVERIFY(loadPaused(TestMedia::url(TestMedia::audioOnly())));
        const QString text = player().videoInformation();
        compareLines(text,
            {
                "File:",
                "~URL: .+/sine-880\\.mka",
                "Container: mkv",
                "Native seeking: yes",
                "",
                "Video:",
                "Codec: -",
                "Size: -x-",
                "FPS (container): -",
                "FPS (filters): -",
                "Aspect: -",
                "Bitrate: -",
                "~Display FPS: - \\(\\d+(\\.\\d+)?\\)",
                "~Hardware Decoding: \\S+ \\(-\\)",
                "",
                "Audio:",
                "~Codec: flac \\(.+\\)",
                "~Bitrate: .+",
                "Channels: mono -> mono",
                "Output driver: null",
                "",
                "Performance:",
                "A/V: -",
                "~Dropped frames: .+",
                "Display Sync: no",
                "",
                "Cache:",
                "~Seconds: \\d+\\.\\d+",
                "Extra readahead: -",
                "~Buffering: \\d+",
                "~Speed: .+/s",
                "",
                "Misc:",
                "Time: 00:00:00 / 00:00:02 (0%)",
                "State: paused waiting ",
            });
    }

    void audioFormats_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QVariantMap>("engineOptions");
        QTest::addColumn<QString>("expected");

        const QString ac3 = TestMedia::url(surroundClip("ac3"));
        const QString aac = TestMedia::url(surroundClip("aac"));
        QTest::newRow("same on both sides") << aac << QVariantMap() << "5.1 -> 5.1";
        QTest::newRow("mixed down") << aac << QVariantMap { { "audio-channels", "stereo" } } << "5.1 -> stereo";
        // A layout without a common name of its own shows its name and, after it, the layout itself.
        QTest::newRow("channels swapped")
            << aac << QVariantMap { { "audio-channels", "fr-fl" } } << "5.1 -> stereo (fr-fl)";
        QTest::newRow("passthrough") << ac3 << QVariantMap { { "audio-spdif", "ac3" } }
                                     << "passthrough (ac3) -> passthrough (ac3)";
        QTest::newRow("passthrough of another codec")
            << aac << QVariantMap { { "audio-spdif", "ac3" } } << "5.1 -> 5.1";
        // The decoder names the surround layout of its own.
        QTest::newRow("decoded") << ac3 << QVariantMap() << "5.1(side) -> 5.1(side)";
        QTest::newRow("no audio") << TestMedia::url(TestMedia::solidColour("green", 20)) << QVariantMap() << "- -> -";
    }

    // The formats as the engine reports them, set on the engine itself.
    void audioFormats()
    {
        QFETCH(QString, clip);
        QFETCH(QVariantMap, engineOptions);
        QFETCH(QString, expected);

        QVariantMap before;
        for (auto it = engineOptions.cbegin(); it != engineOptions.cend(); ++it) {
            before.insert(it.key(), engineProperty(it.key()));
            mpv::qt::SetPropertyValue(engine(), it.key(), it.value());
            QCOMPARE(engineProperty(it.key()), it.value());
        }
        const bool audio = !expected.startsWith('-');
        const bool loaded = loadPaused(clip, audio);
        const QString text = player().videoInformation();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            mpv::qt::SetPropertyValue(engine(), it.key(), it.value());
        QVERIFY(loaded);
        QCOMPARE(line(text, "Audio:", "Channels: "), "Channels: " + expected);
    }

    // A long address is cut to 400 characters, and the access token in it is masked.
    void longUrl()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        QFile clip(TestMedia::videoWithAudio(20));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        server.setPage("/video/clip.mkv", clip.readAll(), "video/x-matroska");

        const QString token = "c2VjcmV0LXRva2Vu";
        QString url = server.url("/video/clip.mkv") + "?X-Fennimark-Token=" + token + "&padding=";
        url += QString(450 - url.size(), 'p');
        QCOMPARE(url.size(), 450);

        QVERIFY(loadPaused(url));
        const QString shown = line(player().videoInformation(), "File:", "URL: ");
        QString expected = url.left(400);
        expected.replace(token, QString(token.size(), 'x'));
        QCOMPARE(shown, "URL: " + expected + "...");
        QVERIFY(!shown.contains(token));
    }
};

QTEST_GUILESS_MAIN(TestPlayerDebugInfo)
#include "tst_playerdebuginfo.moc"
