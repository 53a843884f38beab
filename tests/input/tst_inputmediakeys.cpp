// The media-keys backend over media controls of the test's own: the command table and its statuses,
// the playback-position control seeking the real player (and the positions it refuses), the state
// table with its visibility calls, the elapsed-time rule, the metadata that accumulates over items,
// and the now-playing eligibility library when it is absent or partial.
#include "input/inputapplemediakeys.h"

#include "input/inputcomponent.h"
#include "codecsstartup.h"
#include "messagerecorder.h"
#include "player/mpvqt.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "testmedia.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {
PlayerComponent& player() { return PlayerComponent::Get(); }

// What the fake eligibility library was asked.
struct LibraryCalls {
    // fakeSetVisibility() appends to this list and to origins together, so entry i of both comes
    // from the same call.
    QList<int> visibilities;
    QList<void*> origins;
    QList<bool> eligibility;
    // Assigning a fresh object empties every list, including any added later.
    void clear() { *this = LibraryCalls(); }
} g_calls;

// Just the address counts. stateTable() compares it with what fakeSetVisibility() received, which
// shows that the backend passes on the origin it got from fakeLocalOrigin().
int g_origin = 0;
// The address leaves resolve() as a void*, so the compiler cannot check this signature against the
// one the backend calls it with. A change to the parameters here has to be matched there by hand.
void fakeSetVisibility(void* origin, int visibility)
{
    g_calls.origins << origin;
    g_calls.visibilities << visibility;
}
void* fakeLocalOrigin() { return &g_origin; }
void fakeSetCanBeNowPlaying(bool canBe) { g_calls.eligibility << canBe; }

// The system's media controls as a test plays them: a library that is there or not, with the symbols
// the test chooses.
class TestMediaControls : public MediaControls {
public:
    // Has to be set, like symbols, before the backend starts, because the library is opened and
    // its symbols are looked up on the way through startBackend().
    bool libraryPresent = false;
    QStringList symbols;
    // Failed attempts are recorded too, so a test can check the path even when the library is
    // absent.
    QStringList openedPaths;

    void* openLibrary(const char* path) override
    {
        openedPaths << QString::fromLatin1(path);
        // The object's own address serves as the library handle: it is not null, and resolve() can
        // recognise it when the backend hands it back.
        return libraryPresent ? static_cast<void*>(this) : nullptr;
    }
    void* resolve(void* library, const char* symbol) override
    {
        // A foreign handle or a symbol the test left out gives null, the same answer a real lookup
        // gives for a symbol the library lacks.
        if (library != this || !symbols.contains(QString::fromLatin1(symbol)))
            return nullptr;
        if (qstrcmp(symbol, "MRMediaRemoteSetNowPlayingVisibility") == 0)
            return reinterpret_cast<void*>(&fakeSetVisibility);
        if (qstrcmp(symbol, "MRMediaRemoteGetLocalOrigin") == 0)
            return reinterpret_cast<void*>(&fakeLocalOrigin);
        if (qstrcmp(symbol, "MRMediaRemoteSetCanBeNowPlayingApplication") == 0)
            return reinterpret_cast<void*>(&fakeSetCanBeNowPlaying);
        // Reached when a test lists a symbol that has no fake above.
        return nullptr;
    }
};

// The order matters: eligibilityLibrary_data() picks by index. Entry 0 is the visibility call, 1
// the origin and 2 the eligibility call, so mid(0, 2) leaves out eligibility and mid(1) leaves out
// visibility.
const QStringList g_allSymbols { "MRMediaRemoteSetNowPlayingVisibility", "MRMediaRemoteGetLocalOrigin",
    "MRMediaRemoteSetCanBeNowPlayingApplication" };

double playbackTime() { return mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "playback-time").toDouble(); }
}

// The settings, input and player components are singletons, started once in initTestCase() and
// shared by all tests. The backend under test is separate: init() builds a new one on new controls
// before each test function and each data row, so no state table entry, metadata or elapsed time
// carries over. The input component also has a backend of its own on MediaControls::shared(),
// which builtInMap() and componentStartsWithoutSessionBus() look at.
class TestInputMediaKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void commands_data();
    void commands();
    void builtInMap_data();
    void builtInMap();
    void componentStartsWithoutSessionBus();

    void changePosition_data();
    void changePosition();

    void stateTable_data();
    void stateTable();
    void elapsedTimeRule();
    void metadataAccumulates();

    void eligibilityLibrary_data();
    void eligibilityLibrary();

