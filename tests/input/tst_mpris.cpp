// The media controls over MPRIS on a private session bus: the root and player interfaces in this
// process (methods to commands and input, refused and stale requests, properties and their change
// signals), then the built program playing a clip for a page, driven from the bus.
#include "input/inputapplemediakeys.h"

#include "codecsstartup.h"
#include "localhttpserver.h"
#include "player/mpvqt.h"
#include "privatesessionbus.h"
#include "programrunner.h"
#include "servedpage.h"
#include "settings/settingscomponent.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {
// playerctl picks a player by the part after "org.mpris.MediaPlayer2.", so the playerctl test's
// --player argument has to change together with this name.
const QString g_name = "org.mpris.MediaPlayer2.orvellemediaplayer";
const QString g_path = "/org/mpris/MediaPlayer2";
const QString g_root = "org.mpris.MediaPlayer2";
const QString g_player = "org.mpris.MediaPlayer2.Player";
const QString g_properties = "org.freedesktop.DBus.Properties";

// A call whose reply comes from the event loop, so that a service in this process can answer it.
QDBusMessage call(QDBusConnection& bus, const QDBusMessage& message)
{
    // A blocking call would stop this thread's event loop, which the service needs to produce the
    // answer, so it would run into its timeout. The call is sent asynchronously and the spy's wait
    // keeps the loop running. The isFinished() check covers a reply that is already there, when
    // waiting would serve no purpose.
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, 30000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished())
        finished.wait(30000);
    // A D-Bus error or a timeout is not reported separately: it shows in the type of the returned
    // message, so callers compare that with ReplyMessage before using the arguments.
    return watcher.reply();
}

QDBusMessage method(
    const QString& service, const QString& interface, const QString& name, const QVariantList& args = {})
{
    // The object path is fixed, so properties are read from the same object by sending Get or
    // GetAll to the Properties interface, with the wanted interface as an argument.
    QDBusMessage message = QDBusMessage::createMethodCall(service, g_path, interface, name);
    message.setArguments(args);
    return message;
}

// Plain Qt values for what came over the bus (maps inside variants arrive marshalled).
QVariant plain(const QVariant& value)
{
    // The reply to Get wraps its value in a variant; unwrapping recurses because the content can
    // itself be marshalled. Metadata goes through both steps: first the QDBusVariant, then the
    // QDBusArgument holding its map.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            // Entries are converted in place, so a map nested in a map is unpacked at every depth.
            for (auto it = map.begin(); it != map.end(); ++it)
                it.value() = plain(it.value());
            return map;
        }
    }
    // Strings, numbers, object paths and string lists are already usable Qt values. A marshalled
    // argument that is not a map also ends up here, unchanged.
    return value;
}

QVariant busProperty(QDBusConnection& bus, const QString& service, const QString& interface, const QString& name)
{
    // An error reply becomes an invalid QVariant, which converts to an empty string or 0. Polling
    // checks can therefore call this before the service is on the bus and simply try again.
    const QDBusMessage reply = call(bus, method(service, g_properties, "Get", { interface, name }));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QVariant();
    return plain(reply.arguments().value(0));
}

// Collects D-Bus signals for a test. The slots take the whole QDBusMessage, so the signal's
// arguments are read by position, and they must remain slots because QDBusConnection::connect()
// finds them by their SLOT() signature. Signals arrive through the event loop, so a test has to
// let it run before looking at the lists.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    // In order of arrival, one entry for each PropertiesChanged signal of the player interface,
    // holding the properties that signal carried.
    QList<QVariantMap> changes;
    // Positions from Seeked, in microseconds.
    QList<qlonglong> seeks;
public slots:
    void seeked(const QDBusMessage& message) { seeks << message.arguments().value(0).toLongLong(); }
    void changed(const QDBusMessage& message)
    {
        // PropertiesChanged is shared by the interfaces of the object and names the affected one
        // in its first argument; the changed values are in the second. Changes of the root
        // interface are dropped here.
        if (message.arguments().value(0).toString() == g_player)
            changes << plain(message.arguments().value(1)).toMap();
    }
};

PlayerComponent& player() { return PlayerComponent::Get(); }

// The position in seconds as the engine itself gives it, so a test can check what a bus request
// did without relying on the position the service publishes.
double playbackTime() { return mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "playback-time").toDouble(); }

