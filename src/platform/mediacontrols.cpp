#include "platform/mediacontrols.h"

#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDebug>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace {
const QString g_mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString g_mprisName = QStringLiteral("org.mpris.MediaPlayer2.orvellemediaplayer");
// MPRIS names "no track" with this path; the one item this program shows has a path of its own.
const QString g_noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString g_currentTrack = QStringLiteral("/org/orvelle/MediaPlayer2/CurrentTrack");
// More than this between where playback was expected and where it is counts as a jump.
const double g_jumpSeconds = 1.0;

// Times on the bus are 64-bit microseconds; what cannot be one is 0.
qlonglong microseconds(double seconds)
{
    // 1.5 becomes 1500000. NaN, infinities and magnitudes from 9e18 up give 0, because converting
    // a double outside the 64-bit range (about 9.22e18) is undefined.
    const double us = seconds * 1e6;
    return std::isfinite(us) && std::fabs(us) < 9e18 ? qlonglong(us) : 0;
}
}

// The object on the bus path. The bus tells the call it is serving through its context, so the
// interfaces reply with errors through it.
class MprisObject : public QObject, public QDBusContext {
    Q_OBJECT
public:
    explicit MprisObject(QObject* parent)
        : QObject(parent)
    {
    }
};

// The MPRIS root interface: who this is. Nothing here raises or quits the program.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Orvelle Media Player"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    // CanRaise and CanQuit are false: these calls have no effect.
    void Raise() { }
    void Quit() { }
};

// The MPRIS player interface: its methods are the command centre's commands, its properties the Now
// Playing information.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canControl)
    Q_PROPERTY(bool CanGoPrevious READ canControl)
    Q_PROPERTY(bool CanPlay READ canControl)
    Q_PROPERTY(bool CanPause READ canControl)
    Q_PROPERTY(bool CanSeek READ canControl)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    // The remembered status, metadata and position start from the current state, so the first
    // announcement holds only what changed since publishing. Their initialisers read m_controls,
    // so it must stay declared before them.
    MprisPlayerAdaptor(MprisObject* parent, MediaControls* controls, const QDBusConnection& bus)
        : QDBusAbstractAdaptor(parent)
        , m_object(parent)
        , m_controls(controls)
        , m_bus(bus)
        , m_lastStatus(playbackStatus())
        , m_lastMetadata(metadata())
        , m_lastElapsed(controls->currentElapsedTime())
        , m_lastPlaying(controls->playbackState() == MediaControls::PlaybackState::Playing)
    {
        m_positionClock.start();
        connect(controls, &MediaControls::playbackStateChanged, this, &MprisPlayerAdaptor::announceChanges);
        connect(controls, &MediaControls::nowPlayingInfoChanged, this, &MprisPlayerAdaptor::announceChanges);
    }

    QString playbackStatus() const
    {
        switch (m_controls->playbackState()) {
        case MediaControls::PlaybackState::Playing:
            return QStringLiteral("Playing");
        case MediaControls::PlaybackState::Paused:
            return QStringLiteral("Paused");
        // Unknown, Stopped and Interrupted share this answer, as MPRIS knows just three statuses.
        default:
            return QStringLiteral("Stopped");
        }
    }
    double rate() const { return 1.0; }
    bool canControl() const { return true; }

    QVariantMap metadata() const
    {
        const QVariantMap info = m_controls->nowPlayingInfo();
        QVariantMap metadata;
        metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
        if (info.contains(NowPlaying::Title))
            metadata.insert(QStringLiteral("xesam:title"), info.value(NowPlaying::Title).toString());
        // MPRIS types artists as a list of strings, so a single name is wrapped in one.
        if (info.contains(NowPlaying::Artist))
            metadata.insert(QStringLiteral("xesam:artist"), nonEmpty(info.value(NowPlaying::Artist).toString()));
        if (info.contains(NowPlaying::AlbumTitle))
            metadata.insert(QStringLiteral("xesam:album"), info.value(NowPlaying::AlbumTitle).toString());
        if (info.contains(NowPlaying::AlbumArtist))
            metadata.insert(
                QStringLiteral("xesam:albumArtist"), nonEmpty(info.value(NowPlaying::AlbumArtist).toString()));
        if (info.contains(NowPlaying::PlaybackDuration))
            metadata.insert(
                QStringLiteral("mpris:length"), microseconds(info.value(NowPlaying::PlaybackDuration).toDouble()));
        return metadata;
    }

    qlonglong position() const
    {
        // A playing item's elapsed time runs on by the clock and can pass the end: 203 s into a
        // 200 s item is reported as 200000000. A length of 0 means unknown and sets no upper
        // bound.
        qlonglong position = microseconds(m_controls->currentElapsedTime());
        const qlonglong length = lengthUs();
        if (length > 0)
            position = qMin(position, length);
        return qMax(position, qlonglong(0));
    }