private:
    // A backend on fresh controls, started.
    void startBackend(bool libraryPresent = true, const QStringList& symbols = g_allSymbols);

    // Declared before m_backend, so it is destroyed after it: the backend holds a plain pointer to
    // these controls.
    std::unique_ptr<TestMediaControls> m_controls;
    std::unique_ptr<InputAppleMediaKeys> m_backend;
    // What the input component logged while starting. It starts once per process, so
    // initTestCase() keeps the lines for componentStartsWithoutSessionBus().
    QStringList m_initMessages;
};

void TestInputMediaKeys::initTestCase()
{
    MessageRecorder::install();
    // Written before the player starts below, so that the engine comes up with null audio and
    // video outputs and needs no sound device or window.
    QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
    CodecsStartup::prepare();
    QVERIFY(SettingsComponent::Get().componentInitialize());
    // The mark is set right before the input component starts and read right after, so
    // m_initMessages holds that start alone and nothing from the settings or the player.
    const int mark = MessageRecorder::mark();
    QVERIFY(InputComponent::Get().componentInitialize());
    m_initMessages = MessageRecorder::since(mark);
    QVERIFY(player().componentInitialize());
    QVERIFY(!TestMedia::audioOnly().isEmpty());
}

void TestInputMediaKeys::init()
{
    // Cleared before the start, not after it, so that calls the backend makes while starting still
    // count for the test.
    g_calls.clear();
    startBackend();
}

void TestInputMediaKeys::startBackend(bool libraryPresent, const QStringList& symbols)
{
    // The old backend goes first: it still points to the controls that the next line frees.
    m_backend.reset();
    m_controls = std::make_unique<TestMediaControls>();
    // Both choices are made before the backend exists, so it cannot see the default of an absent
    // library with no symbols.
    m_controls->libraryPresent = libraryPresent;
    m_controls->symbols = symbols;
    m_backend = std::make_unique<InputAppleMediaKeys>(nullptr, m_controls.get());
    QVERIFY(m_backend->initInput());
}

void TestInputMediaKeys::commands_data()
{
    QTest::addColumn<MediaControls::Command>("command");
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<MediaControls::CommandStatus>("status");

    const auto success = MediaControls::CommandStatus::Success;
    const auto failed = MediaControls::CommandStatus::CommandFailed;
    QTest::newRow("play") << MediaControls::Command::Play << "KEY_PLAY" << success;
    QTest::newRow("pause") << MediaControls::Command::Pause << "KEY_PAUSE" << success;
    QTest::newRow("toggle") << MediaControls::Command::TogglePlayPause << "KEY_PLAY_PAUSE" << success;
    QTest::newRow("stop") << MediaControls::Command::Stop << "KEY_STOP" << success;
    QTest::newRow("next") << MediaControls::Command::NextTrack << "KEY_NEXT" << success;
    QTest::newRow("previous") << MediaControls::Command::PreviousTrack << "KEY_PREV" << success;
    // An empty keycode marks a command the backend refuses; commands() then expects the failed
    // status and no input signal.
    QTest::newRow("seek forward") << MediaControls::Command::SeekForward << QString() << failed;
    QTest::newRow("seek backward") << MediaControls::Command::SeekBackward << QString() << failed;
    QTest::newRow("skip forward") << MediaControls::Command::SkipForward << QString() << failed;
    QTest::newRow("skip backward") << MediaControls::Command::SkipBackward << QString() << failed;
}

