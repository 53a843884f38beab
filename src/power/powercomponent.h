#pragma once

#include "core/componentbase.h"

#include <QObject>

// The "power" component: tells the page which power actions it may offer, asks the operating system
// to shut down, restart or sleep, and holds off the display's idle sleep while the page asks.
//
// This base class can do nothing (no capabilities, every request false); the instance Get() returns
// is the platform's subclass (PowerComponentMac). A process-wide singleton; GUI thread only.
class PowerComponent : public ComponentBase {
    Q_OBJECT
public:
    // Capability bits; the page receives them as numbers. The type is held in an int, so whatever
    // number the page hands checkCap is a value of it.
    enum PowerCapabilities : int {
        CapPowerOff = 1,
        CapReboot = 2,
        CapSuspend = 4,
    };
    Q_ENUM(PowerCapabilities)

    // The one instance, the platform's subclass, created parentless at the first call.
    static PowerComponent& Get();

    ~PowerComponent() override;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "power"; }
    bool componentExport() override { return true; }
    // Registers the host commands "poweroff", "reboot" and "suspend".
    void componentPostInitialize() override;

signals:
    // Declared for the page; never emitted.
    void screenSaverEnabled();
    void screenSaverDisabled();

public slots:
    // True when the hidden setting "showPowerOptions" allows power actions and the computer offers at
    // least one of the bits in capability.
    bool checkCap(PowerComponent::PowerCapabilities capability);
    bool canPowerOff();
    bool canReboot();
    bool canSuspend();
    // This program never relaunches itself for the page.
    bool canRelaunch();

    virtual int getPowerCapabilities();
    // True when the operating system accepted the request.
    virtual bool PowerOff();
    virtual bool Reboot();
    virtual bool Suspend();

    void setScreensaverEnabled(bool enabled);

protected:
    explicit PowerComponent(QObject* parent = nullptr);

    // The hidden setting "showPowerOptions" of section "main": the user's choice, which the page cannot
    // change.
    static bool powerOptionsShown();

    virtual void doDisableScreensaver();
    virtual void doEnableScreensaver();
};
