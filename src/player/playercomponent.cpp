/*
 * Runs one libmpv instance for the page: it configures the engine, queues media in it and turns
 * its events back into Qt signals. libmpv's wake-up emits a queued signal; handleMpvEvents then
 * drains the events, the handlers store what they learn in member flags, and updatePlaybackState
 * compares those with the last reported state and emits the changes. Loading a file pauses at two
 * libmpv hooks, the first for the display mode, the second for the stream choice, and both go
 * through the codec check before their continuation releases them. componentInitialize has to run
 * before the playback methods, since it creates the handle they use.
 */
#include "player/playercomponent.h"

#include "core/fatalexception.h"
#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "player/mpvcompat.h"
#include "player/playerquickitem.h"
#include "player/usercommandfilter.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/paths.h"
#include "ui/sandrelwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageLogger>
#include <QQuickItem>
#include <QtQml>

#include <algorithm>
#include <climits>
#include <cmath>

// Lets a continuation travel inside a QVariant, as startCodecsLoading does with the fetcher's
// userData.
Q_DECLARE_METATYPE(PlayerComponent::LoadContinuation)

namespace {
// libmpv's wake-up callback, on one of libmpv's threads: only the queued signal, never the client API.
void wakeup(void* context) { emit static_cast<PlayerComponent*>(context)->onMpvEvents(); }

// The words are for the log. The switch has no default, so a compiler can warn when a new state
// lacks a word; the empty string covers a value outside the enum.
const char* stateWord(PlayerComponent::State state)
{
    switch (state) {
    case PlayerComponent::Finished:
        return "finished";
    case PlayerComponent::Canceled:
        return "canceled";
    case PlayerComponent::Error:
        return "error";
    case PlayerComponent::Paused:
        return "paused";
    case PlayerComponent::Playing:
        return "playing";
    case PlayerComponent::Buffering:
        return "buffering";
    }
    return "";
}

// libmpv's level numbers grow with chattiness, so the tests run from the top down: a verbose line
// (50) goes to debug, a warning (30) to warning, and an error (20) falls through to critical.
void forwardLogMessage(const mpv_event_log_message* message)
{
    QString text = QString::fromUtf8(message->text);
    // Qt's logger ends the line itself; libmpv's own newline would leave a blank line after each
    // message.
    if (text.endsWith('\n'))
        text.chop(1);
    const QString line = QString::fromUtf8(message->prefix) + ": " + text;
    QMessageLogger logger;
    if (message->log_level >= 50)
        logger.debug().noquote() << line;
    else if (message->log_level >= 40)
        logger.info().noquote() << line;
    else if (message->log_level >= 30)
        logger.warning().noquote() << line;
    else
        logger.critical().noquote() << line;
}

QVariant setting(const char* section, const char* key)
{
    return SettingsComponent::Get().value(QString::fromLatin1(section), QString::fromLatin1(key));
}
}

PlayerComponent::PlayerComponent(QObject* parent)
    : ComponentBase(parent)
{
    // The web channel turns signal arguments into JSON by their registered types.
    qRegisterMetaType<PlayerComponent::State>();
    // One item type under two names, so QML that uses either of them loads.
    qmlRegisterType<PlayerQuickItem>("Sandrel", 1, 0, "MpvVideo");
    qmlRegisterType<PlayerQuickItem>("Sandrel", 1, 0, "SandrelVideo");

    m_restoreDisplayTimer.setSingleShot(true);
    connect(&m_restoreDisplayTimer, &QTimer::timeout, this, &PlayerComponent::onRestoreDisplay);
    // The display component announces its first reading before this component has an engine.
    connect(&DisplayComponent::Get(), &DisplayComponent::refreshRateChanged, this, [this]() {
        if (m_mpv.raw())
            onRefreshRateChange();
    });
    m_reloadAudioTimer.setSingleShot(true);
    connect(&m_reloadAudioTimer, &QTimer::timeout, this, &PlayerComponent::updateAudioDevice);
    // Collects settings changes for a short while before they are applied; queueMedia calls the
    // same slot directly instead of waiting for the interval.
    m_reapplyTimer.setSingleShot(true);
    m_reapplyTimer.setInterval(50);
    connect(&m_reapplyTimer, &QTimer::timeout, this, &PlayerComponent::reapplyPendingConfiguration);
}

PlayerComponent::~PlayerComponent()
{
    // No wake-up may reach this object once it is gone; the handle itself goes last, with the members.
    if (m_mpv.raw())
        mpv_set_wakeup_callback(m_mpv.raw(), nullptr, nullptr);
}