public slots:
    void Play() { command(MediaControls::Command::Play); }
    void Pause() { command(MediaControls::Command::Pause); }
    void PlayPause() { command(MediaControls::Command::TogglePlayPause); }
    void Stop() { command(MediaControls::Command::Stop); }
    void Next() { command(MediaControls::Command::NextTrack); }
    void Previous() { command(MediaControls::Command::PreviousTrack); }
    // A move by offset from the position the desktop is shown; the command centre's own seek and skip
    // commands stay refused, so it travels as a change of position. MPRIS: before the start is the
    // start, past the end is the next item.
    void Seek(qlonglong offset)
    {
        if (trackId() == g_noTrack)
            return;
        qlonglong target = 0;
        if (__builtin_add_overflow(position(), offset, &target))
            target = offset < 0 ? 0 : std::numeric_limits<qlonglong>::max();
        const qlonglong length = lengthUs();
        if (length > 0 && target > length) {
            command(MediaControls::Command::NextTrack);
            return;
        }
        command(MediaControls::Command::ChangePlaybackPosition, double(qMax(target, qlonglong(0))) / 1e6);
    }
    void SetPosition(const QDBusObjectPath& track, qlonglong position)
    {
        // MPRIS ignores a negative position, and a request for another item or past the end of this one,
        // which is stale.
        const qlonglong length = lengthUs();
        if (position < 0 || track.path() != trackId() || track.path() == g_noTrack || (length > 0 && position > length))
            return;
        command(MediaControls::Command::ChangePlaybackPosition, double(position) / 1e6);
    }
    void OpenUri(const QString& uri)
    {
        Q_UNUSED(uri)
        if (m_object->calledFromDBus())
            m_object->sendErrorReply(
                QDBusError::NotSupported, QStringLiteral("Opening media from the desktop is not supported"));
    }

signals:
    void Seeked(qlonglong position);

private:
    static QStringList nonEmpty(const QString& text) { return text.isEmpty() ? QStringList() : QStringList { text }; }

    QString trackId() const { return m_controls->nowPlayingInfo().isEmpty() ? g_noTrack : g_currentTrack; }

    // Gives 0 when the duration is missing, since an absent value converts to 0.0; callers take 0
    // as unknown.
    qlonglong lengthUs() const
    {
        return microseconds(m_controls->nowPlayingInfo().value(NowPlaying::PlaybackDuration).toDouble());
    }

    // The target runs before the bus call returns, so its status can still turn the reply into an
    // error: with no target for Next, the client reads "The command was refused (200)". A call
    // made inside the program has no bus message to answer, hence the calledFromDBus() test.
    void command(MediaControls::Command command, double position = 0)
    {
        const MediaControls::CommandStatus status = m_controls->sendCommand({ command, position });
        if (status != MediaControls::CommandStatus::Success && m_object->calledFromDBus())
            m_object->sendErrorReply(
                QDBusError::Failed, QStringLiteral("The command was refused (%1)").arg(int(status)));
    }

    // Clients follow the properties through PropertiesChanged; Position is only ever polled.
    void announceChanges()
    {
        // Has to come before the early return below: a write that changes just the elapsed time
        // alters no announced property, yet it may be a jump and must move the baseline.
        followPosition();
        QVariantMap changed;
        const QString status = playbackStatus();
        if (status != m_lastStatus)
            changed.insert(QStringLiteral("PlaybackStatus"), m_lastStatus = status);
        const QVariantMap meta = metadata();
        if (meta != m_lastMetadata)
            changed.insert(QStringLiteral("Metadata"), m_lastMetadata = meta);
        if (changed.isEmpty())
            return;
        // Qt's adaptors do not send this signal for changed properties, so it is built by hand:
        // interface name, changed values, and an empty list of invalidated names.
        QDBusMessage signal = QDBusMessage::createSignal(
            g_mprisPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        m_bus.send(signal);
    }

    // A position that does not follow from the one before is a jump, which MPRIS announces.
    void followPosition()
    {
        const double elapsed = m_controls->currentElapsedTime();
        // m_lastPlaying is the state that held since the last announcement. If playback was at
        // 10.0 s and 5 s have passed, 15.0 is expected: a write of 15.3 stays silent, one of 40.0
        // emits Seeked. While not playing, the expected position stands still.
        const double expected = m_lastElapsed + (m_lastPlaying ? double(m_positionClock.elapsed()) / 1000.0 : 0.0);
        if (std::fabs(elapsed - expected) > g_jumpSeconds)
            emit Seeked(position());
        m_lastElapsed = elapsed;
        m_lastPlaying = m_controls->playbackState() == MediaControls::PlaybackState::Playing;
        m_positionClock.restart();
    }

    MprisObject* m_object;
    MediaControls* m_controls;
    QDBusConnection m_bus;
    QString m_lastStatus;
    QVariantMap m_lastMetadata;
    double m_lastElapsed;
    bool m_lastPlaying;
    QElapsedTimer m_positionClock;
};

