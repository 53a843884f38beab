/*
 * Runs the shared PlayerComponent with a real mpv engine on test clips, with null audio and video
 * outputs, and checks both the signals it emits and the properties the engine then shows. The
 * engine's configuration is written before the player is initialized, and before each test the
 * player is stopped and awaited until idle, since all tests use the same instance. StateRecorder
 * turns signals into an ordered list of words, a message handler keeps the log, and PageChannel
 * plays the page's part on a web channel. Playback runs asynchronously, so tests wait with a
 * timeout for a signal or property before they compare.
 */
#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "player/usercommandfilter.h"
#include "settings/settingscomponent.h"
#include "shared/paths.h"
#include "codecsstartup.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <QSignalSpy>
#include <QTest>

#include <mpv/client.h>

#include <memory>

namespace {
// Qt calls the message handler on whichever thread logs, so each access to g_messages takes this
// lock.
QMutex g_messagesLock;
QStringList g_messages;
// Filled by initTestCase() with the handler that was installed before; captureMessage() passes
// messages on to it.
QtMessageHandler g_previousHandler = nullptr;

// Keeps every message for the tests to look at; only warnings and worse reach QtTest (which fails on
// unexpected ones where asked to), so the engine's verbose log does not drown the output. With
// ORVELLE_TEST_VERBOSE set, everything is shown.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The inner block ends the lock before the message is passed on. The mutex is not
        // recursive, so a message logged by the previous handler on the same thread would
        // otherwise deadlock.
        QMutexLocker locker(&g_messagesLock);
        g_messages << message;
    }
    // Read once, at the first message; setting the variable later in the run has no effect.
    static const bool verbose = qEnvironmentVariableIsSet("ORVELLE_TEST_VERBOSE");
    if (verbose || (type != QtDebugMsg && type != QtInfoMsg))
        g_previousHandler(type, context, message);
}

// Compares whole messages, not parts of them, so callers must give the exact text. The count lets
// a test tell one occurrence from a repetition.
int countMessages(const QString& text)
{
    QMutexLocker locker(&g_messagesLock);
    return int(std::count(g_messages.cbegin(), g_messages.cend(), text));
}

void clearMessages()
{
    QMutexLocker locker(&g_messagesLock);
    g_messages.clear();
}

// The player's state signals as one ordered list of words.
class StateRecorder : public QObject {
public:
    // The recorder is the context object of each connection, so the connections end with it. That
    // matters because tests keep it on the stack while the player lives on. Create it before the
    // call under test, or early signals are missed.
    explicit StateRecorder(PlayerComponent& player)
    {
        connect(&player, &PlayerComponent::playing, this, [this]() { events << "playing"; });
        connect(&player, &PlayerComponent::paused, this, [this]() { events << "paused"; });
        // A percentage of zero is written without decimals, so the expected lists can say
        // "buffering(0)".
        connect(&player, &PlayerComponent::buffering, this,
            [this](float percent) { events << QString("buffering(%1)").arg(percent); });
        connect(&player, &PlayerComponent::finished, this, [this]() { events << "finished"; });
        connect(&player, &PlayerComponent::canceled, this, [this]() { events << "canceled"; });
        connect(&player, &PlayerComponent::error, this, [this](const QString& msg) { events << "error(" + msg + ")"; });
        connect(&player, &PlayerComponent::stopped, this, [this]() { events << "stopped"; });
        // Both states are written as numbers, new one first: going from Buffering to Playing gives
        // "state(4,5)".
        connect(&player, &PlayerComponent::stateChanged, this,
            [this](PlayerComponent::State now, PlayerComponent::State before) {
                events << QString("state(%1,%2)").arg(int(now)).arg(int(before));
            });
        // Video activity, window visibility, positions and durations go to lists of their own. In
        // the events list they would fall between the state signals at varying places, and no
        // exact sequence could be compared.
        connect(&player, &PlayerComponent::videoPlaybackActive, this, [this](bool active) { videoActive << active; });
        connect(&player, &PlayerComponent::windowVisible, this, [this](bool visible) { windowVisible << visible; });
        connect(
            &player, &PlayerComponent::positionUpdate, this, [this](qulonglong position) { positions << position; });
        connect(&player, &PlayerComponent::updateDuration, this, [this](qlonglong duration) { durations << duration; });
    }

    // Builds the same text as the stateChanged handler above; the two formats, and the one in
    // endings(), must change together.
    QString state(PlayerComponent::State now, PlayerComponent::State before) const
    {
        return QString("state(%1,%2)").arg(int(now)).arg(int(before));
    }