// The id the service gives the current item. SetPosition must name it; a request with another id
// leaves the position alone.
const QString g_track = "/org/orvelle/MediaPlayer2/CurrentTrack";
}

// Qt Test runs these slots in the order they are declared, and they share one player and one
// published service. The seek tests reuse the paused tone, the playerctl test stops the player
// when it is done, and programOnTheBus has to be last because it gives up the bus name the others
// call.
class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void rootInterface();
    void methods_data();
    void methods();
    void setPosition_data();
    void setPosition();
    void seek_data();
    void seek();
    void playbackStatus_data();
    void playbackStatus();
    void metadataAndPosition();
    void secondPlayerTakesAnInstanceName();
    void playerctlMovesAPlayingClip();

    void programOnTheBus();

private:
    // Loads the short tone paused, once, and puts it at 0.7 s.
    void pausedAt700ms();

    // Sends from the client connection, so a request crosses the bus as one from another program
    // would.
    QDBusMessage playerCall(const QString& name, const QVariantList& args = {})
    {
        return call(m_client, method(g_name, g_player, name, args));
    }

    // Declared first and so destroyed last: the bus outlives the connections and objects that use
    // it.
    std::unique_ptr<PrivateSessionBus> m_bus;
    // QDBusConnection has no default constructor; an unnamed, unconnected one holds the place
    // until initTestCase.
    QDBusConnection m_service { QString() };
    QDBusConnection m_client { QString() };
    std::unique_ptr<MediaControls> m_controls;
    // Holds a plain pointer to m_controls, so it has to be destroyed before it. The declaration
    // order and cleanupTestCase both see to that.
    std::unique_ptr<InputAppleMediaKeys> m_backend;
};

void TestMpris::initTestCase()
{
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY(m_bus->isRunning());
    m_service = m_bus->connect("service");
    m_client = m_bus->connect("client");
    QVERIFY(m_service.isConnected());
    QVERIFY(m_client.isConnected());

    // The null outputs let the engine play without a sound device or a window. The configuration
    // is written before the player is initialised below.
    QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
    CodecsStartup::prepare();
    QVERIFY(SettingsComponent::Get().componentInitialize());
    QVERIFY(player().componentInitialize());

    // The backend is attached to the controls before they are published, so a receiver for
    // requests is in place by the time clients can see the name.
    m_controls = std::make_unique<MediaControls>();
    m_backend = std::make_unique<InputAppleMediaKeys>(nullptr, m_controls.get());
    QVERIFY(m_backend->initInput());
    QVERIFY(m_controls->publish(m_service));
    QCOMPARE(m_controls->busName(), g_name);
    // Asked through the other connection, so this confirms that the bus itself knows the name.
    QVERIFY(m_client.interface()->isServiceRegistered(g_name));
}

void TestMpris::cleanupTestCase()
{
    m_backend.reset();
    m_controls.reset();
    // These are the connection names passed to connect() in initTestCase; the two places must
    // agree.
    QDBusConnection::disconnectFromBus("service");
    QDBusConnection::disconnectFromBus("client");
}

void TestMpris::rootInterface()
{
    // GetAll returns one map for the whole interface. A property missing from it would read as an
    // invalid QVariant, which does not equal QVariant(false), so the checks below also prove that
    // the properties exist.
    const QDBusMessage reply = call(m_client, method(g_name, g_properties, "GetAll", { g_root }));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = plain(reply.arguments().value(0)).toMap();
    QCOMPARE(all.value("Identity"), QVariant("Orvelle Media Player"));
    QCOMPARE(all.value("CanRaise"), QVariant(false));
    QCOMPARE(all.value("CanQuit"), QVariant(false));
    QCOMPARE(all.value("HasTrackList"), QVariant(false));

    // Nothing is raised or quit: the calls are answered and the service stays.
    QCOMPARE(call(m_client, method(g_name, g_root, "Raise")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(call(m_client, method(g_name, g_root, "Quit")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(m_client.interface()->isServiceRegistered(g_name));
}

void TestMpris::methods_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("args");
    // The key the backend should report for the method. An empty one marks a method that must be
    // refused.
    QTest::addColumn<QString>("keycode");

    QTest::newRow("PlayPause") << "PlayPause" << QVariantList() << "KEY_PLAY_PAUSE";
    QTest::newRow("Play") << "Play" << QVariantList() << "KEY_PLAY";
    QTest::newRow("Pause") << "Pause" << QVariantList() << "KEY_PAUSE";
    QTest::newRow("Stop") << "Stop" << QVariantList() << "KEY_STOP";
    QTest::newRow("Next") << "Next" << QVariantList() << "KEY_NEXT";
    QTest::newRow("Previous") << "Previous" << QVariantList() << "KEY_PREV";
    // Refused: an error reply and no input.
    QTest::newRow("OpenUri") << "OpenUri" << QVariantList { "file:///etc/passwd" } << QString();
}

void TestMpris::methods()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, args);
    QFETCH(QString, keycode);

    // Set up before the call, because the input is expected by the time the reply is back; the
    // sizes below are checked without waiting.
    QSignalSpy spy(m_backend.get(), &InputBase::receivedInput);
    const QDBusMessage reply = playerCall(name, args);
    if (keycode.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(spy.size(), 0);
        return;
    }
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Exactly one event, a press: a desktop method has no matching release.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("AppleMediaKeys"));
    QCOMPARE(spy.at(0).at(1).toString(), keycode);
    // The signal carries the source, the key and the key state, in that order.
    QCOMPARE(spy.at(0).at(2).value<InputBase::InputkeyState>(), InputBase::KeyPressed);
}

