#pragma once

#include "power/powercomponent.h"

// The power component of this platform: the actions are system events (which the platform layer
// here never carries out), the capabilities follow the sleep query, and holding off the screensaver
// is one display-sleep assertion at most (an inhibition of the desktop's screensaver here).
//
// The held assertion is not released at exit: it ends with the process.
class PowerComponentMac : public PowerComponent {
    Q_OBJECT
public:
    ~PowerComponentMac() override;

    // Shut down and restart always; sleep too while the system allows it.
    int getPowerCapabilities() override;
    bool PowerOff() override;
    bool Reboot() override;
    bool Suspend() override;

protected:
    void doDisableScreensaver() override;
    void doEnableScreensaver() override;

private:
    friend class PowerComponent;
    explicit PowerComponentMac(QObject* parent = nullptr);

    // The held assertion's id, 0 when none is held.
    quint32 m_assertion = 0;
};
