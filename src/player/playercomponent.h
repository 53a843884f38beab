#pragma once

#include "core/componentbase.h"
#include "player/codecs.h"
#include "player/freeformoptions.h"
#include "player/mpvqt.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QTextStream;

// The "player" component: owns the one long-lived libmpv instance of the process, pumps its events on
// the GUI thread, derives the playback state from them and publishes control operations and playback
// signals to the page.
//
// Threads: everything runs on the GUI thread. libmpv's wake-up callback only emits onMpvEvents(), which a
// queued connection delivers to handleMpvEvents(). The video item and its renderer (render thread) hold
// copies of the engine handle; the last copy to go ends the engine.
class PlayerComponent : public ComponentBase {
    Q_OBJECT
    DEFINE_SINGLETON(PlayerComponent)
public:
    // Reaches the page as a number.
    enum State {
        Finished = 0,
        Canceled = 1,
        Error = 2,
        Paused = 3,
        Playing = 4,
        Buffering = 5,
    };
    Q_ENUM(State)

    // The stream kind of a page's stream selection.
    enum class MediaType {
        Subtitle = 0,
        Audio = 1,
    };

    // The engine's flags that decide the playback state, as the event pump last stored them.
    struct PlaybackFlags {
        bool inPlayback = false; // from a start-of-file event to the next end-of-file event
        bool paused = false;
        bool playbackActive = false; // the engine's core is not idle
        bool windowVisible = false; // the video output is configured
        bool canceled = false; // the last file ended by a stop
        QString error; // the engine's error text of the last file, when it ended with one
        int bufferingPercent = 100;
    };

    // What the state rules keep from one drain of the engine's events to the next.
    struct PlaybackMemory {
        State state = Finished;
        int lastBufferingPercent = -1; // the percentage last sent with buffering(), or -1
        bool videoPlaybackActive = false; // the value last sent with videoPlaybackActive()
    };

    // One application of the state rules: what to remember and which signals are due.
    struct PlaybackStep {
        PlaybackMemory next;
        // The cache percentage to store: in Buffering a full (or unavailable) cache counts as 0.
        int bufferingPercent = 100;
        bool stateEntered = false; // next.state differs from the previous state
        bool bufferingReported = false; // buffering(bufferingPercent) is due
        bool videoPlaybackActiveChanged = false; // videoPlaybackActive(next.videoPlaybackActive) is due
    };

    // The state rules, free of the engine and of signals: the same flags and memory give the same step.
    static PlaybackStep nextPlaybackStep(const PlaybackFlags& flags, const PlaybackMemory& previous);

    // Releases one held load hook.
    using LoadContinuation = std::function<void()>;

    ~PlayerComponent() override;

    // Creates and configures the engine; throws FatalException when it cannot be created or started.
    bool componentInitialize() override;
    const char* componentName() override { return "player"; }
    bool componentExport() override { return true; }
    // Registers the host command "player".
    void componentPostInitialize() override;

    Q_INVOKABLE virtual void seekTo(qlonglong ms);
    Q_INVOKABLE virtual void stop();
    Q_INVOKABLE virtual void streamSwitch();
    Q_INVOKABLE virtual void pause();
    Q_INVOKABLE virtual void play();
    Q_INVOKABLE virtual void setVolume(int volume);
    Q_INVOKABLE virtual int volume();
    Q_INVOKABLE virtual void setMuted(bool muted);
    Q_INVOKABLE virtual bool muted();
    Q_INVOKABLE virtual QVariant getAudioDeviceList();
    // The engine's output device until the next configuration; the setting stays. Only "auto" and the
    // devices the engine lists are taken; any other name is refused with a warning and the engine keeps
    // its device.
    Q_INVOKABLE virtual void setAudioDevice(const QString& name);
    Q_INVOKABLE virtual void setAudioStream(const QString& audioStream);
    Q_INVOKABLE virtual void setSubtitleStream(const QString& subtitleStream);
    Q_INVOKABLE virtual void setAudioDelay(qlonglong milliseconds);
    Q_INVOKABLE virtual void setSubtitleDelay(qlonglong milliseconds);
    Q_INVOKABLE virtual void setVideoOnlyMode(bool enable);
    Q_INVOKABLE virtual bool checkCodecSupport(const QString& codec);
    Q_INVOKABLE virtual QVariantList installedCodecDrivers();
    Q_INVOKABLE virtual QStringList installedDecoderCodecs();
    // The main window hands itself over (once, from the event loop). Sets "vo" from the setting
    // "debug.force_vo" ("libmpv" when empty, or when it names an output that writes files) and, for
    // "libmpv", gives the video item the engine.
    virtual void setWindow(QQuickWindow* window);

