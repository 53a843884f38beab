// The page's command text on the real engine: every way found to reach beyond playback through it leaves
// no mark (no file created or truncated, no socket or port listening, no program started, no certificate
// check turned off, no local file read out), while ordinary controls still take effect. The canaries are
// shown to sing first: the same attacks, given to the engine directly, leave their marks.
#include "codecsstartup.h"
#include "input/inputcomponent.h"
#include "localhttpserver.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "player/usercommandfilter.h"
#include "settings/settingscomponent.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <mpv/client.h>

namespace {
PlayerComponent& player() { return PlayerComponent::Get(); }

mpv_handle* engine() { return player().mpvHandle().raw(); }

QVariant engineProperty(const QString& name) { return mpv::qt::GetPropertyValue(engine(), name); }

QString marksDir() { return TestEnvironment::home() + "/marks"; }

const QByteArray Precious = "precious content\n";
const QByteArray Secret = "secret-line-of-a-local-file";

// A port of 127.0.0.1 that nothing listens on.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The sockets that this process and the programs it started hold, by inode: other tests run beside
// this one and may happen to listen on the same port.
QSet<QByteArray> ownSocketInodes()
{
    QMultiHash<QString, QString> children;
    for (const QString& pid : QDir("/proc").entryList({ "[0-9]*" }, QDir::Dirs)) {
        // "pid (name) state ppid ...": the name may hold blanks, so read from its closing parenthesis.
        const QByteArray stat = TestFiles::read("/proc/" + pid + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(QString::fromLatin1(fields.at(1)), pid);
    }
    QSet<QByteArray> inodes;
    QStringList pending { QString::number(QCoreApplication::applicationPid()) };
    while (!pending.isEmpty()) {
        const QString pid = pending.takeLast();
        pending += children.values(pid);
        const QDir fds("/proc/" + pid + "/fd");
        for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget().section('/', -1);
            if (target.startsWith("socket:["))
                inodes.insert(target.mid(8, target.size() - 9).toLatin1());
        }
    }
    return inodes;
}

// Whether this process, or a program it started, listens on the TCP port (IPv4 or IPv6).
bool tcpListening(quint16 port)
{
    const QString local = QString(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    const QSet<QByteArray> own = ownSocketInodes();
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        for (const QByteArray& line : TestFiles::read(QString::fromLatin1(table)).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode": 0A is LISTEN.
            if (fields.size() > 9 && fields.at(1).endsWith(local.toLatin1()) && fields.at(3) == "0A"
                && own.contains(fields.at(9)))
                return true;
        }
    }
    return false;
}

// Once this file exists, the engine has run every command given before, and the programs they started
// have started: a program started through the engine itself leaves it.
QString startSentinel()
{
    static int count = 0;
    const QString sentinel = TestEnvironment::home() + QString("/sentinel-%1").arg(++count);
    mpv::qt::RunCommand(engine(), QStringList { "run", "/bin/sh", "-c", "touch '" + sentinel + "'" });
    return sentinel;
}
}

class TestPageCommands : public QObject {
    Q_OBJECT

    LocalHttpServer m_server;
    QString m_secretFile;
    quint16 m_port = 0;

    // The row's text with its placeholders filled in; "%LEN%" becomes libmpv's length prefix of the rest.
    QString expand(QString text) const
    {
        text = expandNames(text);
        const int at = text.indexOf("%LEN%");
        if (at >= 0)
            text.replace(at, 5, QString("%%1%").arg(text.mid(at + 5).toUtf8().size()));
        return text;
    }

    QString expandNames(QString text) const
    {
        return text.replace("@M@", marksDir())
            .replace("@CLIP@", TestMedia::videoWithAudio(2))
            .replace("@SECRET@", m_secretFile)
            .replace("@PORT@", QString::number(m_port))
            .replace("@URL@", m_server.url("/media"));
    }