void TestMpris::setPosition_data()
{
    QTest::addColumn<QString>("track");
    // Microseconds, as MPRIS sends them, while the expected position is in seconds.
    QTest::addColumn<qlonglong>("position");
    // Whether the call gets a normal reply. It is true even for the rows whose position is
    // ignored: such a request is answered without an error and has no effect.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("expected");

    // The position is cut to whole milliseconds: 1234700 µs becomes 1234 ms, so 1.234 s. Rounding
    // would give 1.235 s, and both that and the uncut 1.2347 s lie outside the 0.0003 s tolerance.
    QTest::newRow("current track") << g_track << qlonglong(1234700) << true << 1.234;
    QTest::newRow("start") << g_track << qlonglong(0) << true << 0.0;
    // Ignored, as MPRIS asks: a negative position, another item's id, or past the end.
    QTest::newRow("negative") << g_track << qlonglong(-1) << true << 0.7;
    // The smallest 64-bit value has no positive counterpart, so it catches arithmetic that negates
    // or subtracts carelessly.
    QTest::newRow("most negative") << g_track << std::numeric_limits<qlonglong>::min() << true << 0.7;
    // One second would be a valid target in the tone; the id alone makes this request void.
    QTest::newRow("stale track") << "/org/orvelle/Other" << qlonglong(1000000) << true << 0.7;
    QTest::newRow("no track") << "/org/mpris/MediaPlayer2/TrackList/NoTrack" << qlonglong(1000000) << true << 0.7;
    QTest::newRow("past the end") << g_track << qlonglong(60000000) << true << 0.7;
}

void TestMpris::pausedAt700ms()
{
    // A player still paused from an earlier row is reused, which spares a load for each row.
    // Anything else loads the tone and waits until it can be seeked.
    if (player().state() != PlayerComponent::Paused) {
        QVERIFY(player().load(TestMedia::url(TestMedia::audioOnly()), { { "autoplay", false } },
            { { "metadata", QVariantMap { { "Name", "Tone" } } } }, "#1", QString()));
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Paused, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "duration").toDouble() > 1, 30000);
        // The length reaches the Now Playing information through the player's duration.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_controls->nowPlayingInfo().value(NowPlaying::PlaybackDuration).toDouble() > 1, 30000);
        // A seek counts only once playback has started (the engine drops one sent during a load hook).
        QTRY_VERIFY_WITH_TIMEOUT(mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "time-pos").userType()
                != mpv::qt::ErrorReturnTypeId(),
            30000);
    }
    // Done for every row, since the row before may have moved the position. seekTo takes
    // milliseconds, and the tolerance below is under half of one, so a neighbouring millisecond
    // does not pass.
    player().seekTo(700);
    QTRY_VERIFY_WITH_TIMEOUT(std::fabs(playbackTime() - 0.7) < 0.0003, 20000);
}

