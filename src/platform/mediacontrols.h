#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDBusConnection;

// The system's media controls: a command centre through which the media keys and the desktop's
// player controls reach the program, and a Now Playing centre that tells the desktop what plays.
//
// On this OS the desktop speaks MPRIS: shared() publishes both centres on the user's session bus as
// "org.mpris.MediaPlayer2.orvellemediaplayer" once the program has joined the bus (see SessionBus;
// never waiting for it), and stays silent when there is none. Nothing that arrives there can start, raise or open
// anything: it only becomes a command for the targets added here. Tests make an instance of their own, which publishes
// nothing unless told to (publish), and play the system's part with sendCommand.
//
// GUI thread only; the bus delivers its calls on the thread the instance lives on.
class MediaControls : public QObject {
    Q_OBJECT
public:
    enum class Command {
        Play,
        Pause,
        TogglePlayPause,
        Stop,
        NextTrack,
        PreviousTrack,
        SeekForward,
        SeekBackward,
        SkipForward,
        SkipBackward,
        ChangePlaybackPosition,
    };
    Q_ENUM(Command)

    enum class CommandStatus {
        Success = 0,
        NoSuchContent = 100,
        NoActionableNowPlayingItem = 110,
        DeviceNotFound = 120,
        CommandFailed = 200,
    };
    Q_ENUM(CommandStatus)

    enum class PlaybackState {
        Unknown = 0,
        Playing = 1,
        Paused = 2,
        Stopped = 3,
        Interrupted = 4,
    };
    Q_ENUM(PlaybackState)

    struct CommandEvent {
        Command command;
        // Seconds; only for ChangePlaybackPosition.
        double positionTime = 0;
    };
    using Action = std::function<CommandStatus(const CommandEvent&)>;

    // The process's own media controls, created at the first call and parented to the application.
    static MediaControls& shared();

    explicit MediaControls(QObject* parent = nullptr);
    ~MediaControls() override;

    // Command centre. The action runs for every later command of that kind, while target exists.
    void addTarget(Command command, QObject* target, const Action& action);
    // The system's side: the first target of the command that still exists answers; a command that
    // no target takes fails (CommandFailed).
    CommandStatus sendCommand(const CommandEvent& event);

    // Now Playing centre: the information is a map of the NowPlaying keys below; every write replaces
    // the whole map and restarts the clock from which a playing item's position is reckoned.
    QVariantMap nowPlayingInfo() const { return m_nowPlayingInfo; }
    void setNowPlayingInfo(const QVariantMap& info);
    PlaybackState playbackState() const { return m_playbackState; }
    void setPlaybackState(PlaybackState state);
    // The elapsed time of the information, moved on by the time since it was written while playing.
    double currentElapsedTime() const;

    // The now-playing eligibility library is looked up by path and symbol through these; the default
    // is the dynamic loader, tests give their own.
    virtual void* openLibrary(const char* path);
    virtual void* resolve(void* library, const char* symbol);

    // Publishes both centres over MPRIS on bus; false when the bus is not connected or the objects
    // cannot be registered. The bus name gets an ".instance<pid>" suffix when another process has it.
    bool publish(const QDBusConnection& bus);
    // The bus name publish() took; empty before.
    QString busName() const { return m_busName; }

signals:
    void nowPlayingInfoChanged();
    void playbackStateChanged();

private:
    struct Target {
        Command command;
        QPointer<QObject> target;
        Action action;
    };

    QList<Target> m_targets;
    QVariantMap m_nowPlayingInfo;
    PlaybackState m_playbackState = PlaybackState::Unknown;
    QElapsedTimer m_infoClock;
    QString m_busName;
};

// The keys of the Now Playing information, and the values of its media types.
namespace NowPlaying {
constexpr char Title[] = "title";
constexpr char Artist[] = "artist";
constexpr char AlbumTitle[] = "albumTitle";
constexpr char AlbumArtist[] = "albumArtist";
// The kind of item (music, movie, TV show): an unsigned integer.
constexpr char ItemMediaType[] = "mediaType";
// The kind of media played (audio, video): an unsigned integer.
constexpr char MediaType[] = "nowPlayingMediaType";
// Seconds, as doubles.
constexpr char ElapsedPlaybackTime[] = "elapsedPlaybackTime";
constexpr char PlaybackDuration[] = "playbackDuration";

constexpr uint ItemMediaTypeMusic = 1;
constexpr uint ItemMediaTypeMovie = 256;
constexpr uint ItemMediaTypeTVShow = 512;
constexpr uint MediaTypeAudio = 1;
constexpr uint MediaTypeVideo = 2;
}