void TestInputMediaKeys::commands()
{
    QFETCH(MediaControls::Command, command);
    QFETCH(QString, keycode);
    QFETCH(MediaControls::CommandStatus, status);

    // The arguments of receivedInput are the source name, the keycode and the key state, read
    // below as 0, 1 and 2.
    QSignalSpy spy(m_backend.get(), &InputBase::receivedInput);
    QCOMPARE(m_controls->sendCommand({ command }), status);
    if (keycode.isEmpty()) {
        QCOMPARE(spy.size(), 0);
        return;
    }
    // One single press, delivered at once: the command runs on the GUI thread.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("AppleMediaKeys"));
    QCOMPARE(spy.at(0).at(1).toString(), keycode);
    // A media command has no release, so it arrives as one KeyPressed and not as a KeyDown and
    // KeyUp pair.
    QCOMPARE(spy.at(0).at(2).value<InputBase::InputkeyState>(), InputBase::KeyPressed);

    // A backend that is gone takes no more commands.
    m_backend.reset();
    // The controls outlive the backend here. Had its handler stayed registered, this call would
    // run into a destroyed object; the failed status shows that it was taken off.
    QCOMPARE(m_controls->sendCommand({ command }), MediaControls::CommandStatus::CommandFailed);
}

void TestInputMediaKeys::builtInMap_data()
{
    QTest::addColumn<MediaControls::Command>("command");
    QTest::addColumn<QStringList>("actions");

    QTest::newRow("toggle") << MediaControls::Command::TogglePlayPause << QStringList { "play_pause" };
    QTest::newRow("play") << MediaControls::Command::Play << QStringList { "play" };
    QTest::newRow("next") << MediaControls::Command::NextTrack << QStringList { "step_forward" };
    QTest::newRow("previous") << MediaControls::Command::PreviousTrack << QStringList { "step_backward" };
    // The built-in map has nothing for stop.
    QTest::newRow("stop") << MediaControls::Command::Stop << QStringList();
}

void TestInputMediaKeys::builtInMap()
{
    QFETCH(MediaControls::Command, command);
    QFETCH(QStringList, actions);

    // The input component's own backend serves the process's media controls.
    SystemComponent::Get().hello("10.0");
    // Two spies tell the stages apart: received sees the raw key, hostInput the mapped actions.
    // For stop the first counts 1 and the second 0, so the key did arrive and it is the map that
    // has no entry for it.
    QSignalSpy received(&InputComponent::Get(), &InputComponent::receivedInput);
    QSignalSpy hostInput(&InputComponent::Get(), &InputComponent::hostInput);
    // Sent to the shared controls, not to m_controls, so the fixture's backend takes no part in
    // this.
    QCOMPARE(MediaControls::shared().sendCommand({ command }), MediaControls::CommandStatus::Success);
    QCOMPARE(received.size(), 1);
    QCOMPARE(hostInput.size(), actions.isEmpty() ? 0 : 1);
    if (!actions.isEmpty())
        QCOMPARE(hostInput.at(0).at(0).toStringList(), actions);
}

void TestInputMediaKeys::componentStartsWithoutSessionBus()
{
    // The tests have no session bus: nothing is published and the backend still starts.
    QVERIFY2(
        m_initMessages.contains("Successfully inited input: AppleMediaKeys"), qPrintable(m_initMessages.join("\n")));
    QVERIFY(m_initMessages.contains("No session bus: the media controls are not published"));
    QVERIFY(MediaControls::shared().busName().isEmpty());
    bool found = false;
    for (InputBase* backend : InputComponent::Get().backends())
        found |= qstrcmp(backend->inputName(), "AppleMediaKeys") == 0;
    QVERIFY(found);
}

void TestInputMediaKeys::changePosition_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("expected");

    // A fraction of a millisecond is cut off, not rounded.
    QTest::newRow("fraction cut off") << 1.2347 << 1.234;
    QTest::newRow("start") << 0.0 << 0.0;
    // Refused (expected -1): the player stays where it is.
    QTest::newRow("negative") << -0.5 << -1.0;
    // This is -0.1 ms, which cutting to whole milliseconds would turn into a valid 0. The sign
    // therefore has to be checked before the cut.
    QTest::newRow("below zero by a little") << -0.0001 << -1.0;
    // Every ordered comparison with NaN is false, so a plain test for less than zero would let it
    // through.
    QTest::newRow("not a number") << std::nan("") << -1.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << -1.0;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << -1.0;
    // Finite, so a check for infinity does not catch it, yet far too large for a 64-bit count of
    // milliseconds. Converting such a double to an integer is undefined in C++.
    QTest::newRow("beyond 64 bits") << 1e300 << -1.0;
}