    QStringList events;
    QList<bool> videoActive;
    QList<bool> windowVisible;
    QList<qulonglong> positions;
    QList<qlonglong> durations;
};

PlayerComponent& player() { return PlayerComponent::Get(); }

// Asks the engine itself instead of the player's own getters, so a test can check that a setting
// arrived there. A property that cannot be read comes back as an error value, which
// mpv::qt::IsErrorValue recognizes.
QVariant engineProperty(const char* name)
{
    return mpv::qt::GetPropertyValue(player().mpvHandle().raw(), QString::fromLatin1(name));
}

// Without this option a file is loaded paused; several tests depend on that by passing an empty
// map instead.
const QVariantMap autoplay { { "autoplay", true } };

// The channel's side of a page: what the channel sends is kept.
class CapturingTransport : public QWebChannelAbstractTransport {
public:
    void sendMessage(const QJsonObject& message) override { messages << message; }
    // Acts as if the page had sent the message. Passing this transport along tells the channel
    // where the answer goes.
    void receive(const QJsonObject& message) { emit messageReceived(message, this); }
    QList<QJsonObject> messages;
};

// The player on a channel of its own, with the page's side of it, which has asked for the objects as
// qwebchannel.js does.
struct PageChannel {
    PageChannel()
    {
        // The player must be registered before the request goes out, so that the answer describes
        // it. Type 3 is the web channel's initialization request.
        channel.registerObject("player", &PlayerComponent::Get());
        channel.connectTo(&page);
        page.receive(QJsonObject { { "type", 3 }, { "id", 1 } });
    }
    // The player's members of that kind ("methods", "signals") by name, with their indices; empty when the
    // channel did not describe the player.
    QHash<QString, int> members(const char* kind)
    {
        // Reads the first message the page got, which is the answer to the constructor's request.
        // Call it before clearing page.messages, or it waits in vain or reads some other message.
        QHash<QString, int> indices;
        if (!QTest::qWaitFor([this]() { return !page.messages.isEmpty(); }, 5000))
            return indices;
        const QJsonArray list
            = page.messages.first().value("data").toObject().value("player").toObject().value(kind).toArray();
        // Each entry is a pair of name and index. If a name is listed more than once, the last
        // index replaces the earlier ones.
        for (const QJsonValue& entry : list)
            indices.insert(entry.toArray().at(0).toString(), entry.toArray().at(1).toInt());
        return indices;
    }
    QWebChannel channel;
    CapturingTransport page;
};

// The signals must be exactly one of the expected sequences.
void compareEvents(const QStringList& actual, const QList<QStringList>& expected)
{
    // On a mismatch the message shows the actual sequence and each allowed one. QVERIFY2 returns
    // from this helper only: the test is marked as failed, but the calling function goes on.
    QStringList alternatives;
    for (const QStringList& sequence : expected)
        alternatives << sequence.join(" ");
    QVERIFY2(expected.contains(actual),
        qPrintable("\n   got      " + actual.join(" ") + "\n   expected " + alternatives.join("\n   or       ")));
}

// Before a file ends, the engine may report its core idle in a drain of its own: the state then passes
// through Buffering on its way out.
QList<QStringList> endings(PlayerComponent::State from, PlayerComponent::State to, const QStringList& stateSignals)
{
    // From Playing to Finished with "finished" and "stopped", the alternatives are "finished
    // stopped state(0,4)" and "state(5,4) buffering(0) finished stopped state(0,5)". The end
    // signals come before the state change, whereas Buffering announces its state first and its
    // percentage after. If from is already Buffering, the first alternative is the one that
    // applies.
    auto state = [](PlayerComponent::State now, PlayerComponent::State before) {
        return QString("state(%1,%2)").arg(int(now)).arg(int(before));
    };
    return { stateSignals + QStringList { state(to, from) },
        QStringList { state(PlayerComponent::Buffering, from), "buffering(0)" } + stateSignals
            + QStringList { state(to, PlayerComponent::Buffering) } };
}
}

