/*
 * Carries out power actions through LoginManager and holds off display sleep through
 * PowerAssertions. Each action passes through carryOut with the user's setting read afresh,
 * because a slot can be called without checkCap before it. The two screensaver hooks share one
 * assertion, whose id is kept in m_assertion; 0 means none is held.
 */
#include "power/powercomponentmac.h"

#include "platform/loginmanager.h"
#include "platform/powerassertions.h"
#include "shared/names.h"

#include <QDebug>

namespace {
// With allowed false, the login manager is never asked. The two texts only go to the log; the
// caller learns the outcome from the return value.
bool carryOut(bool allowed, LoginManager::Action action, const char* sent, const char* refused)
{
    if (!allowed) {
        qInfo() << "Power actions are turned off (\"showPowerOptions\")";
        qDebug() << refused;
        return false;
    }
    const LoginManager::Result result = LoginManager::instance().request(action);
    if (result.done) {
        qDebug() << sent;
        return true;
    }
    qWarning() << "Power request failed:" << result.error;
    qDebug() << refused;
    return false;
}
}

PowerComponentMac::PowerComponentMac(QObject* parent)
    : PowerComponent(parent)
{
}

PowerComponentMac::~PowerComponentMac() = default;

bool PowerComponentMac::componentInitialize()
{
    LoginManager::instance().refresh();
    return true;
}

int PowerComponentMac::getPowerCapabilities()
{
    LoginManager& manager = LoginManager::instance();
    // Comes before the allows() calls so that they answer from refreshed data. If power off and
    // suspend are allowed, the result is 1 | 4 = 5.
    manager.refreshIfStale();
    int capabilities = 0;
    if (manager.allows(LoginManager::PowerOff))
        capabilities |= CapPowerOff;
    if (manager.allows(LoginManager::Reboot))
        capabilities |= CapReboot;
    if (manager.allows(LoginManager::Suspend))
        capabilities |= CapSuspend;
    return capabilities;
}

bool PowerComponentMac::PowerOff()
{
    return carryOut(
        powerOptionsShown(), LoginManager::PowerOff, "Computer is going to shutdown!", "Computer wouldn't shutdown!");
}

bool PowerComponentMac::Reboot()
{
    return carryOut(
        powerOptionsShown(), LoginManager::Reboot, "Computer is going to reboot!", "Computer wouldn't reboot!");
}

bool PowerComponentMac::Suspend()
{
    return carryOut(
        powerOptionsShown(), LoginManager::Suspend, "Computer is going to sleep!", "Computer wouldn't sleep!");
}

void PowerComponentMac::doDisableScreensaver()
{
    // A second assertion would overwrite the first one's id, leaving the first impossible to
    // release.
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
    // Without this reset, the next disable would return early and hold nothing.
    m_assertion = 0;
}