void TestInputMediaKeys::changePosition()
{
    QFETCH(double, seconds);
    QFETCH(double, expected);

    // The player is shared by the rows: the first one to get here loads the file, and later ones
    // find it paused and go straight to the seek.
    if (player().state() != PlayerComponent::Paused) {
        // With autoplay off the file comes up paused. The position then moves by seeks alone and
        // can be compared closely.
        QVERIFY(player().load(
            TestMedia::url(TestMedia::audioOnly()), { { "autoplay", false } }, QVariantMap(), "#1", QString()));
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Paused, 30000);
        // A seek counts only once playback has started: the engine drops one sent while a load hook still
        // holds the file, when the duration is known already but the position is not.
        QTRY_VERIFY_WITH_TIMEOUT(mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "time-pos").userType()
                != mpv::qt::ErrorReturnTypeId(),
            30000);
    }
    // From a known place, so that a seek shows.
    player().seekTo(700);
    // The tolerance is below half a millisecond, so neighbouring milliseconds stay apart. For
    // 1.2347 s the cut gives 1.234, while rounding would give 1.235, which is 0.001 off and fails
    // the check at the end.
    QTRY_VERIFY2_WITH_TIMEOUT(std::fabs(playbackTime() - 0.7) < 0.0003,
        qPrintable(QString("at %1, state %2").arg(playbackTime()).arg(int(player().state()))), 20000);

    const MediaControls::CommandStatus status
        = m_controls->sendCommand({ MediaControls::Command::ChangePlaybackPosition, seconds });
    if (expected < 0) {
        QCOMPARE(status, MediaControls::CommandStatus::CommandFailed);
        QCOMPARE(playbackTime(), 0.7);
        return;
    }
    QCOMPARE(status, MediaControls::CommandStatus::Success);
    // The engine carries out a seek in its own time, so Success means that the command was
    // accepted and the new position has to be waited for.
    QTRY_VERIFY2_WITH_TIMEOUT(
        std::fabs(playbackTime() - expected) < 0.0003, qPrintable(QString::number(playbackTime(), 'f', 6)), 20000);
}

void TestInputMediaKeys::stateTable_data()
{
    // A plain int and not the enum, so that a row can hold 6, a value past the last state. A
    // visibility of -1 means that no visibility call is expected.
    QTest::addColumn<int>("state");
    QTest::addColumn<MediaControls::PlaybackState>("playbackState");
    QTest::addColumn<int>("visibility");

    using PS = MediaControls::PlaybackState;
    QTest::newRow("finished") << 0 << PS::Stopped << 3;
    QTest::newRow("canceled") << 1 << PS::Interrupted << 3;
    QTest::newRow("error") << 2 << PS::Interrupted << 3;
    QTest::newRow("paused") << 3 << PS::Paused << 1;
    QTest::newRow("playing") << 4 << PS::Playing << 1;
    // Buffering is shown as paused but keeps visibility 1, like playing.
    QTest::newRow("buffering") << 5 << PS::Paused << 1;
    QTest::newRow("beyond the table") << 6 << PS::Unknown << -1;
}

void TestInputMediaKeys::stateTable()
{
    QFETCH(int, state);
    QFETCH(MediaControls::PlaybackState, playbackState);
    QFETCH(int, visibility);

    // A position that comes before any state change is only remembered.
    emit player().positionUpdate(2500);
    QVERIFY(!m_controls->nowPlayingInfo().contains(NowPlaying::ElapsedPlaybackTime));

    // The signal is emitted by hand, so nothing has to play: the backend goes by the state in the
    // argument. Even the invalid 6 reaches its table this way.
    emit player().stateChanged(PlayerComponent::State(state), PlayerComponent::Playing);
    QCOMPARE(m_controls->playbackState(), playbackState);
    // The elapsed time is the last position, in seconds.
    QCOMPARE(m_controls->nowPlayingInfo().value(NowPlaying::ElapsedPlaybackTime), QVariant(2.5));
    if (visibility < 0) {
        QVERIFY(g_calls.visibilities.isEmpty());
    } else {
        // Comparing the whole list also proves that one state change makes exactly one call.
        QCOMPARE(g_calls.visibilities, QList<int> { visibility });
        QCOMPARE(g_calls.origins, QList<void*> { &g_origin });
    }
}

