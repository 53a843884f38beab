/*
 * Answers the page's questions about power actions and ties the host commands to the slots that
 * perform them. The capability queries go through checkCap, which combines the user's setting with
 * the bits from the virtual getPowerCapabilities. The virtual actions and screensaver hooks do
 * nothing here, so real behaviour comes from the subclass that Get() builds.
 */
#include "power/powercomponent.h"

#include "input/inputcomponent.h"
#include "power/powercomponentmac.h"
#include "settings/settingscomponent.h"

#include <QDebug>

PowerComponent& PowerComponent::Get()
{
    static PowerComponentMac instance;
    return instance;
}

PowerComponent::PowerComponent(QObject* parent)
    : ComponentBase(parent)
{
    // The web channel finds checkCap's parameter type by its name only once it is registered.
    qRegisterMetaType<PowerComponent::PowerCapabilities>();
}

PowerComponent::~PowerComponent() = default;

void PowerComponent::componentPostInitialize()
{
    InputComponent& input = InputComponent::Get();
    // The slots are named by strings, so renaming one means changing it here too.
    input.registerHostCommand(QStringLiteral("poweroff"), this, "PowerOff");
    input.registerHostCommand(QStringLiteral("reboot"), this, "Reboot");
    input.registerHostCommand(QStringLiteral("suspend"), this, "Suspend");
}

bool PowerComponent::powerOptionsShown()
{
    return SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("showPowerOptions")).toBool();
}

bool PowerComponent::checkCap(PowerComponent::PowerCapabilities capability)
{
    if (!powerOptionsShown())
        return false;
    // One shared bit is enough: with capabilities 5 (1 | 4), asking for 4 gives true and asking
    // for 2 gives false.
    return (getPowerCapabilities() & capability) != 0;
}

bool PowerComponent::canPowerOff() { return checkCap(CapPowerOff); }

bool PowerComponent::canReboot() { return checkCap(CapReboot); }

bool PowerComponent::canSuspend() { return checkCap(CapSuspend); }

bool PowerComponent::canRelaunch() { return false; }

int PowerComponent::getPowerCapabilities() { return 0; }

bool PowerComponent::PowerOff() { return false; }

bool PowerComponent::Reboot() { return false; }

bool PowerComponent::Suspend() { return false; }

// Keeps no state: repeated calls reach the hooks again, so an override must tolerate them.
void PowerComponent::setScreensaverEnabled(bool enabled)
{
    if (enabled) {
        qDebug() << "Enabling OS screensaver";
        doEnableScreensaver();
    } else {
        qDebug() << "Disabling OS screensaver";
        doDisableScreensaver();
    }
}

void PowerComponent::doDisableScreensaver() { }

void PowerComponent::doEnableScreensaver() { }
