#pragma once

#include "input/inputbase.h"
#include "platform/infraredremote.h"

#include <QString>

class InputAppleRemote;

// The infrared driver's delegate: configures and starts the shared driver and hands its callbacks
// (which arrive on the GUI thread) to the backend. Owned by the backend, which outlives it.
class AppleRemoteDelegate : public InfraredRemoteDelegate {
    Q_OBJECT
public:
    explicit AppleRemoteDelegate(InputAppleRemote* remoteHandler);
    ~AppleRemoteDelegate() override;

    // Becomes the driver's delegate, turns hold simulation off and lock lending on and starts the
    // driver exclusively; false (and a critical message) when the receiver cannot be opened.
    bool setupRemote();
    // "<manufacturer>-<product>".
    static QString remoteNameFromAttributes(const InfraredRemoteAttributes& attributes);

    void remoteButtonEvent(quint32 buttonCode, bool pressed, const InfraredRemoteAttributes& attributes) override;
    void hardwareAdded(const InfraredRemoteAttributes& attributes) override;
    void hardwareReleased(const InfraredRemoteAttributes& attributes) override;
    void hardwareFailed(const InfraredRemoteError& error) override;
    void remoteIdChanged(int oldId, int newId, const InfraredRemoteAttributes& attributes) override;

private:
    InputAppleRemote* m_remoteHandler;
};

// The infrared-remote backend: every button press is a KeyDown and every release a KeyUp from the
// source "AppleRemote", with the button number as keycode. Universal remotes that imitate more
// buttons by switching their remote id between 150 and 160 are reported as "<id>-<button>" while the
// setting "emulatezdv" of "appleremote" is on. GUI thread only.
class InputAppleRemote : public InputBase {
    Q_OBJECT
public:
    explicit InputAppleRemote(QObject* parent = nullptr);
    ~InputAppleRemote() override;

    bool initInput() override;
    const char* inputName() override { return "AppleRemote"; }

    void remoteButtonEvent(quint8 button, bool pressed, const QString& remoteName);
    void changeRemoteID(int id) { m_remoteId = id; }
    void addRemote(const QString& name);
    void removeRemote(const QString& name);
    void addRemoteFailed(const QString& message);

    int remoteId() const { return m_remoteId; }

private:
    AppleRemoteDelegate* m_delegate = nullptr;
    int m_remoteId = 0;
};
