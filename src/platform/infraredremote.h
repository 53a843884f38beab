#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

// The infrared-remote receiver: one process-wide driver that opens the receiver, decodes the remote's
// buttons and tells its delegate about buttons, receivers and remote ids.
//
// This OS has no such receiver, so startRemoteControl() fails unless a receiver has been attached;
// tests attach one (attachReceiver) and play the receiver's part through the report...() calls.
//
// GUI thread: the instance lives on the thread of the first shared() call, which is the thread that
// starts it; every callback reaches the delegate queued on that thread, never inside a report call.

// What a receiver tells about itself with each callback.
struct InfraredRemoteAttributes {
    QString manufacturer;
    QString product;
};

// Why a receiver could not be opened.
struct InfraredRemoteError {
    QString localizedDescription;
};

// Receives the driver's callbacks. The driver does not own it and forgets it when it is destroyed.
class InfraredRemoteDelegate : public QObject {
    Q_OBJECT
public:
    explicit InfraredRemoteDelegate(QObject* parent = nullptr);
    ~InfraredRemoteDelegate() override;

    // buttonCode is the receiver's raw code, which may be wider than a button number.
    virtual void remoteButtonEvent(quint32 buttonCode, bool pressed, const InfraredRemoteAttributes& attributes) = 0;
    virtual void hardwareAdded(const InfraredRemoteAttributes& attributes) = 0;
    virtual void hardwareReleased(const InfraredRemoteAttributes& attributes) = 0;
    virtual void hardwareFailed(const InfraredRemoteError& error) = 0;
    virtual void remoteIdChanged(int oldId, int newId, const InfraredRemoteAttributes& attributes) = 0;
};

class InfraredRemote : public QObject {
    Q_OBJECT
public:
    enum class OpenMode { Shared, Exclusive };

    static InfraredRemote& shared();
    ~InfraredRemote() override;

    void setDelegate(InfraredRemoteDelegate* delegate) { m_delegate = delegate; }
    InfraredRemoteDelegate* delegate() const { return m_delegate; }

    // On (the default), a press is only reported once it is released, as a press and a release
    // together, so that the length of the hold is the driver's business. Off, every press and release
    // is reported as it happens.
    void setSimulatesHoldEvents(bool on) { m_simulatesHoldEvents = on; }
    bool simulatesHoldEvents() const { return m_simulatesHoldEvents; }
    // On, another application that asks for the receiver while this one holds it exclusively gets it
    // lent (off by default).
    void setExclusiveLockLendingEnabled(bool on) { m_exclusiveLockLending = on; }
    bool exclusiveLockLendingEnabled() const { return m_exclusiveLockLending; }

    // Opens the receiver; false when there is none (always, on this OS, unless one is attached).
    bool startRemoteControl(OpenMode mode);
    void stopRemoteControl();
    bool isListening() const { return m_listening; }
    OpenMode openMode() const { return m_openMode; }

    // The receiver's side, for tests. A receiver attached after the start counts at the next start.
    void attachReceiver(bool attached) { m_receiverAttached = attached; }
    // What the receiver reports; ignored while the driver is not listening.
    void reportButton(quint32 buttonCode, bool pressed, const InfraredRemoteAttributes& attributes);
    void reportHardwareAdded(const InfraredRemoteAttributes& attributes);
    void reportHardwareReleased(const InfraredRemoteAttributes& attributes);
    void reportHardwareFailed(const InfraredRemoteError& error);
    void reportRemoteIdChanged(int newId, const InfraredRemoteAttributes& attributes);

private:
    explicit InfraredRemote(QObject* parent = nullptr);

    // Runs call with the delegate from this thread's event loop, if both are still there then.
    template <typename Call> void deliver(Call call);

    QPointer<InfraredRemoteDelegate> m_delegate;
    bool m_simulatesHoldEvents = true;
    bool m_exclusiveLockLending = false;
    bool m_receiverAttached = false;
    bool m_listening = false;
    OpenMode m_openMode = OpenMode::Shared;
    int m_remoteId = 0;
    // The button held down while hold simulation keeps presses back; -1 when none.
    qint64 m_heldButton = -1;
};