void TestMpris::setPosition()
{
    QFETCH(QString, track);
    QFETCH(qlonglong, position);
    QFETCH(bool, accepted);
    QFETCH(double, expected);

    pausedAt700ms();
    // A failed QVERIFY in the helper returns from the helper only, so the caller has to stop by
    // itself.
    if (QTest::currentTestFailed())
        return;

    // The id is sent as a D-Bus object path; a plain QString would go out as a string and not
    // match the method's signature.
    const QDBusMessage reply = playerCall("SetPosition", { QVariant::fromValue(QDBusObjectPath(track)), position });
    QCOMPARE(reply.type(), accepted ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    // 0.7 stands for "not moved" and is compared right after the reply. An accepted seek finishes
    // later in the engine, so the other rows poll.
    if (qFuzzyCompare(expected, 0.7)) {
        QCOMPARE(playbackTime(), 0.7);
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        std::fabs(playbackTime() - expected) < 0.0003, qPrintable(QString::number(playbackTime(), 'f', 6)), 20000);
}

void TestMpris::seek_data()
{
    QTest::addColumn<qlonglong>("offset");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("keycode");

    // Added to the current 700000 µs, the largest offset overflows. A wrapped sum would be
    // negative and look like a move before the start, whereas KEY_NEXT is expected.
    const qlonglong most = std::numeric_limits<qlonglong>::max();
    const qlonglong least = std::numeric_limits<qlonglong>::min();
    // 0.7 s plus 1000000 µs is 1.7 s, and the next row's 500000 µs back gives 0.2 s.
    QTest::newRow("forward") << qlonglong(1000000) << 1.7 << QString();
    QTest::newRow("back") << qlonglong(-500000) << 0.2 << QString();
    // MPRIS: before the start is the start, past the end is the next item.
    QTest::newRow("before the start") << qlonglong(-5000000) << 0.0 << QString();
    QTest::newRow("far before the start") << least << 0.0 << QString();
    QTest::newRow("past the end") << qlonglong(60000000) << 0.7 << "KEY_NEXT";
    QTest::newRow("far past the end") << most << 0.7 << "KEY_NEXT";
}

void TestMpris::seek()
{
    QFETCH(qlonglong, offset);
    QFETCH(double, expected);
    QFETCH(QString, keycode);

    pausedAt700ms();
    if (QTest::currentTestFailed())
        return;
    // The move is from the position the desktop is shown.
    QTRY_COMPARE_WITH_TIMEOUT(busProperty(m_client, g_name, g_player, "Position"), QVariant(qlonglong(700000)), 20000);

    // Created after the tone is in place, so input from the preparation is not counted.
    QSignalSpy input(m_backend.get(), &InputBase::receivedInput);
    const QDBusMessage reply = playerCall("Seek", { offset });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Past the end the request turns into a key press for the page to handle, and the player
    // itself stays at 0.7 s.
    if (!keycode.isEmpty()) {
        QCOMPARE(input.size(), 1);
        QCOMPARE(input.at(0).at(1).toString(), keycode);
        QCOMPARE(playbackTime(), 0.7);
        return;
    }
    // A move that stays inside the item, or is clamped to its start, goes straight to the player
    // and must not also produce a key.
    QCOMPARE(input.size(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        std::fabs(playbackTime() - expected) < 0.0003, qPrintable(QString::number(playbackTime(), 'f', 6)), 20000);
}

void TestMpris::playbackStatus_data()
{
    QTest::addColumn<MediaControls::PlaybackState>("state");
    QTest::addColumn<QString>("status");

    using PS = MediaControls::PlaybackState;
    // The rows build on each other: run in full, each status differs from the one before (Playing,
    // Paused, Stopped, Playing, Stopped, Paused, Stopped), so each row expects a signal.
    QTest::newRow("playing") << PS::Playing << "Playing";
    QTest::newRow("paused") << PS::Paused << "Paused";
    QTest::newRow("stopped") << PS::Stopped << "Stopped";
    QTest::newRow("back to playing") << PS::Playing << "Playing";
    // MPRIS knows just Playing, Paused and Stopped, so Interrupted and Unknown both have to appear
    // as Stopped.
    QTest::newRow("interrupted") << PS::Interrupted << "Stopped";
    QTest::newRow("paused again") << PS::Paused << "Paused";
    QTest::newRow("unknown") << PS::Unknown << "Stopped";
}

void TestMpris::playbackStatus()
{
    QFETCH(MediaControls::PlaybackState, state);
    QFETCH(QString, status);

    ChangeRecorder recorder;
    QVERIFY(
        m_client.connect(g_name, g_path, g_properties, "PropertiesChanged", &recorder, SLOT(changed(QDBusMessage))));
    // Read before the change, because it decides whether a signal is due. A row run on its own may
    // find its status already set.
    const QString before = busProperty(m_client, g_name, g_player, "PlaybackStatus").toString();
    m_controls->setPlaybackState(state);
    QCOMPARE(busProperty(m_client, g_name, g_player, "PlaybackStatus").toString(), status);
    if (before != status) {
        // One change must give one signal; a repeated announcement fails here.
        QTRY_COMPARE(recorder.changes.size(), 1);
        QCOMPARE(recorder.changes.at(0).value("PlaybackStatus"), QVariant(status));
    } else {
        // The property read was answered after any signal: none came for an unchanged value.
        QCOMPARE(recorder.changes.size(), 0);
    }
    m_client.disconnect(g_name, g_path, g_properties, "PropertiesChanged", &recorder, SLOT(changed(QDBusMessage)));
}

void TestMpris::metadataAndPosition()
{
    ChangeRecorder recorder;
    QVERIFY(
        m_client.connect(g_name, g_path, g_properties, "PropertiesChanged", &recorder, SLOT(changed(QDBusMessage))));

    // The player's signals are emitted by hand, so the controls see a song that is not really
    // loaded and the values are exact.
    emit player().onMetaData({ { "Name", "Song" }, { "MediaType", "Audio" }, { "Artists", QStringList { "A", "B" } },
                                 { "Album", "Record" }, { "AlbumArtist", "Band" } },
        QUrl());
    // Milliseconds here, microseconds on the bus: 187500 becomes a length of 187500000, and 12500
    // a position of 12500000.
    emit player().updateDuration(187500);
    emit player().positionUpdate(12500);
    // The new state comes first, then the old one. It follows the position update because the
    // elapsed time is taken over at the state change.
    emit player().stateChanged(PlayerComponent::Paused, PlayerComponent::Playing);

    const QVariantMap metadata = busProperty(m_client, g_name, g_player, "Metadata").toMap();
    QCOMPARE(metadata.value("xesam:title"), QVariant("Song"));
    // xesam:artist is a list by definition, but the artists arrive joined as its single entry "A,
    // B".
    QCOMPARE(metadata.value("xesam:artist"), QVariant(QStringList { "A, B" }));
    QCOMPARE(metadata.value("xesam:album"), QVariant("Record"));
    QCOMPARE(metadata.value("xesam:albumArtist"), QVariant(QStringList { "Band" }));
    QCOMPARE(metadata.value("mpris:length"), QVariant(qlonglong(187500000)));
    QCOMPARE(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), g_track);
    // Paused: the position is the elapsed time written at the state change, in microseconds.
    QCOMPARE(busProperty(m_client, g_name, g_player, "Position"), QVariant(qlonglong(12500000)));

    // The changes were announced; the last announced metadata is what is read back.
    QTRY_VERIFY(!recorder.changes.isEmpty());
    QVariantMap announced;
    // Title and length come from separate player signals and may be announced separately, so later
    // maps replace earlier ones.
    for (const QVariantMap& change : recorder.changes) {
        if (change.contains("Metadata"))
            announced = change.value("Metadata").toMap();
    }
    QCOMPARE(announced.value("xesam:title"), QVariant("Song"));
    QCOMPARE(announced.value("mpris:length"), QVariant(qlonglong(187500000)));

    // While playing, the position moves on from the elapsed time.
    emit player().stateChanged(PlayerComponent::Playing, PlayerComponent::Paused);
    // No further positionUpdate is emitted, so the growth has to come from the service's own
    // reckoning of the time passed.
    QTRY_VERIFY(busProperty(m_client, g_name, g_player, "Position").toLongLong() > 12500000);
    QVERIFY(busProperty(m_client, g_name, g_player, "Position").toLongLong() < 187500000);
    emit player().stateChanged(PlayerComponent::Paused, PlayerComponent::Playing);
    m_client.disconnect(g_name, g_path, g_properties, "PropertiesChanged", &recorder, SLOT(changed(QDBusMessage)));
}

void TestMpris::playerctlMovesAPlayingClip()
{
    QVERIFY(player().load(TestMedia::url(TestMedia::videoWithAudio(20)), { { "autoplay", true } },
        { { "metadata", QVariantMap { { "Name", "Clip" } } } }, "#1", QString()));
    QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Playing, 30000);
    // The clip must really be running, with its length known, before the move is measured.
    QTRY_VERIFY_WITH_TIMEOUT(playbackTime() > 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_controls->nowPlayingInfo().value(NowPlaying::PlaybackDuration).toDouble() > 19, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        busProperty(m_client, g_name, g_player, "PlaybackStatus").toString(), QString("Playing"), 30000);

    QElapsedTimer clock;
    clock.start();
    const double before = playbackTime();
    QProcess playerctl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    // playerctl looks for players on the system bus too and gives up when it cannot connect there; the
    // tests' unusable system-bus address would end it, so it gets the private bus for both.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address());
    playerctl.setProcessEnvironment(environment);
    // "1+" asks for a move one second forward from the current position, not to the first second.
    playerctl.start("playerctl", { "--player=orvellemediaplayer", "position", "1+" });
    QVERIFY2(playerctl.waitForStarted(30000), "playerctl is not installed (scripts/install-deps.sh --tests)");
    // The service answers from this event loop.
    QSignalSpy finished(&playerctl, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    // Waiting through the spy keeps the event loop running; QProcess::waitForFinished() would
    // block it, and playerctl would get no answers.
    QVERIFY(finished.wait(30000));
    QCOMPARE(playerctl.exitCode(), 0);

    // Where the clip would be without the move, plus a second.
    const auto ahead = [&] { return playbackTime() - (before + double(clock.elapsed()) / 1000.0); };
    // Playback goes on during the command, so elapsed time is taken out. If the clip was at 1.2 s
    // and 0.8 s have passed, it would be at 2.0 s without the move; a reading of 3.0 s gives 1.0.
    // The limit of 0.5 lies halfway between no move and the full second.
    QTRY_VERIFY2_WITH_TIMEOUT(ahead() > 0.5, qPrintable(QString::number(ahead(), 'f', 3)), 20000);
    QVERIFY2(std::fabs(ahead() - 1.0) < 0.3, qPrintable(QString::number(ahead(), 'f', 3)));

    // The later tests drive the Now Playing information themselves.
    player().stop();
    // Stopping takes effect later, so the test waits for the state to leave Playing before the
    // next one starts.
    QTRY_VERIFY_WITH_TIMEOUT(player().state() != PlayerComponent::Playing, 30000);
}

void TestMpris::secondPlayerTakesAnInstanceName()
{
    QDBusConnection other = m_bus->connect("other");
    MediaControls second;
    QVERIFY(second.publish(other));
    // m_controls still owns the plain name, so the second player falls back to one made unique by
    // the process id, here ".instance" followed by this test's pid.
    QCOMPARE(second.busName(), g_name + ".instance" + QString::number(QCoreApplication::applicationPid()));
    // Controls that are already published refuse to be published again.
    QVERIFY(!second.publish(other));
    QDBusConnection::disconnectFromBus("other");
}

namespace {
// Plays the clip with the page's metadata, says hello and reports every action it is sent.
const QByteArray Page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
var seen = { actions: [], playing: 0 };
function report() { fetch("/report", { method: "POST", body: JSON.stringify(seen) }); }
NativeShell.ready.then(function (c) {
  c.input.hostInput.connect(function (actions) { seen.actions.push(actions); report(); });
  c.player.playing.connect(function () { seen.playing++; report(); });
  c.system.hello("mpris-1.0");
  c.player.load(location.origin + "/clip.mkv", { autoplay: true },
    { metadata: { Name: "Test Song", MediaType: "Audio", Artists: ["One", "Two"], Album: "Album",
                  AlbumArtist: "Band" } });
});
</script></body></html>
)html";

// Finds the page's newest report. Each report repeats everything seen so far and its counts only
// grow, so the largest is the latest, even if requests arrive out of order.
QJsonObject latestReport(const LocalHttpServer& server)
{
    QJsonObject latest;
    // Below any real size, so a report without actions or plays (size 0) would still be taken.
    // With no report at all the result is an empty object.
    int most = -1;
    for (const LocalHttpServer::Request& request : server.requestsFor("/report")) {
        const QJsonObject report = QJsonDocument::fromJson(request.body).object();
        const int size = report.value("actions").toArray().size() + report.value("playing").toInt();
        if (size > most) {
            most = size;
            latest = report;
        }
    }
    return latest;
}
}