    // Stops what plays, then queues the item, and returns true; media queueMedia would refuse is refused
    // first, with false, and what plays goes on. The stream selections default to none.
    Q_INVOKABLE bool load(const QString& url, const QVariantMap& options, const QVariantMap& metadata,
        const QString& audioStream = QString(), const QString& subtitleStream = QString());
    // Appends the item to the engine's playlist; it starts when nothing else plays. A URL of a protocol
    // that could open a device or a filter graph (anything but a path, "file", "http" and "https") is
    // refused with a warning, and so is such a URL in an external stream selection ("#,url"), and an item
    // whose request header names or values ("headers" of the metadata, the user agent among them) hold a
    // control character, which would add lines of the page's choosing to the request. The page's values
    // (the user agent) reach the engine as per-file option values that cannot add options.
    Q_INVOKABLE void queueMedia(const QString& url, const QVariantMap& options, const QVariantMap& metadata,
        const QString& audioStream = QString(), const QString& subtitleStream = QString());
    Q_INVOKABLE void clearQueue();
    // Hands the text to libmpv as a command string when it is plainly a playback control; anything else
    // is refused with a warning that names the reason (see usercommandfilter.h).
    Q_INVOKABLE void userCommand(const QString& command);
    // The rectangle, in device pixels of the window's framebuffer (origin top left), the video is drawn in;
    // only its part inside the window is drawn, so a huge rectangle costs no more than the window.
    Q_INVOKABLE void setVideoRectangle(int x, int y, int w, int h);
    // rate in thousandths.
    Q_INVOKABLE void setPlaybackRate(int rate);
    // Whole seconds (positionUpdate, updateDuration and seekTo use milliseconds); 0 when unreadable.
    Q_INVOKABLE qlonglong getPosition();
    Q_INVOKABLE qlonglong getDuration();

    // The text of the debug overlay about the playing file; empty while idle.
    QString videoInformation() const;

    // The engine (empty before componentInitialize). GUI thread.
    const mpv::qt::Handle& mpvHandle() const { return m_mpv; }
    // Read by the video item while the GUI thread waits in the scene graph's synchronisation.
    QRect videoRectangle() const { return m_videoRectangle; }
    QQuickWindow* window() const { return m_window.data(); }
    State state() const { return m_state; }

    // Gives the main window's video item the engine; throws FatalException when the window is not the
    // main window or has no video item.
    void setQtQuickWindow(QQuickWindow* window);