// The order matters. Options such as "config" and "config-dir" must be set before
// mpv_initialize(), which reads the configuration files; the properties are observed and the
// settings applied after it; the event handler is connected last. A failure to create or
// initialize the engine throws FatalException.
bool PlayerComponent::componentInitialize()
{
    m_mpv = mpv::qt::Handle::wrap(mpv_create());
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        throw FatalException(tr("Failed to load mpv."));

    // The special level "terminal-default" makes libmpv send what its terminal output would show,
    // so "msg-level" on the next line decides how much reaches forwardLogMessage.
    mpv_request_log_messages(mpv, "terminal-default");
    mpv::qt::SetPropertyValue(mpv, "msg-level", "all=v");
    // The engine reads its own configuration files from the data directory.
    mpv::qt::SetPropertyValue(mpv, "config", "yes");
    mpv::qt::SetPropertyValue(mpv, "config-dir", Paths::dataDir());
    // No script of the engine's own may act for the page.
    MpvCompat::turnOffBuiltInScripts(mpv);

    mpv_set_wakeup_callback(mpv, wakeup, this);

    mpv::qt::SetPropertyValue(mpv, "osd-level", "0");
    mpv::qt::SetPropertyValue(mpv, "demuxer-mkv-probe-start-time", false);
    mpv::qt::SetPropertyValue(mpv, "demuxer-lavf-probe-info", true);
    // When no audio device can be opened, the engine plays on into a null output, and
    // updateAudioDevice can name a real device later.
    mpv::qt::SetPropertyValue(mpv, "audio-fallback-to-null", "yes");
    // The decoder hands over all channels; mixing down is left to the engine's audio chain, where
    // "audio-channels" and "audio-normalize-downmix" apply.
    mpv::qt::SetPropertyValue(mpv, "ad-lavc-downmix", false);
    mpv::qt::SetPropertyValue(mpv, "audio-client-name", QCoreApplication::applicationName());
    mpv::qt::SetPropertyValue(mpv, "title", QCoreApplication::applicationName());
    mpv::qt::SetPropertyValue(mpv, "cache-seek-min", 5000);
    mpv::qt::SetPropertyValue(mpv, "ytdl", false);

    mpv::qt::SetPropertyValue(mpv, "tls-ca-file", "");
    // Media URLs carry access tokens: certificates are checked unless the user turned that off.
    const bool ignoreSSLErrors = SettingsComponent::Get().ignoreSSLErrors();
    mpv::qt::SetPropertyValue(mpv, "tls-verify", ignoreSSLErrors ? "no" : "yes");

    if (mpv_initialize(mpv) < 0)
        throw FatalException(tr("Failed to initialize mpv."));
    // Has to be filled before the audio setup below, because updateAudioDevice judges the
    // configured device by engineFacts().
    m_deviceAudioOutputs = FreeformOptions::deviceAudioOutputs(mpv);

    // The formats requested here are the types that handlePropertyChange casts the data to, so the
    // two must change together. Observing a property also delivers its present value once, which
    // fills the flags without a separate read.
    mpv_observe_property(mpv, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(mpv, 0, "playback-time", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "vo-configured", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, 0, "audio-device-list", MPV_FORMAT_NODE);
    mpv_observe_property(mpv, 0, "video-dec-params", MPV_FORMAT_NODE);

    // A hook holds the file until it is continued. The numbers 1 and 2 come back with the event,
    // but handleHookEvent goes by the hook's name.
    mpv_hook_add(mpv, 1, "on_load", 0);
    mpv_hook_add(mpv, 2, "on_preloaded", 0);

    // Comes before setAudioConfiguration, whose device check uses m_audioDevices, empty until this
    // call.
    updateAudioDeviceList();
    setAudioConfiguration();
    setVideoConfiguration();
    setSubtitleConfiguration();
    setOtherConfiguration();

    SettingsComponent& settings = SettingsComponent::Get();
    const std::pair<const char*, Reapplication> sections[] { { "audio", ReapplyAudio }, { "video", ReapplyVideo },
        { "subtitles", ReapplySubtitles }, { "other", ReapplyEverything } };
    // The sections are connected after the settings were applied above, so this first application
    // schedules nothing. A section that does not exist is skipped. The capture group = group makes
    // a copy because C++17 does not let a lambda capture a structured binding by its name alone.
    for (const auto& [name, group] : sections) {
        if (SettingsSection* section = settings.findSection(QString::fromLatin1(name)))
            connect(section, &SettingsSection::valuesUpdated, this,
                [this, group = group]() { scheduleReapplication(group); });
    }

    initializeCodecSupport();
    Codecs::initCodecs();

    QStringList present;
    for (const CodecDriver& codec : Codecs::getCachedCodecList()) {
        if (codec.present)
            present << codec.driver + (codec.type == CodecType::Encoder ? "(enc)" : "");
    }
    qInfo().noquote() << "Present codecs:" << present.join(' ');

    // Events that came before this connection existed are drained by the first emission.
    connect(this, &PlayerComponent::onMpvEvents, this, &PlayerComponent::handleMpvEvents, Qt::QueuedConnection);
    // The connection is queued, so the handler first runs from the event loop, after this function
    // has returned.
    emit onMpvEvents();
    return true;
}

void PlayerComponent::componentPostInitialize()
{
    // The method is given as a string, so renaming userCommand means changing it here too.
    InputComponent::Get().registerHostCommand("player", this, "userCommand");
}

// Several wake-ups can stand for one batch of events and one wake-up for many, so the queue is
// emptied each time. The state is worked out once per batch: a pause and its undoing in the same
// batch emit neither paused() nor playing().
void PlayerComponent::handleMpvEvents()
{
    while (m_mpv.raw()) {
        // A timeout of 0 polls instead of blocking this thread. The event and its data belong to
        // libmpv and last until the next mpv_wait_event() call, so handlers must copy what they
        // want to keep.
        mpv_event* event = mpv_wait_event(m_mpv.raw(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleMpvEvent(event);
    }
    updatePlaybackState();
}

void PlayerComponent::handleMpvEvent(mpv_event* event)
{
    switch (event->event_id) {
    case MPV_EVENT_LOG_MESSAGE:
        forwardLogMessage(static_cast<mpv_event_log_message*>(event->data));
        break;
    case MPV_EVENT_START_FILE:
        m_inPlayback = true;
        break;
    case MPV_EVENT_END_FILE: {
        const auto* endFile = static_cast<mpv_event_end_file*>(event->data);
        // Clears the previous file's outcome first. A reason other than STOP or ERROR, such as the
        // normal end of the file, leaves both fields clear, which nextPlaybackStep reads as
        // Finished.
        m_inPlayback = false;
        m_playbackCanceled = false;
        m_playbackError.clear();
        if (endFile->reason == MPV_END_FILE_REASON_STOP)
            m_playbackCanceled = true;
        else if (endFile->reason == MPV_END_FILE_REASON_ERROR)
            m_playbackError = QString::fromUtf8(mpv_error_string(endFile->error));
        // Switch the display back once nothing else is about to play, unless the page only swaps streams.
        if (!m_streamSwitchImminent)
            m_restoreDisplayTimer.start(0);
        // The announcement covers one end of file; the next one restores the display again unless
        // streamSwitch() is called anew.
        m_streamSwitchImminent = false;
        break;
    }
    case MPV_EVENT_CLIENT_MESSAGE:
        handleClientMessage(static_cast<mpv_event_client_message*>(event->data));
        break;
    case MPV_EVENT_HOOK:
        handleHookEvent(event);
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(static_cast<mpv_event_property*>(event->data));
        break;
    default:
        break;
    }
}

// A property that is unavailable arrives with MPV_FORMAT_NONE and no data, so the format has to be
// tested before the data is read. For "pause", "core-idle", "playback-time" and "duration" such an
// event changes nothing.
void PlayerComponent::handlePropertyChange(const mpv_event_property* property)
{
    const QByteArray name(property->name);
    const bool isFlag = property->format == MPV_FORMAT_FLAG;
    const bool isDouble = property->format == MPV_FORMAT_DOUBLE;

    if (name == "pause") {
        if (isFlag)
            m_paused = *static_cast<int*>(property->data) != 0;
    } else if (name == "core-idle") {
        if (isFlag)
            m_playbackActive = *static_cast<int*>(property->data) == 0;
    } else if (name == "cache-buffering-state") {
        // Without a percentage there is no cache to wait for, so it counts as full.
        if (property->format == MPV_FORMAT_INT64)
            m_bufferingPercent = int(*static_cast<int64_t*>(property->data));
        else
            m_bufferingPercent = 100;
    } else if (name == "playback-time") {
        if (isDouble) {
            const double time = *static_cast<double*>(property->data);
            // Small steps are dropped, in both directions. From 10.0 s, an update to 10.01 is
            // skipped, and because the remembered time stays at 10.0, the next one at 10.02
            // passes; slow progress therefore cannot be swallowed. Negative times are raised to 0
            // before the cast, since the signal carries an unsigned number.
            if (std::fabs(time - m_lastPositionUpdate) > 0.015) {
                emit positionUpdate(quint64(std::max(time * 1000.0, 0.0)));
                m_lastPositionUpdate = time;
            }
        }
    } else if (name == "vo-configured") {
        // Here an unavailable value means false, unlike for "pause", and the signal goes out on
        // each event, changed or not.
        m_windowVisible = isFlag && *static_cast<int*>(property->data) != 0;
        emit windowVisible(m_windowVisible);
    } else if (name == "duration") {
        if (isDouble)
            emit updateDuration(qint64(*static_cast<double*>(property->data) * 1000.0));
    } else if (name == "audio-device-list") {
        // The list carried by the event is not used; updateAudioDeviceList reads the property
        // again.
        updateAudioDeviceList();
    } else if (name == "video-dec-params") {
        updateVideoAspectSettings();
    }
}

// Works from its arguments alone and emits nothing; updatePlaybackState stores and reports the
// result. Without a file the last outcome decides, and an error outranks a cancellation. With a
// file, pause outranks the rest, so pausing while the cache fills gives Paused. What is neither
// paused nor active is Buffering.
PlayerComponent::PlaybackStep PlayerComponent::nextPlaybackStep(
    const PlaybackFlags& flags, const PlaybackMemory& previous)
{
    PlaybackStep step;
    step.bufferingPercent = flags.bufferingPercent;

    State& state = step.next.state;
    if (!flags.inPlayback) {
        if (!flags.error.isEmpty())
            state = Error;
        else if (flags.canceled)
            state = Canceled;
        else
            state = Finished;
    } else if (flags.paused) {
        state = Paused;
    } else if (flags.playbackActive) {
        state = Playing;
    } else {
        state = Buffering;
        // The core waits, so the cache is not really full: 100 would tell the page that buffering is over.
        if (step.bufferingPercent == 100)
            step.bufferingPercent = 0;
    }
    step.stateEntered = state != previous.state;

    // Entering Buffering reports the percentage once, even when it equals the one sent last time.
    const int lastSent = step.stateEntered ? -1 : previous.lastBufferingPercent;
    // While Buffering lasts, 40 after 40 is silent and 41 is reported. The percentage is
    // remembered in the other states too, which is why entry compares with -1, a value no
    // percentage has.
    step.bufferingReported = state == Buffering && step.bufferingPercent != lastSent;
    step.next.lastBufferingPercent = step.bufferingPercent;

    // Needs both: sound without a visible video output does not count, nor does a visible picture
    // that is paused or buffering.
    step.next.videoPlaybackActive = state == Playing && flags.windowVisible;
    step.videoPlaybackActiveChanged = step.next.videoPlaybackActive != previous.videoPlaybackActive;
    return step;
}

void PlayerComponent::updatePlaybackState()
{
    PlaybackFlags flags;
    flags.inPlayback = m_inPlayback;
    flags.paused = m_paused;
    flags.playbackActive = m_playbackActive;
    flags.windowVisible = m_windowVisible;
    flags.canceled = m_playbackCanceled;
    flags.error = m_playbackError;
    flags.bufferingPercent = m_bufferingPercent;
    const PlaybackStep step = nextPlaybackStep(flags, { m_state, m_lastBufferingPercent, m_videoPlaybackActive });

    // The corrected value is written back, so a 100 that was turned into 0 stays 0 until the
    // engine reports a new percentage.
    m_bufferingPercent = step.bufferingPercent;
    if (step.stateEntered) {
        // Listeners of stateChanged still read the old state through state().
        emitStateEntered(step.next.state, m_state);
        m_state = step.next.state;
    }

    // Sent after stateChanged, so a listener already knows of the Buffering state when its first
    // percentage arrives.
    if (step.bufferingReported)
        emit buffering(float(m_bufferingPercent));
    m_lastBufferingPercent = step.next.lastBufferingPercent;

    if (step.videoPlaybackActiveChanged) {
        m_videoPlaybackActive = step.next.videoPlaybackActive;
        emit videoPlaybackActive(m_videoPlaybackActive);
    }
}

// The signal for the particular state goes out before the general stateChanged. Finished and
// Canceled both add stopped(), Error does not. Buffering has no signal here because
// updatePlaybackState sends the percentage itself.
void PlayerComponent::emitStateEntered(State newState, State oldState)
{
    if (newState == Error)
        qInfo() << QString("Entering state: error (" + m_playbackError + ")");
    else
        qInfo("Entering state: %s", stateWord(newState));

    switch (newState) {
    case Finished:
        emit finished();
        emit stopped();
        break;
    case Canceled:
        emit canceled();
        emit stopped();
        break;
    case Error:
        emit error(m_playbackError);
        break;
    case Paused:
        emit paused();
        break;
    case Playing:
        emit playing();
        break;
    case Buffering:
        break;
    }
    emit stateChanged(newState, oldState);
}

void PlayerComponent::initializeCodecSupport()
{
    for (const char* name : { "mpeg2video", "vc1" }) {
        // checkCodecSupport also answers true for names missing from this map, so an entry changes
        // an answer only when it is false.
        m_codecSupport[QString::fromLatin1(name)] = true;
        qInfo() << "Codec" << QString::fromLatin1(name) << "present";
    }
}

// The engine drops the waiting entries; the file that is playing goes on.
void PlayerComponent::clearQueue() { mpv::qt::RunCommand(m_mpv.raw(), QStringList { "playlist_clear" }); }

void PlayerComponent::seekTo(qlonglong ms)
{
    // libmpv counts in seconds, so 90500 ms is sent as 90.5. "exact" goes to that very position
    // instead of a nearby keyframe.
    mpv::qt::RunCommand(m_mpv.raw(), QVariantList { "seek", ms / 1000.0, "absolute+exact" });
}

void PlayerComponent::stop() { mpv::qt::RunCommand(m_mpv.raw(), QStringList { "stop" }); }

void PlayerComponent::pause() { mpv::qt::RunCommand(m_mpv.raw(), QStringList { "set", "pause", "yes" }); }

void PlayerComponent::play() { mpv::qt::RunCommand(m_mpv.raw(), QStringList { "set", "pause", "no" }); }

void PlayerComponent::setVolume(int volume) { mpv::qt::SetPropertyValue(m_mpv.raw(), "volume", volume); }

// A failed read is an error value, which converts to nothing: the result is 0 here and false in
// muted().
int PlayerComponent::volume() { return mpv::qt::GetPropertyValue(m_mpv.raw(), "volume").toInt(); }

void PlayerComponent::setMuted(bool muted) { mpv::qt::SetPropertyValue(m_mpv.raw(), "mute", muted); }

bool PlayerComponent::muted() { return mpv::qt::GetPropertyValue(m_mpv.raw(), "mute").toBool(); }

void PlayerComponent::setSubtitleDelay(qlonglong milliseconds)
{
    mpv::qt::SetPropertyValue(m_mpv.raw(), "sub-delay", milliseconds / 1000.0);
}

void PlayerComponent::setVideoOnlyMode(bool enable)
{
    // The cast gives null for a missing window and for one of another class; the call then does
    // nothing.
    if (auto* window = qobject_cast<SandrelWindow*>(m_window.data()))
        window->setWebVisible(!enable);
}

void PlayerComponent::userCommand(const QString& command)
{
    if (!m_mpv.raw())
        return;
    // The filter decides on the text as the page sent it, and its commandText() gives the form
    // that the engine receives.
    const QString refused = UserCommandFilter::refusal(command);
    if (!refused.isEmpty()) {
        qWarning() << qPrintable("Refusing engine command from the page (" + refused + "):") << command;
        return;
    }
    // The UTF-8 buffer is a temporary that lives to the end of this statement, long enough for the
    // call.
    mpv_command_string(m_mpv.raw(), UserCommandFilter::commandText(command).toUtf8().constData());
}

void PlayerComponent::setVideoRectangle(int x, int y, int w, int h)
{
    // Far beyond any framebuffer, yet small enough that the rectangle's edges never overflow; the renderer
    // draws only the part inside the window.
    const int limit = 1 << 20;
    // The limit is 1048576, so a width of 2000000 becomes 1048576, and x + w is at most 2097152,
    // far within an int.
    auto bounded = [limit](int value) { return std::clamp(value, -limit, limit); };
    const QRect rectangle(bounded(x), bounded(y), bounded(w), bounded(h));
    // An unchanged rectangle emits nothing, so the page may repeat the call freely.
    if (rectangle == m_videoRectangle)
        return;
    m_videoRectangle = rectangle;
    emit onVideoRecangleChanged();
}

// The rate is in thousandths: 1000 is normal speed, 1500 is sent as 1.5.
void PlayerComponent::setPlaybackRate(int rate) { mpv::qt::SetPropertyValue(m_mpv.raw(), "speed", rate / 1000.0); }

qlonglong PlayerComponent::getPosition()
{
    // Stays false when the property cannot be read, for instance with no file loaded; the result
    // is then 0.
    bool ok = false;
    const double seconds = mpv::qt::GetPropertyValue(m_mpv.raw(), "playback-time").toDouble(&ok);
    return ok ? qlonglong(seconds) : 0;
}

qlonglong PlayerComponent::getDuration()
{
    bool ok = false;
    const double seconds = mpv::qt::GetPropertyValue(m_mpv.raw(), "duration").toDouble(&ok);
    return ok ? qlonglong(seconds) : 0;
}

// A null window is remembered but leaves the engine alone. With a forced output other than
// "libmpv" the QML video item is not attached, because the engine then does the drawing itself.
void PlayerComponent::setWindow(QQuickWindow* window)
{
    m_window = window;
    if (!window || !m_mpv.raw())
        return;
    QString vo = setting("video", "debug.force_vo").toString();
    const QString refused = vo.isEmpty() ? QString() : UserCommandFilter::videoOutputRefusal(vo);
    if (!refused.isEmpty())
        qWarning() << qPrintable("Refusing the forced video output (" + refused + ")");
    if (vo.isEmpty() || !refused.isEmpty())
        vo = QStringLiteral("libmpv");
    mpv::qt::SetPropertyValue(m_mpv.raw(), "vo", vo);
    if (vo == QLatin1String("libmpv"))
        setQtQuickWindow(window);
}

void PlayerComponent::setQtQuickWindow(QQuickWindow* window)
{
    auto* mainWindow = qobject_cast<SandrelWindow*>(window);
    PlayerQuickItem* video = mainWindow ? mainWindow->videoItem() : nullptr;
    // A window of another class ends here just like a missing item: either way there is nothing to
    // draw into.
    if (!video)
        throw FatalException(tr("Failed to load video element."));
    video->initMpv(this);
}

// queueMedia makes the same checks but returns nothing, so the result here is how a caller learns
// of a refusal.
bool PlayerComponent::load(const QString& url, const QVariantMap& options, const QVariantMap& metadata,
    const QString& audioStream, const QString& subtitleStream)
{
    // Refused media must not stop what plays.
    if (!mediaRefusal(url).isEmpty() || !headerRefusal(metadata).isEmpty())
        return false;
    stop();
    queueMedia(url, options, metadata, audioStream, subtitleStream);
    return true;
}

void PlayerComponent::queueMedia(const QString& url, const QVariantMap& options, const QVariantMap& metadata,
    const QString& audioStream, const QString& subtitleStream)
{
    // Before anything else: the item that plays keeps its frame rate, server information and options.
    if (!mediaRefusal(url).isEmpty() || !headerRefusal(metadata).isEmpty())
        return;
    InputComponent::Get().cancelAutoRepeat();
    // Settings written just before the item are in force when it starts.
    reapplyPendingConfiguration();

    // A missing frame rate becomes 0, which switchDisplayFrameRate takes as unknown.
    m_mediaFrameRate = metadata.value("frameRate").toFloat();
    m_serverMediaInfo = metadata.value("media").toMap();

    setVideoConfiguration();
    setOtherConfiguration();

    const QUrl qurl(url, QUrl::TolerantMode);
    const QString encodedUrl = qurl.toString(QUrl::FullyEncoded);

    QVariantMap extraOptions;
    // A negative start would count from the end of the file: it starts from the beginning instead.
    const QVariant start = options.value("startMilliseconds");
    // The option is in seconds with six significant digits: 90500 ms gives "+90.5", and 12345678
    // ms gives "+12345.7". A missing value converts to 0 and sets no start.
    if (start.toLongLong() > 0)
        extraOptions.insert("start", "+" + QString::number(start.toDouble() / 1000.0, 'g', 6));
    // Keeps the engine from picking default tracks of its own before onPreloadedHook sets the
    // wanted ones.
    extraOptions.insert("aid", "no");
    extraOptions.insert("sid", "no");
    // Otherwise cover art in a music file would count as a video track and open a video output.
    if (metadata.value("type").toString() == QLatin1String("music"))
        extraOptions.insert("vid", "no");
    // A missing "autoplay" converts to false, so the item loads paused. The option is set either
    // way, so the pause state left by the previous item does not carry over.
    extraOptions.insert("pause", options.value("autoplay").toBool() ? "no" : "yes");
    const QString userAgent = metadata.value("headers").toMap().value("User-Agent").toString();
    if (!userAgent.isEmpty())
        extraOptions.insert("user-agent", userAgent);
    extraOptions.insert("ad", "");
    extraOptions.insert("vd", "");

    // The streams are selected at the "on_preloaded" hook, once the file's tracks are known.
    m_currentSubtitleStream = subtitleStream;
    m_currentAudioStream = audioStream;

    // "append-play" starts the item at once when the engine is idle and otherwise puts it behind
    // what is playing.
    mpv::qt::RunCommand(m_mpv.raw(), MpvCompat::loadFileCommand(encodedUrl, "append-play", extraOptions));

    // Listeners get the address without its path and query, so a token in the query is not handed
    // on with the metadata.
    QUrl baseUrl = qurl;
    baseUrl.setPath(QString());
    baseUrl.setQuery(QString());
    emit onMetaData(metadata.value("metadata").toMap(), baseUrl);
}

// Returns the reason for refusing, or an empty string when the media may be loaded; callers test
// just for emptiness.
QString PlayerComponent::mediaRefusal(const QString& url)
{
    // libmpv's other protocols open devices, file descriptors and filter graphs that load libraries. The
    // engine gets the fully encoded form, so that is judged too.
    QString refused = UserCommandFilter::urlRefusal(url);
    if (refused.isEmpty())
        refused = UserCommandFilter::urlRefusal(QUrl(url, QUrl::TolerantMode).toString(QUrl::FullyEncoded));
    if (!refused.isEmpty())
        qWarning() << qPrintable("Refusing media from the page (" + refused + "):") << url;
    return refused;
}

// The first offending header ends the search. The message names the header but not its value,
// which may be a credential. Metadata without headers gives an empty map and passes.
QString PlayerComponent::headerRefusal(const QVariantMap& metadata)
{
    const QVariantMap headers = metadata.value("headers").toMap();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        // A line end in a header would end the header and start another of the page's choosing.
        if (UserCommandFilter::hasControlCharacter(it.key())
            || UserCommandFilter::hasControlCharacter(it.value().toString())) {
            const QString refused = "header " + it.key() + " with a control character";
            qWarning() << qPrintable("Refusing media from the page (" + refused + ")");
            return refused;
        }
    }
    return QString();
}

// Has to be called before the end of the file it is meant for: the flag waits for the next
// MPV_EVENT_END_FILE, which then leaves the display mode alone and clears it.
void PlayerComponent::streamSwitch() { m_streamSwitchImminent = true; }

void PlayerComponent::setAudioStream(const QString& audioStream)
{
    // Stored as well as applied, so that a choice made while the file is still loading is used
    // again by onPreloadedHook.
    m_currentAudioStream = audioStream;
    reselectStream(m_currentAudioStream, MediaType::Audio);
}

void PlayerComponent::setSubtitleStream(const QString& subtitleStream)
{
    m_currentSubtitleStream = subtitleStream;
    reselectStream(m_currentSubtitleStream, MediaType::Subtitle);
}

// The id is copied into the continuation, since the event is gone by the time that runs. A hook
// added in componentInitialize needs a branch here too, or nothing would release its file.
void PlayerComponent::handleHookEvent(const mpv_event* event)
{
    const auto* hook = static_cast<const mpv_event_hook*>(event->data);
    const QByteArray name(hook->name);
    const uint64_t id = hook->id;
    // The continuations run only from this object's own timer and fetcher slot, so they reach the engine
    // through it and hold no handle copy of their own: a fetcher still pending at exit keeps no engine alive.
    if (name == "on_load") {
        onLoadHook([this, id]() {
            qInfo("resuming loading");
            mpv_hook_continue(m_mpv.raw(), id);
        });
    } else if (name == "on_preloaded") {
        onPreloadedHook([this, id]() { mpv_hook_continue(m_mpv.raw(), id); });
    }
}

// The message form of the same hooks, for a sender that drives them by "hook_run" messages and takes
// "hook-ack" back. libmpv itself no longer sends these (it uses MPV_EVENT_HOOK).
void PlayerComponent::handleClientMessage(const mpv_event_client_message* message)
{
    // The message is read as "hook_run", kind, id; with fewer than three arguments the accesses
    // below would go past the end. Kinds "1" and "2" stand for the hooks added under those
    // numbers.
    if (message->num_args < 3 || qstrcmp(message->args[0], "hook_run") != 0)
        return;
    const QByteArray kind(message->args[1]);
    const QString id = QString::fromUtf8(message->args[2]);
    if (kind == "1") {
        onLoadHook([this, id]() {
            qInfo("resuming loading");
            mpv::qt::RunCommand(m_mpv.raw(), QStringList { "hook-ack", id });
        });
    } else if (kind == "2") {
        onPreloadedHook([this, id]() { mpv::qt::RunCommand(m_mpv.raw(), QStringList { "hook-ack", id }); });
    }
}

// Both branches end in startCodecsLoading, so the hook is released whether or not the mode
// changed. The wait applies after a real switch, to let the display settle before the file opens.
void PlayerComponent::onLoadHook(const LoadContinuation& release)
{
    if (switchDisplayFrameRate()) {
        // A negative delay (the setting is hidden) counts as none: the hook must always be released.
        const int delay = std::clamp(setting("video", "refreshrate.delay").toInt(), 0, INT_MAX / 1000);
        qInfo() << "waiting" << delay * 1000 << "msec after rate switch before loading";
        // With this object as context, the timer's function is dropped if the component is
        // destroyed first.
        QTimer::singleShot(delay * 1000, this, [this, release]() {
            qInfo("checking codecs");
            startCodecsLoading(release);
        });
    } else {
        qInfo("checking codecs");
        startCodecsLoading(release);
    }
}

// At this point the tracks are known but playback has not begun, so the selection is in place from
// the start. The codec check runs a second time because the one in onLoadHook came before the
// tracks were known.
void PlayerComponent::onPreloadedHook(const LoadContinuation& release)
{
    reselectStream(m_currentSubtitleStream, MediaType::Subtitle);
    reselectStream(m_currentAudioStream, MediaType::Audio);
    startCodecsLoading(release);
}

// True means that the display mode really changed, which is what makes onLoadHook wait. The early
// returns leave the restore timer running, so a switch-back still due from the previous file goes
// ahead when this file wants no switch.
bool PlayerComponent::switchDisplayFrameRate()
{
    qDebug() << "Video framerate:" << m_mediaFrameRate << "fps";
    if (!setting("video", "refreshrate.auto_switch").toBool()) {
        qDebug() << "Not switching refresh-rate (disabled by settings).";
        return false;
    }
    if (!setting("main", "fullscreen").toBool()) {
        qDebug() << "Not switching refresh-rate (not in fullscreen mode).";
        return false;
    }
    if (m_mediaFrameRate < 1) {
        qDebug() << "Not switching refresh-rate (no known video framerate).";
        return false;
    }
    // A pending switch-back from the previous file must not undo this switch.
    m_restoreDisplayTimer.stop();
    if (DisplayComponent::Get().switchToBestVideoMode(m_mediaFrameRate)) {
        // queueMedia applied these for the mode before the switch, so they are applied again for
        // the new one.
        setVideoConfiguration();
        setOtherConfiguration();
        return true;
    }
    qDebug() << "Switching refresh-rate failed or unnecessary.";
    return false;
}

void PlayerComponent::startCodecsLoading(const LoadContinuation& continuation)
{
    // The fetcher carries the continuation until onCodecsLoadingDone, which runs it and disposes
    // of the fetcher. The hook stays held until done is emitted, so that signal must come even
    // when there is nothing to install.
    auto* fetcher = new CodecsFetcher;
    fetcher->userData = QVariant::fromValue(continuation);
    // Connected before installCodecs, so that a done emitted from within that call is not missed.
    connect(fetcher, &CodecsFetcher::done, this, &PlayerComponent::onCodecsLoadingDone);

    Codecs::updateCachedCodecList();
    const QList<CodecDriver> codecs = Codecs::determineRequiredCodecs(getPlaybackInfo());
    setPreferredCodecs(codecs);
    fetcher->installCodecs(codecs);
}

void PlayerComponent::onCodecsLoadingDone(CodecsFetcher* sender)
{
    // The fetcher may still be inside its own signal, so it is deleted later, from the event loop.
    sender->deleteLater();
    const LoadContinuation continuation = sender->userData.value<LoadContinuation>();
    if (continuation)
        continuation();
}

// Reads four forms of selection. "#3" is track 3; "#3,url" is track 3 and also adds that url;
// "#,url" adds the url and selects the track it became; an empty one turns the kind off. Text
// without a leading '#' leaves both id and url empty and takes the file's first own track of that
// kind.
void PlayerComponent::reselectStream(const QString& selection, MediaType kind)
{
    const bool audio = kind == MediaType::Audio;
    const QString trackType = audio ? "audio" : "sub";
    const QString property = audio ? "aid" : "sid";
    const QString addCommand = audio ? "audio-add" : "sub-add";

    QString id;
    QString url;
    if (selection.startsWith('#')) {
        const int comma = selection.indexOf(',');
        if (comma < 0) {
            id = selection.mid(1);
        } else {
            // For "#,subs.srt" the comma is at 1, so the id has length 0 and the url is
            // "subs.srt".
            id = selection.mid(1, comma - 1);
            url = selection.mid(comma + 1);
        }
    } else if (selection.isEmpty()) {
        mpv::qt::SetPropertyValue(m_mpv.raw(), property, "no");
        return;
    }

    // A url that is already among the tracks is not added again, so repeated selection, as in
    // onPreloadedHook, makes no duplicates.
    if (!url.isEmpty() && findStreamsForURL(url).isEmpty()) {
        const QString refused = UserCommandFilter::urlRefusal(url);
        if (refused.isEmpty())
            mpv::qt::RunCommand(m_mpv.raw(), QStringList { addCommand, url });
        else
            qWarning() << qPrintable("Refusing a stream from the page (" + refused + "):") << url;
    }

    QString value = QStringLiteral("no");
    if (!id.isEmpty()) {
        value = id;
    } else {
        // Asks the engine again rather than using the lookup above, since the track may have been
        // added just now and its id is known only from the new list.
        for (const QVariant& entry : findStreamsForURL(url)) {
            const QVariantMap track = entry.toMap();
            if (track.value("type").toString() == trackType && track.value("external-filename").toString() == url) {
                value = track.value("id").toString();
                break;
            }
        }
    }
    // Audio falls back to track 1 when no match was found, whereas a subtitle given by url alone
    // stays off: if "#,subs.srt" yields no track, "sid" is set to "no".
    if ((audio || !id.isEmpty()) && value == QLatin1String("no"))
        value = QStringLiteral("1");

    mpv::qt::SetPropertyValue(m_mpv.raw(), property, value);
}

// An empty url selects the tracks inside the file, any other one the external tracks loaded from
// exactly that name. A failed read of the list gives an empty result.
QVariantList PlayerComponent::findStreamsForURL(const QString& url)
{
    QVariantList streams;
    for (const QVariant& entry : mpv::qt::GetPropertyValue(m_mpv.raw(), "track-list").toList()) {
        const QVariantMap track = entry.toMap();
        const bool external = track.value("external").toBool();
        if (url.isEmpty() ? !external : (external && track.value("external-filename").toString() == url))
            streams.append(track);
    }
    return streams;
}

// Runs from the event loop after a file has ended. "idle-active" is false while another entry
// plays or loads, so the mode is kept between queued items; a failed read also converts to false
// and leaves the display as it is.
void PlayerComponent::onRestoreDisplay()
{
    // Only when nothing else is playing or about to play.
    if (mpv::qt::GetPropertyValue(m_mpv.raw(), "idle-active").toBool())
        DisplayComponent::Get().restorePreviousVideoMode();
}