void TestMpris::programOnTheBus()
{
    LocalHttpServer server;
    const QString clip = TestMedia::videoWithAudio(20);
    QVERIFY(!clip.isEmpty());
    QVERIFY(ServedPage::serve(server, Page, clip, "/report"));
    QVERIFY(ServedPage::configureProgram(server.url("/page.html")));

    // The program gets the usual name once this process has let it go.
    QVERIFY(m_service.unregisterService(g_name));
    ProgramRunner program;
    // processEnvironment() returns a copy, so the changed one must be set back, and before
    // start(), when the child process receives it.
    QProcessEnvironment environment = program.process().processEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    program.process().setProcessEnvironment(environment);
    program.start({ "--windowed" });
    const QString name = g_name;

    QTRY_VERIFY_WITH_TIMEOUT(m_client.interface()->isServiceRegistered(name), 60000);
    // Being on the bus does not mean that anything plays. The page's own report shows that it has
    // loaded and the clip has started.
    QTRY_VERIFY_WITH_TIMEOUT(latestReport(server).value("playing").toInt() >= 1, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(
        busProperty(m_client, name, g_player, "PlaybackStatus").toString(), QString("Playing"), 30000);
    QCOMPARE(busProperty(m_client, name, g_root, "Identity").toString(), QString("Orvelle Media Player"));

    QVariantMap metadata;
    // The assignment is part of the polled condition, so the metadata checked below is the very
    // map in which a length first appeared.
    QTRY_VERIFY_WITH_TIMEOUT(
        (metadata = busProperty(m_client, name, g_player, "Metadata").toMap()).value("mpris:length").toLongLong() > 0,
        30000);
    QCOMPARE(metadata.value("xesam:title"), QVariant("Test Song"));
    QCOMPARE(metadata.value("xesam:artist"), QVariant(QStringList { "One, Two" }));
    QCOMPARE(metadata.value("xesam:album"), QVariant("Album"));
    QCOMPARE(metadata.value("xesam:albumArtist"), QVariant(QStringList { "Band" }));
    // 20 s is 20000000 µs; the container's length may differ from that by up to 0.2 s.
    QVERIFY2(qAbs(metadata.value("mpris:length").toLongLong() - 20000000) <= 200000,
        qPrintable(metadata.value("mpris:length").toString()));

    // The desktop's play/pause reaches the page as its mapped action.
    QCOMPARE(call(m_client, method(name, g_player, "PlayPause")).type(), QDBusMessage::ReplyMessage);
    // The page stores each hostInput delivery as a list, so the expected entry is a list holding
    // "play_pause", not the bare string.
    QTRY_VERIFY_WITH_TIMEOUT(
        latestReport(server).value("actions").toArray().contains(QJsonArray { "play_pause" }), 30000);

    // The desktop's position control seeks the player, and the jump is announced.
    ChangeRecorder recorder;
    // Connected before the request, so the announcement cannot be missed.
    QVERIFY(m_client.connect(name, g_path, g_player, "Seeked", &recorder, SLOT(seeked(QDBusMessage))));
    const QDBusObjectPath track = metadata.value("mpris:trackid").value<QDBusObjectPath>();
    // The page just records the play_pause action, so the clip is not paused by it. Starting below
    // 9 s leaves a clear gap to the 12 s target.
    QVERIFY(busProperty(m_client, name, g_player, "Position").toLongLong() < 9000000);
    QCOMPARE(call(m_client, method(name, g_player, "SetPosition", { QVariant::fromValue(track), qlonglong(12000000) }))
                 .type(),
        QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(busProperty(m_client, name, g_player, "Position").toLongLong() >= 12000000, 30000);
    // Still short of the 20 s end, so the position comes from the seek and not from the clip
    // having run out.
    QVERIFY(busProperty(m_client, name, g_player, "Position").toLongLong() < 19000000);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.seeks.isEmpty() && recorder.seeks.last() >= 12000000, 30000);

    QVERIFY(program.log().contains("Media controls published on the session bus as \"" + name + "\""));
    QVERIFY(program.closeMainWindow());
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The bus frees a name when its owner's connection closes, so the name must vanish once the
    // program is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_client.interface()->isServiceRegistered(name), 30000);
}

// Creates a QCoreApplication, which provides the event loop without needing a display. The moc
// include after it is required because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestMpris)
#include "tst_mpris.moc"