    // Decoder choice (the engine properties "ad" and "vd").
    PlaybackInfo getPlaybackInfo();
    void setPreferredCodecs(const QList<CodecDriver>& codecs);
    void updateVideoAspectSettings();
    // The outputs and devices of the engine that free-form lines and the page may name.
    FreeformOptions::EngineFacts engineFacts() const;
    // True while settings writes wait to be re-applied to the engine (for at most a short moment).
    bool configurationPending() const { return m_reapplyTimer.isActive(); }
    void checkCurrentAudioDevice(const QSet<QString>& oldDevices, const QSet<QString>& newDevices);

public slots:
    void updateAudioDeviceList();
    void setAudioConfiguration();
    void setSubtitleConfiguration();
    void setVideoConfiguration();
    void setOtherConfiguration();
    void updateAudioConfiguration();
    void updateSubtitleConfiguration();
    void updateVideoConfiguration();
    void updateConfiguration();

signals:
    void playing();
    void buffering(float percent);
    void paused();
    void finished();
    void canceled();
    void error(const QString& msg);
    void stopped();
    void stateChanged(PlayerComponent::State newState, PlayerComponent::State oldState);
    void videoPlaybackActive(bool active);
    void windowVisible(bool visible);
    void updateDuration(qlonglong milliseconds);
    void positionUpdate(qulonglong position);
    void onVideoRecangleChanged();
    // Internal wake-up: libmpv has events waiting.
    void onMpvEvents();
    void onMetaData(const QVariantMap& meta, const QUrl& baseUrl);

private slots:
    // Runs the re-application the settings writes of one burst asked for, once.
    void reapplyPendingConfiguration();
    void handleMpvEvents();
    void onRestoreDisplay();
    void onCodecsLoadingDone(CodecsFetcher* sender);
    void onRefreshRateChange();
    void updateAudioDevice();

private:
    // What a burst of settings writes asks to re-apply; "Everything" is the re-application of a change of
    // the free-form section.
    enum Reapplication : unsigned {
        ReapplyAudio = 1,
        ReapplyVideo = 2,
        ReapplySubtitles = 4,
        ReapplyEverything = 8,
    };

    explicit PlayerComponent(QObject* parent = nullptr);

    // A settings section changed: its re-application joins the pending ones, which run together soon
    // after the burst of writes (each write re-applying everything would hold the window for as long as
    // the page keeps writing).
    void scheduleReapplication(Reapplication group);
    // Why the page's request headers are refused (with the warning logged); empty when they may be sent.
    static QString headerRefusal(const QVariantMap& metadata);

    void handleMpvEvent(mpv_event* event);
    void handlePropertyChange(const mpv_event_property* property);
    // Applies the state rules to the stored flags, then emits what they call for, in order.
    void updatePlaybackState();
    void emitStateEntered(State newState, State oldState);
    void initializeCodecSupport();

    // Load hooks: the "on_load" and "on_preloaded" steps with the continuation that releases the hook.
    void handleHookEvent(const mpv_event* event);
    void handleClientMessage(const mpv_event_client_message* message);
    void onLoadHook(const LoadContinuation& release);
    void onPreloadedHook(const LoadContinuation& release);
    void startCodecsLoading(const LoadContinuation& continuation);
    bool switchDisplayFrameRate();
    void reselectStream(const QString& selection, MediaType kind);
    QVariantList findStreamsForURL(const QString& url);

    void appendAudioFormat(QTextStream& info, const QString& property) const;
    // Why the page's media URL is refused (with the warning logged); empty when it may be played.
    static QString mediaRefusal(const QString& url);

    mpv::qt::Handle m_mpv;
    State m_state = Finished;
    bool m_paused = false;
    bool m_playbackActive = false;
    bool m_windowVisible = false;
    bool m_videoPlaybackActive = false;
    bool m_inPlayback = false;
    bool m_playbackCanceled = false;
    QString m_playbackError;
    int m_bufferingPercent = 100;
    int m_lastBufferingPercent = -1;
    double m_lastPositionUpdate = 0;
    qint64 m_playbackAudioDelay = 0;
    // Null again once the window is destroyed.
    QPointer<QQuickWindow> m_window;
    float m_mediaFrameRate = 0;
    QTimer m_restoreDisplayTimer;
    QTimer m_reloadAudioTimer;
    QTimer m_reapplyTimer;
    unsigned m_pendingReapplication = 0; // of Reapplication
    QSet<QString> m_audioDevices;
    QSet<QString> m_deviceAudioOutputs;
    bool m_streamSwitchImminent = false;
    QMap<QString, bool> m_codecSupport;
    bool m_doAc3Transcoding = false;
    QStringList m_passthroughCodecs;
    QVariantMap m_serverMediaInfo;
    QString m_currentSubtitleStream;
    QString m_currentAudioStream;
    QRect m_videoRectangle { -1, -1, -1, -1 };
};
