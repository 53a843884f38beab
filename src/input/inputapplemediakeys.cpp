/*
 * Serves the system's media controls in both directions. Commands come in through the delegate,
 * which looks them up in a table and has the backend emit a key press, or turns a position into a
 * player seek. Player signals go the other way: the handlers write titles, times and playback
 * state to the media controls. Elapsed time rests on two shared fields, the last position seen and
 * a flag that asks for the next one to be written. initInput() comes first, since it creates the
 * delegate and connects the signals.
 */
#include "input/inputapplemediakeys.h"

#include <QStringList>

#include <cmath>
#include <iterator>
#include <limits>

namespace {
struct CommandKey {
    MediaControls::Command command;
    const char* keycode;
};

// The commands that become key presses; the seek and skip commands are refused.
const CommandKey g_commandKeys[] = {
    { MediaControls::Command::Play, "KEY_PLAY" },
    { MediaControls::Command::Pause, "KEY_PAUSE" },
    { MediaControls::Command::TogglePlayPause, "KEY_PLAY_PAUSE" },
    { MediaControls::Command::Stop, "KEY_STOP" },
    { MediaControls::Command::NextTrack, "KEY_NEXT" },
    { MediaControls::Command::PreviousTrack, "KEY_PREV" },
};

const MediaControls::Command g_refusedCommands[] = {
    MediaControls::Command::SeekForward,
    MediaControls::Command::SeekBackward,
    MediaControls::Command::SkipForward,
    MediaControls::Command::SkipBackward,
};

// The row's index is the player state's number, so the rows must stay in the order of
// PlayerComponent::State.
struct StateRow {
    MediaControls::PlaybackState playbackState;
    int visibility;
};

// By player state, Finished (0) to Buffering (5).
const StateRow g_stateTable[] = {
    { MediaControls::PlaybackState::Stopped, 3 },
    { MediaControls::PlaybackState::Interrupted, 3 },
    { MediaControls::PlaybackState::Interrupted, 3 },
    { MediaControls::PlaybackState::Paused, 1 },
    { MediaControls::PlaybackState::Playing, 1 },
    { MediaControls::PlaybackState::Paused, 1 },
};

// Guards the table index: 0 to 5 pass, while -1 or 6 would read outside the array.
bool knownState(int state) { return state >= 0 && state < int(std::size(g_stateTable)); }
}

MediaKeysDelegate::MediaKeysDelegate(InputAppleMediaKeys* input, MediaControls* controls)
    : QObject(input)
    , m_input(input)
{
    auto command = [this](const MediaControls::CommandEvent& event) { return gotCommand(event); };
    for (const CommandKey& entry : g_commandKeys)
        controls->addTarget(entry.command, this, command);
    // Refused commands get a handler too: gotCommand() finds no row for them and answers
    // CommandFailed.
    for (MediaControls::Command refused : g_refusedCommands)
        controls->addTarget(refused, this, command);
    controls->addTarget(MediaControls::Command::ChangePlaybackPosition, this,
        [this](const MediaControls::CommandEvent& event) { return gotPlaybackPosition(event); });
}

MediaKeysDelegate::~MediaKeysDelegate() = default;

MediaControls::CommandStatus MediaKeysDelegate::gotCommand(const MediaControls::CommandEvent& event)
{
    for (const CommandKey& entry : g_commandKeys) {
        if (entry.command == event.command) {
            m_input->sendKeyPress(QString::fromLatin1(entry.keycode));
            return MediaControls::CommandStatus::Success;
        }
    }
    return MediaControls::CommandStatus::CommandFailed;
}

MediaControls::CommandStatus MediaKeysDelegate::gotPlaybackPosition(const MediaControls::CommandEvent& event)
{
    // Whatever sends it, a position must name a place in the item before it becomes a seek.
    const double ms = event.positionTime * 1000.0;
    // NaN and infinity fail the first test. The upper bound is tested with >= because the largest
    // qint64, 2^63 - 1, rounds up to 2^63 as a double, a value the cast below could not hold.
    if (!std::isfinite(ms) || ms < 0 || ms >= double(std::numeric_limits<qint64>::max()))
        return MediaControls::CommandStatus::CommandFailed;
    // The cast drops the fraction of a millisecond: 12.3456 s becomes 12345.6 and seeks to 12345.
    PlayerComponent::Get().seekTo(qint64(ms));
    return MediaControls::CommandStatus::Success;
}

InputAppleMediaKeys::InputAppleMediaKeys(QObject* parent, MediaControls* controls)
    : InputBase(parent)
    , m_controls(controls ? controls : &MediaControls::shared())
{
}

InputAppleMediaKeys::~InputAppleMediaKeys() = default;

const char* InputAppleMediaKeys::mediaRemotePath()
{
    return "/System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote";
}