MediaControls& MediaControls::shared()
{
    static QPointer<MediaControls> instance;
    if (!instance) {
        instance = new MediaControls(QCoreApplication::instance());
        // The bus may answer late or never: the controls are published when it does.
        SessionBus::whenJoined(instance, [controls = instance.data()](const QDBusConnection& bus) {
            if (!SessionBus::configured())
                qInfo() << "No session bus: the media controls are not published";
            else if (!controls->publish(bus))
                qInfo() << "The media controls are not published on the session bus";
        });
    }
    return *instance;
}

MediaControls::MediaControls(QObject* parent)
    : QObject(parent)
{
    m_infoClock.start();
}

MediaControls::~MediaControls() = default;

void MediaControls::addTarget(Command command, QObject* target, const Action& action)
{
    m_targets.append({ command, target, action });
}

MediaControls::CommandStatus MediaControls::sendCommand(const CommandEvent& event)
{
    // Targets are tried in the order they were added. The first live match decides, even if it
    // reports a failure; later ones are not asked.
    for (const Target& target : qAsConst(m_targets)) {
        if (target.command == event.command && target.target)
            return target.action(event);
    }
    return CommandStatus::CommandFailed;
}

void MediaControls::setNowPlayingInfo(const QVariantMap& info)
{
    m_nowPlayingInfo = info;
    // Restarted before the signal, because the player adaptor reads currentElapsedTime() at once:
    // 30.0 written 20 s after the previous write would otherwise read as 50.0 while playing.
    m_infoClock.restart();
    emit nowPlayingInfoChanged();
}

void MediaControls::setPlaybackState(PlaybackState state)
{
    // The elapsed time counts from the last write of the information or the state, whichever is later.
    m_playbackState = state;
    m_infoClock.restart();
    emit playbackStateChanged();
}

double MediaControls::currentElapsedTime() const
{
    // A missing key counts as 0. While playing, 12.5 written 3000 ms ago gives 15.5; in other
    // states the written value stands as it is.
    const double elapsed = m_nowPlayingInfo.value(NowPlaying::ElapsedPlaybackTime).toDouble();
    if (m_playbackState != PlaybackState::Playing)
        return elapsed;
    return elapsed + double(m_infoClock.elapsed()) / 1000.0;
}

void* MediaControls::openLibrary(const char* path) { return dlopen(path, RTLD_NOW); }

void* MediaControls::resolve(void* library, const char* symbol) { return dlsym(library, symbol); }

bool MediaControls::publish(const QDBusConnection& bus)
{
    // An instance that has taken a name is refused too, so it is published at most once.
    if (!bus.isConnected() || !m_busName.isEmpty())
        return false;

    // ExportAdaptors exports the adaptors attached to the object, so both are made before it is
    // registered; deleting the object on failure takes them along. The object is registered before
    // the name, so a client that sees the name finds the interfaces ready.
    auto* object = new MprisObject(this);
    new MprisRootAdaptor(object);
    new MprisPlayerAdaptor(object, this, bus);
    QDBusConnection connection(bus);
    if (!connection.registerObject(g_mprisPath, object, QDBusConnection::ExportAdaptors)) {
        delete object;
        return false;
    }

    // MPRIS lets a second player of the same kind take a name of its own.
    QString name = g_mprisName;
    if (!connection.registerService(name)) {
        name = g_mprisName + QStringLiteral(".instance") + QString::number(getpid());
        if (!connection.registerService(name)) {
            connection.unregisterObject(g_mprisPath);
            delete object;
            return false;
        }
    }
    m_busName = name;
    qInfo() << "Media controls published on the session bus as" << name;
    return true;
}

#include "mediacontrols.moc"