void TestInputMediaKeys::elapsedTimeRule()
{
    // Counts each write of the now-playing info, which reveals a needless write even when the
    // value stays the same.
    QSignalSpy writes(m_controls.get(), &MediaControls::nowPlayingInfoChanged);
    auto elapsed = [this]() { return m_controls->nowPlayingInfo().value(NowPlaying::ElapsedPlaybackTime); };

    emit player().positionUpdate(1000);
    emit player().stateChanged(PlayerComponent::Paused, PlayerComponent::Playing);
    QCOMPARE(elapsed(), QVariant(1.0));

    // After a state change exactly one position is written.
    emit player().positionUpdate(3000);
    QCOMPARE(elapsed(), QVariant(3.0));
    emit player().positionUpdate(4000);
    QCOMPARE(elapsed(), QVariant(3.0));
    // The two writes are the state change with 1.0 and the position 3000. The position 1000 came
    // before any state and 4000 came after the one allowed write, so neither wrote anything.
    QCOMPARE(writes.size(), 2);

    // So after a duration change.
    emit player().updateDuration(60250);
    QCOMPARE(m_controls->nowPlayingInfo().value(NowPlaying::PlaybackDuration), QVariant(60.25));
    emit player().positionUpdate(5001);
    QCOMPARE(elapsed(), QVariant(5.001));
    emit player().positionUpdate(6000);
    QCOMPARE(elapsed(), QVariant(5.001));
    // Two more writes: the duration and the position 5001. Position 6000 is remembered but not
    // written, which the next state change relies on.
    QCOMPARE(writes.size(), 4);

    // A new state writes the position last remembered.
    emit player().stateChanged(PlayerComponent::Playing, PlayerComponent::Paused);
    QCOMPARE(elapsed(), QVariant(6.0));
    QCOMPARE(m_controls->nowPlayingInfo().value(NowPlaying::PlaybackDuration), QVariant(60.25));
}

void TestInputMediaKeys::metadataAccumulates()
{
    auto info = [this]() { return m_controls->nowPlayingInfo(); };

    emit player().onMetaData({ { "Name", "Song" }, { "MediaType", "Audio" }, { "Artists", QStringList { "A", "B" } },
                                 { "Album", "Record" }, { "AlbumArtist", "Band" } },
        QUrl());
    QCOMPARE(info().value(NowPlaying::Title), QVariant("Song"));
    // The list of artists is joined into one text with a comma and a space.
    QCOMPARE(info().value(NowPlaying::Artist), QVariant("A, B"));
    QCOMPARE(info().value(NowPlaying::AlbumTitle), QVariant("Record"));
    QCOMPARE(info().value(NowPlaying::AlbumArtist), QVariant("Band"));
    QCOMPARE(info().value(NowPlaying::ItemMediaType), QVariant(NowPlaying::ItemMediaTypeMusic));
    QCOMPARE(info().value(NowPlaying::MediaType), QVariant(NowPlaying::MediaTypeAudio));

    // A movie replaces the title and the two media types; the music's other keys stay.
    emit player().onMetaData({ { "Name", "Film" }, { "MediaType", "Video" }, { "Type", "Movie" } }, QUrl());
    QCOMPARE(info().value(NowPlaying::Title), QVariant("Film"));
    QCOMPARE(info().value(NowPlaying::ItemMediaType), QVariant(NowPlaying::ItemMediaTypeMovie));
    QCOMPARE(info().value(NowPlaying::MediaType), QVariant(NowPlaying::MediaTypeVideo));
    // Each item is merged into the existing info instead of replacing it, so keys that the film
    // does not set keep the song's values.
    QCOMPARE(info().value(NowPlaying::Artist), QVariant("A, B"));
    QCOMPARE(info().value(NowPlaying::AlbumTitle), QVariant("Record"));
    QCOMPARE(info().value(NowPlaying::AlbumArtist), QVariant("Band"));

    // Only an episode sets the artist, from its series.
    emit player().onMetaData(
        { { "Name", "Pilot" }, { "MediaType", "Video" }, { "Type", "Episode" }, { "SeriesName", "Show" } }, QUrl());
    QCOMPARE(info().value(NowPlaying::Artist), QVariant("Show"));
    QCOMPARE(info().value(NowPlaying::ItemMediaType), QVariant(NowPlaying::ItemMediaTypeTVShow));
    // The album still comes from the first item, two items back, since neither the movie nor the
    // episode sets it.
    QCOMPARE(info().value(NowPlaying::AlbumTitle), QVariant("Record"));

    // Without a name the title is empty; missing music keys become empty texts.
    emit player().onMetaData({ { "MediaType", "Audio" } }, QUrl());
    QCOMPARE(info().value(NowPlaying::Title), QVariant(""));
    QCOMPARE(info().value(NowPlaying::Artist), QVariant(""));
    QCOMPARE(info().value(NowPlaying::AlbumTitle), QVariant(""));
    QCOMPARE(info().value(NowPlaying::MediaType), QVariant(NowPlaying::MediaTypeAudio));
    // Times written before stay too.
    emit player().updateDuration(1000);
    // This item has neither a media type nor a duration; the 1000 ms written above must survive it
    // as 1.0.
    emit player().onMetaData({ { "Name", "Next" } }, QUrl());
    QCOMPARE(info().value(NowPlaying::PlaybackDuration), QVariant(1.0));
}