class TestPlayerComponent : public QObject {
    Q_OBJECT
    // The switch back of the display mode starts by re-reading the display list, which the display
    // component announces.
    std::unique_ptr<QSignalSpy> m_displayReadings;

private slots:
    void initTestCase()
    {
        // Installed first, so that messages from the setup below are captured too.
        g_previousHandler = qInstallMessageHandler(captureMessage);
        m_displayReadings
            = std::make_unique<QSignalSpy>(&DisplayComponent::Get(), &DisplayComponent::refreshRateChanged);
        // Silent, windowless playback, set the way a user would: in the engine's own configuration file.
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));

        CodecsStartup::prepare();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(player().componentInitialize());
        player().componentPostInitialize();
        QVERIFY(player().mpvHandle().raw());

        // The 2-second clip is for tests that run to the end, the 20-second clip for those that
        // need playback to last. Asking for the media here makes a missing clip fail the setup,
        // and QtTest then skips the tests.
        QVERIFY(!TestMedia::videoWithAudio(2).isEmpty());
        QVERIFY(!TestMedia::videoWithAudio(20).isEmpty());
        QVERIFY(!TestMedia::audioOnly().isEmpty());
        QVERIFY(!TestMedia::subtitles().isEmpty());
    }

    // Every test starts with nothing playing.
    void init()
    {
        // The engine going idle and the player's state following it are separate events, so both
        // are awaited. The comparison with Paused relies on the enum's order, in which the states
        // outside playback come before it.
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("idle-active").toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);
        // Cleared only after the waits, so that messages and display readings from the previous
        // test's ending are not counted in the next one.
        clearMessages();
        m_displayReadings->clear();
    }

    void engineOptions()
    {
        // Certificates are checked unless "ignoreSSLErrors" is on.
        QCOMPARE(engineProperty("tls-verify"), QVariant(true));
        // The engine must not hand addresses to its youtube-dl hook.
        QCOMPARE(engineProperty("ytdl"), QVariant(false));
        QCOMPARE(engineProperty("config-dir").toString(), Paths::dataDir());
        QCOMPARE(engineProperty("audio-client-name").toString(), QCoreApplication::applicationName());

        // None of the engine's own scripts runs: no console whose prompt runs any command, no statistics or
        // automatic profiles, so a message to them has nobody to go to.
        for (const char* option : { "load-osd-console", "load-stats-overlay", "load-auto-profiles" })
            QVERIFY2(!engineProperty(option).toBool(), option);
        for (const char* script : { "console", "stats", "auto_profiles" }) {
            // The engine answers script-message-to with an error when no client has the given
            // name, so an error value here shows that the script is not running.
            const QVariant result = mpv::qt::RunCommand(
                player().mpvHandle().raw(), QStringList { "script-message-to", script, "type", "x" });
            QVERIFY2(mpv::qt::IsErrorValue(result), script);
        }
    }

    void refusedLoadKeepsPlaying()
    {
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), autoplay, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("playing"), 30000);
        recorder.events.clear();

        // Has to be announced before the call that logs it. QtTest also fails the test if the
        // announced message does not come, so this checks the warning as well.
        QTest::ignoreMessage(QtWarningMsg, "Refusing media from the page (protocol av): \"av://lavfi:sine\"");
        QVERIFY(!player().load("av://lavfi:sine", autoplay, QVariantMap { { "frameRate", 50.0 } }));
        QCOMPARE(engineProperty("playlist").toList().size(), 1);
        // The position is in whole seconds, so the wait lasts until the next second is reached. A
        // rising position shows that the first clip really goes on, beyond the mere absence of
        // stop signals.
        const qlonglong position = player().getPosition();
        QTRY_VERIFY_WITH_TIMEOUT(player().getPosition() > position, 20000);
        QVERIFY(!recorder.events.contains("canceled"));
        QVERIFY(!recorder.events.contains("stopped"));
    }

    void playsToTheEnd()
    {
        StateRecorder recorder(player());
        // Depends on how the test before ended, so the first expected state change is built from
        // it instead of assuming Finished.
        const PlayerComponent::State before = player().state();
        QVERIFY(player().load(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap()));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("stopped"), 30000);

        // With Finished before, this reads "state(5,0) buffering(0) playing state(4,5)". The
        // ending is appended in each of its allowed forms, and the whole run must match one of
        // them exactly.
        const QStringList start { recorder.state(PlayerComponent::Buffering, before), "buffering(0)", "playing",
            recorder.state(PlayerComponent::Playing, PlayerComponent::Buffering) };
        QList<QStringList> expected;
        for (const QStringList& end :
            endings(PlayerComponent::Playing, PlayerComponent::Finished, { "finished", "stopped" }))
            expected << start + end;
        compareEvents(recorder.events, expected);
        QCOMPARE(player().state(), PlayerComponent::Finished);

        // The video output was up while playing, and video playback was active only then.
        QVERIFY(recorder.windowVisible.contains(true));
        QCOMPARE(recorder.videoActive, QList<bool>({ true, false }));

        // Milliseconds, reported for the whole clip.
        QVERIFY(!recorder.durations.isEmpty());
        QVERIFY2(qAbs(recorder.durations.last() - 2000) <= 100, qPrintable(QString::number(recorder.durations.last())));

        // Rising positions, each more than 15 ms after the one before.
        QVERIFY(recorder.positions.size() >= 10);
        for (int i = 1; i < recorder.positions.size(); ++i) {
            // The positions are unsigned, so the check adds 15 to the earlier one instead of
            // subtracting. With a subtraction, a position that fell back would wrap round to a
            // huge number and pass.
            QVERIFY2(recorder.positions.at(i) >= recorder.positions.at(i - 1) + 15,
                qPrintable(QString("%1 after %2").arg(recorder.positions.at(i)).arg(recorder.positions.at(i - 1))));
        }
        // Leaves half a second of room below the clip's 2000 ms, since the last report need not
        // fall on the very end.
        QVERIFY(recorder.positions.last() >= 1500);

        // The display is switched back once the engine is idle after a natural end.
        QTRY_COMPARE_WITH_TIMEOUT(m_displayReadings->count(), 1, 10000);
    }

    void stopInTheMiddle()
    {
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), autoplay, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("playing"), 30000);
        // On a loaded machine the engine may already be buffering again by the time the test looks.
        const PlayerComponent::State from = player().state();
        QVERIFY(from == PlayerComponent::Playing || from == PlayerComponent::Buffering);
        // Drops the start sequence, so that only what follows the stop is compared. No events are
        // processed between reading the state above and the stop below, so the expected ending
        // starts from the right state.
        recorder.events.clear();

        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("stopped"), 30000);
        compareEvents(recorder.events, endings(from, PlayerComponent::Canceled, { "canceled", "stopped" }));
        QCOMPARE(recorder.videoActive.last(), false);
    }

    void missingFile()
    {
        StateRecorder recorder(player());
        const PlayerComponent::State before = player().state();
        player().load(TestMedia::url(TestEnvironment::home() + "/no-such-clip.mkv"), autoplay, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.filter("error(").isEmpty(), 30000);

        // The text is taken from the engine's library, so the test does not depend on its wording.
        const QString error = QString("error(%1)").arg(QString::fromUtf8(mpv_error_string(MPV_ERROR_LOADING_FAILED)));
        // Start and end of the file may fall into one drain of the event queue: then only the end is seen.
        const QStringList direct { error, recorder.state(PlayerComponent::Error, before) };
        // Neither sequence contains "stopped" or "canceled": a file that fails to load reports its
        // error and the state change only.
        const QStringList throughBuffering { recorder.state(PlayerComponent::Buffering, before), "buffering(0)", error,
            recorder.state(PlayerComponent::Error, PlayerComponent::Buffering) };
        QVERIFY2(
            recorder.events == direct || recorder.events == throughBuffering, qPrintable(recorder.events.join(" ")));
        QCOMPARE(player().state(), PlayerComponent::Error);
    }

    void pauseAndPlay()
    {
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), autoplay, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("playing"), 30000);
        // For an empty list the index is -1, and value() then returns false where last() would
        // assert. The wait thus also covers the time before the first report.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.videoActive.value(recorder.videoActive.size() - 1), true, 10000);
        // A loaded machine may still be buffering right after the start.
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Playing, 10000);
        recorder.events.clear();
        recorder.videoActive.clear();

        player().pause();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("paused"), 10000);
        player().play();
        // Two signals and two state changes are due, so the wait is for four entries; waiting for
        // "playing" alone would not cover the state change after it.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() >= 4, 10000);
        // What follows the resumption (buffering on a slow machine) is not this case's concern.
        compareEvents(recorder.events.mid(0, 4),
            { { "paused", recorder.state(PlayerComponent::Paused, PlayerComponent::Playing), "playing",
                recorder.state(PlayerComponent::Playing, PlayerComponent::Paused) } });
        QCOMPARE(recorder.videoActive, QList<bool>({ false, true }));
    }

    void seekAndPosition()
    {
        StateRecorder recorder(player());
        // Without autoplay the clip stays paused at its first frame, so the position changes only
        // through the seek. "#1" picks the first audio track.
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), QVariantMap(), QVariantMap(), "#1");
        QTRY_VERIFY_WITH_TIMEOUT(recorder.windowVisible.contains(true), 30000);
        QCOMPARE(player().state(), PlayerComponent::Paused);
        QVERIFY(!recorder.events.contains("playing"));

        player().seekTo(12800);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.positions.isEmpty() && recorder.positions.last() >= 12700, 10000);
        // The window of 100 ms to either side allows for frame boundaries. Any position in it,
        // such as 12800 ms, gives 12 from getPosition(): the seconds are cut off, not rounded to
        // 13.
        QVERIFY(recorder.positions.last() <= 12900);
        // Whole seconds here, milliseconds in the signals.
        QCOMPARE(player().getPosition(), 12);
        QCOMPARE(player().getDuration(), 20);
    }

    void queueAndClear()
    {
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), QVariantMap(), QVariantMap(), "#1");
        // The autoplay option belongs to the queued item. It must not start that item or end the
        // pause of the current one.
        player().queueMedia(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap(), "#1");
        // Compared without waiting, so both calls must have reached the engine's playlist by the
        // time they return.
        QCOMPARE(engineProperty("playlist").toList().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.windowVisible.contains(true), 30000);
        // The queued item waits for the one that plays.
        QCOMPARE(engineProperty("playlist-pos"), QVariant(qlonglong(0)));
        // Removes the queued item but keeps the current one loaded and paused.
        player().clearQueue();
        QCOMPARE(engineProperty("playlist").toList().size(), 1);
        QCOMPARE(player().state(), PlayerComponent::Paused);
    }

    void simpleControls()
    {
        player().setVolume(37);
        QCOMPARE(player().volume(), 37);
        player().setMuted(true);
        QVERIFY(player().muted());
        player().setMuted(false);
        // The rate is given in thousandths, so 1250 becomes a speed of 1.25. That value, like the
        // 0.25 below, is exact in binary, which allows a plain comparison.
        player().setPlaybackRate(1250);
        QCOMPARE(engineProperty("speed"), QVariant(1.25));
        player().setPlaybackRate(1000);
        // Milliseconds in, seconds in the engine: -250 becomes -0.25. The delay and the rate are
        // set back afterwards, because later tests use the same engine.
        player().setSubtitleDelay(-250);
        QCOMPARE(engineProperty("sub-delay"), QVariant(-0.25));
        player().setSubtitleDelay(0);
        // Nothing loaded: unreadable values read as 0.
        QCOMPARE(player().getPosition(), 0);
        QCOMPARE(player().getDuration(), 0);
    }

    // The page's calls are answered over the channel with values of their kinds: a boolean, a number, a
    // list of texts (the window's video-only mode is shown with a window in tst_videorenderer and
    // tst_sandrelwindow).
    void answersReachThePage()
    {
        PageChannel channel;
        CapturingTransport& page = channel.page;
        // The channel addresses methods by index, so the names are looked up first. This must
        // happen before the messages are cleared below.
        const QHash<QString, int> methods = channel.members("methods");
        for (const char* name : { "checkCodecSupport", "volume", "installedDecoderCodecs" })
            QVERIFY2(methods.contains(name), name);

        // Differs from the volumes set in other tests, so the answer 41 can only reflect this
        // call.
        player().setVolume(41);
        // Removes the description of the objects, so that the three messages awaited below are the
        // three answers.
        page.messages.clear();
        // Type 6 is the channel's method call. The id comes back with the answer and ties it to
        // its call.
        auto call = [&page, &methods](int id, const char* method, const QJsonArray& args) {
            page.receive(QJsonObject { { "type", 6 }, { "object", "player" }, { "method", methods.value(method) },
                { "args", args }, { "id", id } });
        };
        call(2, "checkCodecSupport", QJsonArray { "vc1" });
        call(3, "volume", QJsonArray());
        call(4, "installedDecoderCodecs", QJsonArray());
        QTRY_COMPARE(page.messages.size(), 3);
        // Sorted by id, so the test does not depend on the order in which the answers arrive.
        QHash<int, QJsonValue> answers;
        for (const QJsonObject& message : qAsConst(page.messages))
            answers.insert(message.value("id").toInt(), message.value("data"));
        QCOMPARE(answers.value(2), QJsonValue(true));
        QCOMPARE(answers.value(3), QJsonValue(41));
        // The engine's decoders as the server names them: the PCM layouts as one "pcm".
        const QJsonArray codecs = answers.value(4).toArray();
        QVERIFY(codecs.contains(QJsonValue("h264")));
        // Counts instead of merely looking for the name: several PCM decoders must be merged into
        // a single entry, without duplicates.
        QCOMPARE(std::count(codecs.begin(), codecs.end(), QJsonValue("pcm")), 1);
        QVERIFY(!codecs.contains(QJsonValue("pcm_s16le")));
    }

    void stateReachesThePageAsNumbers()
    {
        // As qwebchannel.js does: ask for the objects, then connect to the signal.
        PageChannel channel;
        CapturingTransport& page = channel.page;
        // The fallback is -1 because 0 is a valid index and could not signal a missing one.
        const int signalIndex = channel.members("signals").value("stateChanged", -1);
        QVERIFY(signalIndex >= 0);
        // Type 7 connects the page to a signal; the channel forwards a signal only to pages that
        // have asked for it.
        page.receive(QJsonObject { { "type", 7 }, { "object", "player" }, { "signal", signalIndex } });

        page.messages.clear();
        // Emitted by hand, so no clip is needed. The player's actual state does not change.
        emit player().stateChanged(PlayerComponent::Playing, PlayerComponent::Buffering);
        QTRY_VERIFY(!page.messages.isEmpty());
        // Pages see these raw numbers, so renumbering the State enum changes what they receive.
        QCOMPARE(page.messages.last().value("args").toArray(), QJsonArray({ 4, 5 }));
    }

    void videoRectangle()
    {
        QSignalSpy changed(&player(), &PlayerComponent::onVideoRecangleChanged);
        // Set twice with the same values: the second call must not announce a change. The later
        // call with -1 differs again and brings the count to 2.
        player().setVideoRectangle(10, 20, 300, 200);
        player().setVideoRectangle(10, 20, 300, 200);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(player().videoRectangle(), QRect(10, 20, 300, 200));
        player().setVideoRectangle(-1, -1, -1, -1);
        QCOMPARE(changed.count(), 2);
    }

    void perFileOptions_data()
    {
        // The expected map holds just the options a row wants checked. An invalid QVariant there
        // means that the option must not be set for this file.
        QTest::addColumn<QVariantMap>("options");
        QTest::addColumn<QVariantMap>("metadata");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("defaults") << QVariantMap() << QVariantMap()
                                  << QVariantMap { { "start", "none" }, { "pause", true },
                                         { "user-agent", QVariant() } };
        // 1500 ms must reach the engine as "+1.5", with the fraction kept. Media of type music has
        // its video track turned off.
        QTest::newRow("start with a fraction, music, user agent")
            << QVariantMap { { "startMilliseconds", 1500.0 } }
            << QVariantMap { { "type", "music" }, { "headers", QVariantMap { { "User-Agent", "OrvelleTest/1.0" } } } }
            << QVariantMap { { "start", "+1.5" }, { "vid", false }, { "user-agent", "OrvelleTest/1.0" } };
        // A start of 0 gives "none", the same as no start at all, and an empty user agent counts
        // as not given.
        QTest::newRow("autoplay, empty user agent")
            << QVariantMap { { "autoplay", true }, { "startMilliseconds", 0.0 } }
            << QVariantMap { { "type", "movie" }, { "headers", QVariantMap { { "User-Agent", "" } } } }
            << QVariantMap { { "start", "none" }, { "pause", false }, { "vid", "auto" }, { "user-agent", QVariant() } };
        QTest::newRow("negative start plays from the beginning")
            << QVariantMap { { "startMilliseconds", -3000.0 } } << QVariantMap() << QVariantMap { { "start", "none" } };
    }

    void perFileOptions()
    {
        QFETCH(QVariantMap, options);
        QFETCH(QVariantMap, metadata);
        QFETCH(QVariantMap, expected);

        QSignalSpy meta(&player(), &PlayerComponent::onMetaData);
        // The descriptive data sits one level down, under its own key. Only that inner map is
        // expected in the onMetaData signal, without the type and the headers.
        metadata.insert("metadata", QVariantMap { { "title", "Clip" } });
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), options, metadata, "#1");
        // Rows with autoplay end up Playing and the others Paused; either state shows that the
        // file is loaded and its options are in force.
        QTRY_VERIFY_WITH_TIMEOUT(
            player().state() == PlayerComponent::Paused || player().state() == PlayerComponent::Playing, 30000);

        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QVariant actual = engineProperty(qPrintable("file-local-options/" + it.key()));
            // An option not set for this file may read as an error or as the global value,
            // depending on the engine, so both are accepted.
            if (it.value().isValid())
                QCOMPARE(actual, it.value());
            else // not a per-file option of this file
                QVERIFY2(mpv::qt::IsErrorValue(actual) || actual == engineProperty(qPrintable("options/" + it.key())),
                    qPrintable(it.key() + " " + actual.toString()));
        }
        // The decoders chosen for the clip's streams once its tracks are known, for this file only.
        QTRY_COMPARE_WITH_TIMEOUT(engineProperty("file-local-options/vd"), QVariant("h264,aac"), 30000);
        QCOMPARE(meta.count(), 1);
        QCOMPARE(meta.at(0).at(0).toMap(), (QVariantMap { { "title", "Clip" } }));
    }

    void streamSelection_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("aid");
        QTest::addColumn<QString>("sid");
        QTest::addColumn<int>("tracks");

        const QString audioUrl = TestMedia::url(TestMedia::audioOnly());
        const QString subtitleUrl = TestMedia::url(TestMedia::subtitles());
        const QString missing = TestMedia::url(TestEnvironment::home() + "/missing.mka");
        // An empty audio choice turns audio off instead of picking a default. The 2 tracks are the
        // clip's own video and audio.
        QTest::newRow("none") << ""
                              << ""
                              << "false"
                              << "false" << 2;
        // The clip has no subtitles of its own, so asking for subtitle track 1 leaves subtitles
        // off.
        QTest::newRow("track ids") << "#1"
                                   << "#1"
                                   << "1"
                                   << "false" << 2;
        // The engine numbers tracks per type: the clip's own audio is 1, so the added file becomes
        // audio track 2 and the total rises to 3.
        QTest::newRow("external audio") << "#," + audioUrl << ""
                                        << "2"
                                        << "false" << 3;
        // If the external file cannot be loaded, the clip's own audio plays instead of silence.
        QTest::newRow("missing external audio") << "#," + missing << ""
                                                << "1"
                                                << "false" << 2;
        // Text without the leading "#" is no track choice: audio falls back to the first track,
        // subtitles stay off.
        QTest::newRow("bare word") << "eng"
                                   << "eng"
                                   << "1"
                                   << "false" << 2;
        // The added file is the first subtitle track, hence id 1, although it is the third track
        // overall.
        QTest::newRow("external subtitle") << ""
                                           << "#," + subtitleUrl << "false"
                                           << "1" << 3;
        QTest::newRow("external subtitle with its id") << "#1"
                                                       << "#1," + subtitleUrl << "1"
                                                       << "1" << 3;
    }

    void streamSelection()
    {
        QFETCH(QString, audio);
        QFETCH(QString, subtitle);
        QFETCH(QString, aid);
        QFETCH(QString, sid);
        QFETCH(int, tracks);

        // Created before the load, so that the first windowVisible signal cannot be missed.
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), QVariantMap(), QVariantMap(), audio, subtitle);
        // The first frame reaches the video output once the streams are selected.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.windowVisible.contains(true), 30000);
        QCOMPARE(player().state(), PlayerComponent::Paused);
        // The engine gives a number for a selected track and a boolean for none. As text, both fit
        // one column: "1" or "false".
        QCOMPARE(engineProperty("aid").toString(), aid);
        QCOMPARE(engineProperty("sid").toString(), sid);
        QCOMPARE(engineProperty("track-list").toList().size(), tracks);
    }

    void streamSelectionWhilePlaying()
    {
        const QString subtitleUrl = TestMedia::url(TestMedia::subtitles());
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), QVariantMap(), QVariantMap(), "#1");
        QTRY_VERIFY_WITH_TIMEOUT(recorder.windowVisible.contains(true), 30000);
        QCOMPARE(engineProperty("sid").toString(), QString("false"));

        // The stream setters are compared without waiting, so each change must be in force in the
        // engine when the call returns.
        player().setSubtitleStream("#," + subtitleUrl);
        QCOMPARE(engineProperty("sid").toString(), QString("1"));
        player().setAudioStream("");
        QCOMPARE(engineProperty("aid").toString(), QString("false"));
        player().setAudioStream("#1");
        QCOMPARE(engineProperty("aid").toString(), QString("1"));
        // Switching audio off and on must leave the chosen subtitle as it was.
        QCOMPARE(engineProperty("sid").toString(), QString("1"));
    }

    void refusedMedia()
    {
        // A filter graph as media or as a track could load any library or, as here, write a file.
        const QString written = TestEnvironment::home() + "/written-by-a-filter";
        const QString graph = "av://lavfi:sine,ametadata=mode=print:file=" + written;

        QTest::ignoreMessage(QtWarningMsg, qPrintable("Refusing media from the page (protocol av): \"" + graph + "\""));
        QSignalSpy meta(&player(), &PlayerComponent::onMetaData);
        player().queueMedia(graph, autoplay, QVariantMap());
        // A refused item leaves no trace: nothing is queued, and no metadata is announced for it.
        QCOMPARE(engineProperty("playlist").toList().size(), 0);
        QCOMPARE(meta.count(), 0);

        // Here only the audio stream is refused. The clip itself still loads and falls back to its
        // own first audio track, as it does when an external file is missing.
        StateRecorder recorder(player());
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable("Refusing a stream from the page (protocol av): \"" + graph + "\""));
        player().load(TestMedia::url(TestMedia::videoWithAudio(20)), QVariantMap(), QVariantMap(), "#," + graph);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.windowVisible.contains(true), 30000);
        QCOMPARE(engineProperty("track-list").toList().size(), 2);
        QCOMPARE(engineProperty("aid").toString(), QString("1"));
        // The filter would create this file as soon as it ran, so its absence shows that the
        // engine did not open the graph.
        QVERIFY(!QFile::exists(written));
    }

    void streamSwitchKeepsTheDisplayMode()
    {
        StateRecorder recorder(player());
        player().load(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap());
        // Called after the load, while the clip is on its way: it marks the next end of file as
        // one after which the display mode stays.
        player().streamSwitch();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("stopped"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(engineProperty("idle-active").toBool(), 10000);
        // Delivers whatever is still queued after the engine went idle. Without it, a count of 0
        // might only mean that the switch back had not run yet.
        QCoreApplication::processEvents();
        QCOMPARE(m_displayReadings->count(), 0);

        // The flag lasts for one end of file only.
        recorder.events.clear();
        // The same clip without streamSwitch() must switch the display back again, which gives
        // exactly one reading.
        player().load(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("stopped"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_displayReadings->count(), 1, 10000);
    }

    void hooksAreReleased()
    {
        // Both hooks are held and released for every file: loading logs its two steps and reaches playback.
        StateRecorder recorder(player());
        // The engine halts at a hook until it is released, so a hook left held would keep
        // "finished" from coming and the wait below would time out.
        player().load(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap { { "frameRate", 25.0 } });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains("finished"), 30000);
        // init() has emptied the log, so each count covers this one load. Exactly 1 also rules out
        // a hook that runs twice for a file.
        QCOMPARE(countMessages("checking codecs"), 1);
        QCOMPARE(countMessages("resuming loading"), 1);
        QCOMPARE(countMessages("Video framerate: 25 fps"), 1);
        QCOMPARE(countMessages("Not switching refresh-rate (disabled by settings)."), 1);
    }

    void hostCommand()
    {
        // What follows "host:player" is handed to the player as an engine command.
        InputComponent::Get().handleAction("host:player set volume 23");
        QCOMPARE(player().volume(), 23);

        // Only the start of the text is matched, because the path after it depends on the test's
        // home directory.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Refusing engine command from the page \\(command run\\): \"run touch "));
        InputComponent::Get().handleAction("host:player run touch " + TestEnvironment::home() + "/ran");
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Refusing engine command from the page \\(property log-file\\): "));
        // Calls the player directly instead of going through the input component; the filter must
        // apply on this way too.
        player().userCommand("set log-file " + TestEnvironment::home() + "/engine.log");
        QVERIFY(!QFile::exists(TestEnvironment::home() + "/engine.log"));

        // Text the filter passes and the engine refuses changes nothing; the engine saying so shows that the
        // text reached it.
        const QString refusedByTheEngine = "set volume loud";
        // An empty refusal means that the filter lets the command pass. The rest of the test needs
        // this, since it is about a refusal by the engine.
        QCOMPARE(UserCommandFilter::refusal(refusedByTheEngine), QString());
        StateRecorder recorder(player());
        clearMessages();
        InputComponent::Get().handleAction("host:player " + refusedByTheEngine);
        QTRY_COMPARE(countMessages("cplayer: The volume option must be a floating point number or a ratio "
                                   "(numerator[:/]denominator): loud"),
            1);
        // Still the 23 from the first command, so the failed one has not altered the volume, and
        // no state signal was recorded either.
        QCOMPARE(player().volume(), 23);
        QVERIFY(recorder.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlayerComponent)
#include "tst_playercomponent.moc"
