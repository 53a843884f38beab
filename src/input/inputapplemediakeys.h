#pragma once

#include "input/inputbase.h"
#include "platform/mediacontrols.h"
#include "player/playercomponent.h"

#include <QObject>
#include <QVariantMap>

class InputAppleMediaKeys;

// The media controls' command target: turns the system's play, pause, stop, next and previous
// commands into key presses of the backend and the playback-position control into a seek of the
// player; the seek and skip commands are refused. Owned by the backend; GUI thread.
class MediaKeysDelegate : public QObject {
    Q_OBJECT
public:
    MediaKeysDelegate(InputAppleMediaKeys* input, MediaControls* controls);
    ~MediaKeysDelegate() override;

    MediaControls::CommandStatus gotCommand(const MediaControls::CommandEvent& event);
    // A position that is not a finite, non-negative number of seconds is refused (CommandFailed).
    MediaControls::CommandStatus gotPlaybackPosition(const MediaControls::CommandEvent& event);

private:
    InputAppleMediaKeys* m_input;
};

// The media-keys backend: single presses ("KEY_PLAY", "KEY_PAUSE", "KEY_PLAY_PAUSE", "KEY_STOP",
// "KEY_NEXT", "KEY_PREV") from the source "AppleMediaKeys", and the system's Now Playing information
// kept up to date from the player's signals. Its start creates the player component when nothing has
// yet. Always starts; without the now-playing eligibility library only the visibility calls are left
// out. GUI thread only.
class InputAppleMediaKeys : public InputBase {
    Q_OBJECT
public:
    // controls: the media controls to serve; null for the system's own (MediaControls::shared()).
    explicit InputAppleMediaKeys(QObject* parent = nullptr, MediaControls* controls = nullptr);
    ~InputAppleMediaKeys() override;

    bool initInput() override;
    const char* inputName() override { return "AppleMediaKeys"; }

    // The path the now-playing eligibility library is loaded from.
    static const char* mediaRemotePath();

    // For the delegate.
    void sendKeyPress(const QString& keycode);

private slots:
    void handleStateChanged(PlayerComponent::State newState, PlayerComponent::State oldState);
    void handlePositionUpdate(qulonglong position);
    void handleUpdateDuration(qlonglong duration);
    void handleUpdateMetaData(const QVariantMap& meta);

private:
    using SetNowPlayingVisibility = void (*)(void* origin, int visibility);
    using GetLocalOrigin = void* (*)();
    using SetCanBeNowPlayingApplication = void (*)(bool canBe);

    // Writes one key into the Now Playing information, keeping the others.
    void updateNowPlayingInfo(const char* key, const QVariant& value);

    MediaControls* m_controls;
    MediaKeysDelegate* m_delegate = nullptr;
    SetNowPlayingVisibility m_setNowPlayingVisibility = nullptr;
    GetLocalOrigin m_getLocalOrigin = nullptr;
    SetCanBeNowPlayingApplication m_setCanBeNowPlayingApplication = nullptr;
    bool m_pendingElapsedTime = false;
    quint64 m_lastPosition = 0;
};