bool InputAppleMediaKeys::initInput()
{
    m_lastPosition = 0;
    m_pendingElapsedTime = false;

    m_delegate = new MediaKeysDelegate(this, m_controls);

    // Normally the first use of the player: it comes to life here.
    PlayerComponent& player = PlayerComponent::Get();
    connect(&player, &PlayerComponent::stateChanged, this, &InputAppleMediaKeys::handleStateChanged);
    connect(&player, &PlayerComponent::positionUpdate, this, &InputAppleMediaKeys::handlePositionUpdate);
    connect(&player, &PlayerComponent::updateDuration, this, &InputAppleMediaKeys::handleUpdateDuration);
    connect(&player, &PlayerComponent::onMetaData, this, &InputAppleMediaKeys::handleUpdateMetaData);

    void* library = m_controls->openLibrary(mediaRemotePath());
    // Returning early leaves the function pointers null, and handleStateChanged() tests the two it
    // needs before calling them.
    if (!library)
        return true;

    // The casts are unchecked: the signatures declared in the header must match the library's
    // functions, or calling them is undefined behaviour.
    m_setNowPlayingVisibility = reinterpret_cast<SetNowPlayingVisibility>(
        m_controls->resolve(library, "MRMediaRemoteSetNowPlayingVisibility"));
    m_getLocalOrigin = reinterpret_cast<GetLocalOrigin>(m_controls->resolve(library, "MRMediaRemoteGetLocalOrigin"));
    m_setCanBeNowPlayingApplication = reinterpret_cast<SetCanBeNowPlayingApplication>(
        m_controls->resolve(library, "MRMediaRemoteSetCanBeNowPlayingApplication"));
    if (m_setCanBeNowPlayingApplication)
        m_setCanBeNowPlayingApplication(true);
    return true;
}

void InputAppleMediaKeys::sendKeyPress(const QString& keycode)
{
    emit receivedInput(QStringLiteral("AppleMediaKeys"), keycode, InputBase::KeyPressed);
}

void InputAppleMediaKeys::updateNowPlayingInfo(const char* key, const QVariant& value)
{
    // Reads the whole map, changes one entry and writes it back, so that title and duration
    // survive an update of the time.
    QVariantMap info = m_controls->nowPlayingInfo();
    info.insert(QString::fromLatin1(key), value);
    m_controls->setNowPlayingInfo(info);
}

// Writes the last known position along with the new state, then asks for a fresh one, since the
// stored position may be out of date. With 90500 ms stored, a change to Playing (4) writes 90.5 s,
// the state Playing and visibility 1; the next position update then corrects the time.
void InputAppleMediaKeys::handleStateChanged(PlayerComponent::State newState, PlayerComponent::State oldState)
{
    Q_UNUSED(oldState)
    updateNowPlayingInfo(NowPlaying::ElapsedPlaybackTime, double(m_lastPosition) / 1000.0);

    // A number outside the table gives Unknown and makes no visibility call.
    const int state = int(newState);
    m_controls->setPlaybackState(
        knownState(state) ? g_stateTable[state].playbackState : MediaControls::PlaybackState::Unknown);
    if (m_setNowPlayingVisibility && m_getLocalOrigin && knownState(state))
        m_setNowPlayingVisibility(m_getLocalOrigin(), g_stateTable[state].visibility);

    m_pendingElapsedTime = true;
}

void InputAppleMediaKeys::handlePositionUpdate(qulonglong position)
{
    // Stored even when nothing is written below, because handleStateChanged() needs the latest
    // position.
    m_lastPosition = position;
    // Only the first position after a state or duration change is written: the system reckons the
    // later ones from the playback state itself.
    if (!m_pendingElapsedTime)
        return;
    updateNowPlayingInfo(NowPlaying::ElapsedPlaybackTime, double(position) / 1000.0);
    m_pendingElapsedTime = false;
}

void InputAppleMediaKeys::handleUpdateDuration(qlonglong duration)
{
    updateNowPlayingInfo(NowPlaying::PlaybackDuration, double(duration) / 1000.0);
    m_pendingElapsedTime = true;
}

// Starts from the present map so that the times written by the other handlers are kept, and hands
// over the new entries in one write. A name missing from the metadata gives an empty string.
void InputAppleMediaKeys::handleUpdateMetaData(const QVariantMap& meta)
{
    QVariantMap info = m_controls->nowPlayingInfo();
    info.insert(NowPlaying::Title, meta.value(QStringLiteral("Name")).toString());
    if (meta.value(QStringLiteral("MediaType")).toString() == QLatin1String("Video")) {
        info.insert(NowPlaying::MediaType, NowPlaying::MediaTypeVideo);
        if (meta.value(QStringLiteral("Type")).toString() == QLatin1String("Episode")) {
            info.insert(NowPlaying::Artist, meta.value(QStringLiteral("SeriesName")).toString());
            info.insert(NowPlaying::ItemMediaType, NowPlaying::ItemMediaTypeTVShow);
        } else {
            info.insert(NowPlaying::ItemMediaType, NowPlaying::ItemMediaTypeMovie);
        }
    } else {
        // Metadata whose MediaType is not exactly "Video" is treated as music, also when the entry
        // is missing. Artists A and B become "A, B".
        info.insert(NowPlaying::AlbumArtist, meta.value(QStringLiteral("AlbumArtist")).toString());
        info.insert(NowPlaying::AlbumTitle, meta.value(QStringLiteral("Album")).toString());
        info.insert(
            NowPlaying::Artist, meta.value(QStringLiteral("Artists")).toStringList().join(QStringLiteral(", ")));
        info.insert(NowPlaying::ItemMediaType, NowPlaying::ItemMediaTypeMusic);
        info.insert(NowPlaying::MediaType, NowPlaying::MediaTypeAudio);
    }
    m_controls->setNowPlayingInfo(info);
}
