/*
 * Turns infrared button events into key input. The delegate registers itself with the shared
 * driver and passes its callbacks on to the backend, with the remote's attributes reduced to a
 * name where one is needed. The backend remembers the last remote id it was told of and uses it,
 * together with a setting, to choose the keycode of later button events. Remotes coming and going
 * are merely logged.
 */
#include "input/inputappleremote.h"

#include "settings/settingscomponent.h"

#include <QDebug>

namespace {
// The remote ids by which universal remotes tell their extra buttons apart.
const int g_firstEmulatedRemoteId = 150;
const int g_lastEmulatedRemoteId = 160;
}

AppleRemoteDelegate::AppleRemoteDelegate(InputAppleRemote* remoteHandler)
    : InfraredRemoteDelegate(remoteHandler)
    , m_remoteHandler(remoteHandler)
{
}

AppleRemoteDelegate::~AppleRemoteDelegate() = default;

// The delegate and both options are set before the start, so that they already hold when the first
// event arrives.
bool AppleRemoteDelegate::setupRemote()
{
    InfraredRemote& remote = InfraredRemote::shared();
    remote.setDelegate(this);
    // Presses and releases as they happen: the input component tells long from short presses.
    remote.setSimulatesHoldEvents(false);
    remote.setExclusiveLockLendingEnabled(true);
    const bool started = remote.startRemoteControl(InfraredRemote::OpenMode::Exclusive);
    if (!started)
        qCritical() << "Failed to init AppleRemote";
    return started;
}

QString AppleRemoteDelegate::remoteNameFromAttributes(const InfraredRemoteAttributes& attributes)
{
    // Both texts are filled in by one arg() call, so a "%2" inside the manufacturer's name is not
    // replaced.
    return QStringLiteral("%1-%2").arg(attributes.manufacturer, attributes.product);
}

void AppleRemoteDelegate::remoteButtonEvent(
    quint32 buttonCode, bool pressed, const InfraredRemoteAttributes& attributes)
{
    // Keeps the low byte of the code: 0x1234 is passed on as 0x34, that is button 52.
    m_remoteHandler->remoteButtonEvent(quint8(buttonCode & 0xff), pressed, remoteNameFromAttributes(attributes));
}

void AppleRemoteDelegate::hardwareAdded(const InfraredRemoteAttributes& attributes)
{
    m_remoteHandler->addRemote(remoteNameFromAttributes(attributes));
}

void AppleRemoteDelegate::hardwareReleased(const InfraredRemoteAttributes& attributes)
{
    m_remoteHandler->removeRemote(remoteNameFromAttributes(attributes));
}

void AppleRemoteDelegate::hardwareFailed(const InfraredRemoteError& error)
{
    m_remoteHandler->addRemoteFailed(error.localizedDescription);
}

void AppleRemoteDelegate::remoteIdChanged(int oldId, int newId, const InfraredRemoteAttributes& attributes)
{
    Q_UNUSED(oldId)
    Q_UNUSED(attributes)
    m_remoteHandler->changeRemoteID(newId);
}

InputAppleRemote::InputAppleRemote(QObject* parent)
    : InputBase(parent)
{
}

InputAppleRemote::~InputAppleRemote() = default;

bool InputAppleRemote::initInput()
{
    m_delegate = new AppleRemoteDelegate(this);
    return m_delegate->setupRemote();
}

void InputAppleRemote::remoteButtonEvent(quint8 button, bool pressed, const QString& remoteName)
{
    Q_UNUSED(remoteName)
    const bool emulate
        = SettingsComponent::Get().value(QStringLiteral("appleremote"), QStringLiteral("emulatezdv")).toBool();
    // With the setting on, id 152 and button 5 give "152-5"; id 149, or the initial 0, gives plain
    // "5". The setting is read at each event, so a change applies from the next one.
    const QString keycode = emulate && m_remoteId >= g_firstEmulatedRemoteId && m_remoteId <= g_lastEmulatedRemoteId
        ? QStringLiteral("%1-%2").arg(m_remoteId).arg(button)
        : QString::number(button);
    emit receivedInput(QStringLiteral("AppleRemote"), keycode, pressed ? InputBase::KeyDown : InputBase::KeyUp);
}

void InputAppleRemote::addRemote(const QString& name) { qDebug() << "Added remote:" << name; }

void InputAppleRemote::removeRemote(const QString& name) { qDebug() << "Remove remote:" << name; }

void InputAppleRemote::addRemoteFailed(const QString& message) { qCritical().noquote() << message; }