void TestInputMediaKeys::eligibilityLibrary_data()
{
    // The eligibility column lists the exact calls expected at the start; visibility says whether
    // a state change should lead to a visibility call.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("symbols");
    QTest::addColumn<QList<bool>>("eligibility");
    QTest::addColumn<bool>("visibility");

    // All symbols are listed but cannot matter: without a library handle there is nothing to look
    // them up in.
    QTest::newRow("absent") << false << g_allSymbols << QList<bool>() << false;
    QTest::newRow("complete") << true << g_allSymbols << QList<bool> { true } << true;
    QTest::newRow("no eligibility call") << true << QStringList(g_allSymbols.mid(0, 2)) << QList<bool>() << true;
    // The eligibility call takes no origin, so it is still made. The visibility call needs one and
    // is left out, although its own symbol is there.
    QTest::newRow("no origin") << true << QStringList { g_allSymbols.at(0), g_allSymbols.at(2) } << QList<bool> { true }
                               << false;
    QTest::newRow("no visibility") << true << QStringList(g_allSymbols.mid(1)) << QList<bool> { true } << false;
}

void TestInputMediaKeys::eligibilityLibrary()
{
    QFETCH(bool, present);
    QFETCH(QStringList, symbols);
    QFETCH(QList<bool>, eligibility);
    QFETCH(bool, visibility);

    // init() has already started a backend with the complete library, which recorded its own
    // eligibility call. Without this the absent row would find that call in a list it expects to
    // be empty.
    g_calls.clear();
    startBackend(present, symbols);
    // One attempt per start, made in the absent row as well.
    QCOMPARE(
        m_controls->openedPaths, QStringList { "/System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote" });
    // Checked before any player signal is sent, so the call belongs to the start and does not
    // depend on playback.
    QCOMPARE(g_calls.eligibility, eligibility);

    emit player().stateChanged(PlayerComponent::Playing, PlayerComponent::Buffering);
    QCOMPARE(g_calls.visibilities, visibility ? QList<int> { 1 } : QList<int>());
    // The rest works whatever the library offers.
    QCOMPARE(m_controls->playbackState(), MediaControls::PlaybackState::Playing);
    QSignalSpy spy(m_backend.get(), &InputBase::receivedInput);
    QCOMPARE(m_controls->sendCommand({ MediaControls::Command::Play }), MediaControls::CommandStatus::Success);
    QCOMPARE(spy.size(), 1);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestInputMediaKeys)
#include "tst_inputmediakeys.moc"
