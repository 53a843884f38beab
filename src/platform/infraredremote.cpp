/*
 * Gates the receiver's reports on the listening state and passes them to the delegate through the
 * event loop. Starting needs an attached receiver; from then until the stop, reports are turned
 * into callables that deliver() queues on the object's own thread. Button reports may first be
 * held back and paired through m_heldButton, which both start and stop clear.
 */
#include "platform/infraredremote.h"

#include <QMetaObject>

InfraredRemoteDelegate::InfraredRemoteDelegate(QObject* parent)
    : QObject(parent)
{
}

InfraredRemoteDelegate::~InfraredRemoteDelegate() = default;

InfraredRemote& InfraredRemote::shared()
{
    static InfraredRemote instance;
    return instance;
}

InfraredRemote::InfraredRemote(QObject* parent)
    : QObject(parent)
{
}

InfraredRemote::~InfraredRemote() = default;

bool InfraredRemote::startRemoteControl(OpenMode mode)
{
    if (!m_receiverAttached)
        return false;
    m_openMode = mode;
    m_listening = true;
    m_heldButton = -1;
    return true;
}

void InfraredRemote::stopRemoteControl()
{
    m_listening = false;
    m_heldButton = -1;
}

template <typename Call> void InfraredRemote::deliver(Call call)
{
    // The delegate is looked up when the queued call runs, not when it is queued, so one set in
    // between gets the callback.
    QMetaObject::invokeMethod(
        this,
        [this, call]() {
            if (m_delegate)
                call(m_delegate.data());
        },
        Qt::QueuedConnection);
}

void InfraredRemote::reportButton(quint32 buttonCode, bool pressed, const InfraredRemoteAttributes& attributes)
{
    if (!m_listening)
        return;
    if (!m_simulatesHoldEvents) {
        deliver([=](InfraredRemoteDelegate* d) { d->remoteButtonEvent(buttonCode, pressed, attributes); });
        return;
    }
    if (pressed) {
        m_heldButton = buttonCode;
        return;
    }
    // Only the release of the latest press counts: after press 5 and press 6, release 5 is dropped
    // and release 6 is reported. The 64-bit field keeps -1 apart from the code 0xFFFFFFFF.
    if (m_heldButton != qint64(buttonCode))
        return;
    m_heldButton = -1;
    deliver([=](InfraredRemoteDelegate* d) {
        d->remoteButtonEvent(buttonCode, true, attributes);
        d->remoteButtonEvent(buttonCode, false, attributes);
    });
}

void InfraredRemote::reportHardwareAdded(const InfraredRemoteAttributes& attributes)
{
    if (m_listening)
        deliver([=](InfraredRemoteDelegate* d) { d->hardwareAdded(attributes); });
}

void InfraredRemote::reportHardwareReleased(const InfraredRemoteAttributes& attributes)
{
    if (m_listening)
        deliver([=](InfraredRemoteDelegate* d) { d->hardwareReleased(attributes); });
}

void InfraredRemote::reportHardwareFailed(const InfraredRemoteError& error)
{
    if (m_listening)
        deliver([=](InfraredRemoteDelegate* d) { d->hardwareFailed(error); });
}

void InfraredRemote::reportRemoteIdChanged(int newId, const InfraredRemoteAttributes& attributes)
{
    if (!m_listening || newId == m_remoteId)
        return;
    // Saved before the overwrite, as the callback runs later.
    const int oldId = m_remoteId;
    m_remoteId = newId;
    deliver([=](InfraredRemoteDelegate* d) { d->remoteIdChanged(oldId, newId, attributes); });
}