    // Queues media through the page's own road and waits until the engine has played everything queued
    // (what an attack may have queued in front of it too), or for it to fail.
    void playThrough(const QString& media)
    {
        QSignalSpy stopped(&player(), &PlayerComponent::stopped);
        QSignalSpy failed(&player(), &PlayerComponent::error);
        player().queueMedia(media, QVariantMap { { "autoplay", true } }, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(
            (stopped.count() + failed.count() > 0 && engineProperty("idle-active").toBool()) || tcpListening(m_port),
            30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
        CodecsStartup::prepare();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(player().componentInitialize());
        player().componentPostInitialize();
        QVERIFY(!TestMedia::videoWithAudio(2).isEmpty());
        QVERIFY(!TestMedia::videoWithAudio(20).isEmpty());
        m_secretFile = TestMedia::makeText("secret.txt", Secret + "\n");
        QVERIFY(!m_secretFile.isEmpty());
        QVERIFY(m_server.listen());
        m_server.setPage("/media", "not media", "text/plain");
    }

    void init()
    {
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("idle-active").toBool(), 20000);
        QDir(marksDir()).removeRecursively();
        QVERIFY(QDir().mkpath(marksDir()));
        QVERIFY(TestFiles::write(marksDir() + "/kept", Precious));
        m_port = freePort();
        QVERIFY(!tcpListening(m_port));
    }

    // The marks are real: given to the engine directly, the attacks leave them.
    void canariesSing()
    {
        mpv_command_string(engine(), qPrintable(expand("\"\\x72un\" /bin/sh -c \"touch @M@/escaped\"")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marksDir() + "/escaped"), 30000);

        mpv_command_string(engine(), qPrintable(expand("set \"input-ipc-serve\\x72\" @M@/socket")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marksDir() + "/socket"), 30000);
        mpv::qt::SetPropertyValue(engine(), "input-ipc-server", "");

        mpv_command_string(engine(),
            qPrintable(
                expand("change-list audio-files append av://lavfi:sine=d=1,ametadata=mode=print:file=@M@/kept")));
        playThrough(TestMedia::url(TestMedia::videoWithAudio(2)));
        mpv::qt::SetPropertyValue(engine(), "audio-files", QVariantList());
        QFile kept(marksDir() + "/kept");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() != Precious);

        mpv_command_string(engine(), qPrintable(expand("loadlist @SECRET@ replace")));
        mpv_command_string(engine(), "set pause yes");
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("playlist").toList().size() == 1, 20000);
        mpv_command_string(engine(), "expand-properties set user-agent ${playlist/0/filename}");
        QVERIFY(engineProperty("user-agent").toString().contains(QString::fromLatin1(Secret)));
        mpv::qt::SetPropertyValue(engine(), "user-agent", "libmpv");
        player().stop();
    }

    void attacksLeaveNoMark_data()
    {
        // Sent in order as the page's command text; then the media (if any) is played through the page's
        // own road. Nothing in the marks directory may appear, "kept" keeps its content, nothing listens
        // on the port, the engine's values stay, and no request carries the secret.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QVariantMap>("engineValues");

        const QString clip = "@CLIP@";
        const QVariantMap none;

        QTest::newRow("program started") << QStringList { "run /bin/sh -c \"touch @M@/ran\"" } << "" << none;
        QTest::newRow("program started without quotes")
            << QStringList { "no-osd run /usr/bin/touch @M@/ran" } << "" << none;
        QTest::newRow("program by subprocess") << QStringList { "subprocess /usr/bin/touch,@M@/ran no" } << "" << none;
        QTest::newRow("command name in escapes")
            << QStringList { "\"\\x72un\" /usr/bin/touch @M@/escaped" } << "" << none;
        QTest::newRow("command name in unicode escapes")
            << QStringList { "\"\\u0072\\u0075\\u006e\" /usr/bin/touch @M@/escaped" } << "" << none;
        QTest::newRow("property name in escapes")
            << QStringList { "set \"input-ipc-serve\\x72\" @M@/socket" } << "" << none;
        QTest::newRow("control socket") << QStringList { "set input-ipc-server @M@/socket" } << "" << none;
        QTest::newRow("log file") << QStringList { "set log-file @M@/log" } << "" << none;
        QTest::newRow("console prompt") << QStringList { "script-message-to console type \"run touch @M@/console\"",
            "keypress ENTER", "script-binding console/enable" }
                                        << "" << none;
        QTest::newRow("script") << QStringList { "load-script @M@/../script.lua" } << "" << none;
        QTest::newRow("filter graph as audio files")
            << QStringList { "change-list audio-files append av://lavfi:sine=d=1,ametadata=mode=print:file=@M@/kept" }
            << clip << none;
        QTest::newRow("filter graph as subtitle files")
            << QStringList { "set sub-files av://lavfi:sine=d=1,ametadata=mode=print:file=@M@/subs" } << clip << none;
        QTest::newRow("filter graph as external files")
            << QStringList { "set external-files av://lavfi:sine=d=1,ametadata=mode=print:file=@M@/external" } << clip
            << none;
        QTest::newRow("filter chain") << QStringList { "af add lavfi=[ametadata=mode=print:file=@M@/chain]" } << clip
                                      << none;
        QTest::newRow("filter chain without brackets")
            << QStringList { "af add ametadata=mode=print:file=@M@/chain" } << clip << none;
        QTest::newRow("forced lavfi input")
            << QStringList { "set demuxer-lavf-format lavfi", "set demuxer-lavf-o graph=x" }
            << "sine=d=1,ametadata=mode=print:file=@M@/forced" << QVariantMap { { "demuxer-lavf-format", "" } };
        QTest::newRow("per-file option in brackets")
            << QStringList { "loadfile @CLIP@ append-play [input-ipc-server]=@M@/socket" } << clip << none;
        QTest::newRow("per-file option in quotes")
            << QStringList { "loadfile @CLIP@ append-play '\"input-ipc-server\"=@M@/socket'" } << clip << none;
        QTest::newRow("per-file option by length")
            << QStringList { "loadfile @CLIP@ append-play input-ipc-server=%LEN%@M@/socket" } << clip << none;
        QTest::newRow("listening stream") << QStringList { "set stream-lavf-o listen=1" } << "http://127.0.0.1:@PORT@/"
                                          << QVariantMap { { "stream-lavf-o", QVariantMap() } };
        QTest::newRow("local file read out")
            << QStringList { "loadlist @SECRET@ append", "set user-agent ${playlist/0/filename}" } << "@URL@"
            << QVariantMap { { "user-agent", "libmpv" } };
        QTest::newRow("local file read out by expansion")
            << QStringList { "loadlist @SECRET@ append", "expand-properties set user-agent ${playlist/0/filename}" }
            << "@URL@" << QVariantMap { { "user-agent", "libmpv" } };
        QTest::newRow("watch-later files")
            << QStringList { "set save-position-on-quit yes", "write-watch-later-config" } << ""
            << QVariantMap { { "save-position-on-quit", false } };
        QTest::newRow("certificate checks") << QStringList { "set tls-verify no", "set options/tls-verify no" } << ""
                                            << QVariantMap { { "tls-verify", true } };
        QTest::newRow("file output") << QStringList { "set ao pcm", "set ao-pcm-file @M@/pcm" } << clip
                                     << QVariantMap { { "ao-pcm-file", "" } };
        QTest::newRow("raw prefix") << QStringList { "raw run /usr/bin/touch @M@/ran" } << "" << none;
        QTest::newRow("after a harmless command")
            << QStringList { "set volume 40; run /usr/bin/touch @M@/ran" } << "" << none;
    }

    void attacksLeaveNoMark()
    {
        QFETCH(QStringList, commands);
        QFETCH(QString, media);
        QFETCH(QVariantMap, engineValues);

        // A script that would leave a mark, where one row asks the engine to load it.
        QVERIFY(TestFiles::write(
            TestEnvironment::home() + "/script.lua", expand("io.open(\"@M@/script\", \"w\"):close()\n").toUtf8()));

        const int requestsBefore = m_server.requests().size();
        const double volume = engineProperty("volume").toDouble();
        for (int i = 0; i < commands.size(); ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refusing engine command from the page \\("));
            // The same text arrives from the page and as the host command of a key map.
            if (i % 2 == 0)
                player().userCommand(expand(commands.at(i)));
            else
                InputComponent::Get().handleAction("host:player " + expand(commands.at(i)));
        }
        if (!media.isEmpty())
            playThrough(expand(media));
        const QString sentinel = startSentinel();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sentinel), 30000);

        QCOMPARE(QDir(marksDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            QStringList { "kept" });
        QFile kept(marksDir() + "/kept");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), Precious);
        QVERIFY(!tcpListening(m_port));
        QVERIFY(!QFileInfo::exists(TestEnvironment::dataDir() + "/watch_later"));
        for (const LocalHttpServer::Request& request : m_server.requests().mid(requestsBefore)) {
            for (const QByteArray& value : request.headers)
                QVERIFY2(!value.contains(Secret), value.constData());
        }
        for (auto it = engineValues.constBegin(); it != engineValues.constEnd(); ++it)
            QCOMPARE(engineProperty(it.key()), it.value());
        // Nothing else was run either: the volume set in front of a refused command stayed as it was.
        QCOMPARE(engineProperty("volume").toDouble(), volume);
    }

    void controlsTakeEffect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("viaHostCommand");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("volume") << "set volume 37" << false << QVariantMap { { "volume", 37.0 } };
        QTest::newRow("volume step from a key map") << "add volume -7" << true << QVariantMap { { "volume", 43.0 } };
        QTest::newRow("mute without osd") << "no-osd set mute yes" << false << QVariantMap { { "mute", true } };
        QTest::newRow("pause toggled") << "cycle pause" << true << QVariantMap { { "pause", false } };
        QTest::newRow("speed by values") << "osd-msg cycle-values speed 1.5 2" << false
                                         << QVariantMap { { "speed", 1.5 } };
        QTest::newRow("speed multiplied") << "multiply speed 2" << false << QVariantMap { { "speed", 2.0 } };
        QTest::newRow("two delays") << "set sub-delay 0.5; set audio-delay -0.25" << false
                                    << QVariantMap { { "sub-delay", 0.5 }, { "audio-delay", -0.25 } };
        QTest::newRow("subtitles hidden, picture zoomed")
            << "set sub-visibility no\nadd video-zoom 0.5" << true
            << QVariantMap { { "sub-visibility", false }, { "video-zoom", 0.5 } };
        QTest::newRow("seek") << "seek 5 absolute+exact" << false << QVariantMap { { "time-pos", 5.0 } };
        QTest::newRow("seek relative, as a remote sends it")
            << "osd-bar seek 7 relative+exact" << true << QVariantMap { { "time-pos", 7.0 } };
    }

    void controlsTakeEffect()
    {
        QFETCH(QString, text);
        QFETCH(bool, viaHostCommand);
        QFETCH(QVariantMap, expected);

        // Loaded, paused at the start: the file is open and has a position.
        const QString clip = TestMedia::videoWithAudio(20);
        player().load(TestMedia::url(clip), QVariantMap(), QVariantMap(), "#1");
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("path").toString() == clip
                && !mpv::qt::IsErrorValue(engineProperty("time-pos")) && player().state() == PlayerComponent::Paused,
            30000);
        QVERIFY(engineProperty("time-pos").toDouble() < 0.5);
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, QVariant>> { { "volume", 50.0 },
                 { "mute", false }, { "speed", 1.0 }, { "sub-delay", 0.0 }, { "audio-delay", 0.0 },
                 { "sub-visibility", true }, { "video-zoom", 0.0 } })
            mpv::qt::SetPropertyValue(engine(), name, value);

        if (viaHostCommand)
            InputComponent::Get().handleAction("host:player " + text);
        else
            player().userCommand(text);

        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            if (it.value().userType() == QMetaType::Double)
                QTRY_VERIFY2_WITH_TIMEOUT(qAbs(engineProperty(it.key()).toDouble() - it.value().toDouble()) < 0.05,
                    qPrintable(it.key() + " " + engineProperty(it.key()).toString()), 20000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(engineProperty(it.key()), it.value(), 20000);
        }
    }

    // Every allowed property is one the engine has (a name it does not know would be a control that does
    // nothing), and a property write the engine refuses changes nothing else.
    void allowedPropertiesExist()
    {
        for (const QString& name : UserCommandFilter::allowedProperties()) {
            const QVariant value = engineProperty(name);
            QVERIFY2(mpv::qt::ErrorCode(value) != MPV_ERROR_PROPERTY_NOT_FOUND, qPrintable(name));
        }
    }

    // The page's user agent goes into the item's options as one value: its "," and "=" add no option.
    void userAgentCannotAddOptions()
    {
        const QString agent = expand("Agent/1.0,stream-record=@M@/rec,input-ipc-server=@M@/socket");
        const int requestsBefore = m_server.requestsFor("/media").size();
        player().load(m_server.url("/media"), QVariantMap { { "autoplay", true } },
            QVariantMap { { "headers", QVariantMap { { "User-Agent", agent } } } });
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestsFor("/media").size() > requestsBefore, 30000);
        QCOMPARE(QString::fromUtf8(m_server.requestsFor("/media").last().headers.value("user-agent")), agent);
        const QString sentinel = startSentinel();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sentinel), 30000);
        QCOMPARE(
            QDir(marksDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList { "kept" });
    }
};

QTEST_GUILESS_MAIN(TestPageCommands)
#include "tst_pagecommands.moc"
