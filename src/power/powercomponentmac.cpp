/*
 * Turns the power actions into system events and holds off the display's idle sleep with a power
 * assertion. The three actions share one helper, which makes a bool and a log line out of the
 * event's status. The screensaver pair shares m_assertion, so a second disable while one is held
 * creates nothing new.
 */
#include "power/powercomponentmac.h"

#include "platform/osxutils.h"
#include "platform/powerassertions.h"
#include "shared/names.h"

#include <QDebug>

namespace {
// A status whose low 16 bits are 0 means the event was sent.
bool sendSystemEvent(quint32 eventId, const char* sent, const char* refused)
{
    const int status = OSXUtils::SendAppleEventToSystemProcess(eventId);
    // The high half is ignored: 0x10000 counts as sent, 0x10001 as refused.
    if ((status & 0xFFFF) == 0) {
        qDebug() << sent;
        return true;
    }
    qDebug() << refused;
    return false;
}
}

PowerComponentMac::PowerComponentMac(QObject* parent)
    : PowerComponent(parent)
{
}

PowerComponentMac::~PowerComponentMac() = default;

int PowerComponentMac::getPowerCapabilities()
{
    int capabilities = CapPowerOff | CapReboot;
    // Asked anew at each call, so CapSuspend can come and go while the program runs.
    if (PowerAssertions::SleepEnabled())
        capabilities |= CapSuspend;
    return capabilities;
}

bool PowerComponentMac::PowerOff()
{
    return sendSystemEvent(OSXUtils::ShutDownEvent, "Computer is going to shutdown!", "Computer wouldn't shutdown!");
}

bool PowerComponentMac::Reboot()
{
    return sendSystemEvent(OSXUtils::RestartEvent, "Computer is going to reboot!", "Computer wouldn't reboot!");
}

bool PowerComponentMac::Suspend()
{
    return sendSystemEvent(OSXUtils::SleepEvent, "Computer is going to sleep!", "Computer wouldn't sleep!");
}

void PowerComponentMac::doDisableScreensaver()
{
    if (m_assertion != 0)
        return;
    // A failure leaves m_assertion at 0, so the next request tries again.
    PowerAssertions::CreateWithName(PowerAssertions::PreventUserIdleDisplaySleep, PowerAssertions::LevelOn,
        Names::ReverseDomainIdentifier(), &m_assertion);
}

void PowerComponentMac::doEnableScreensaver()
{
    if (m_assertion == 0)
        return;
    PowerAssertions::Release(m_assertion);
    // Without this the next disable would return early and hold nothing.
    m_assertion = 0;
}
