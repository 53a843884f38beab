#pragma once

#include "power/powercomponent.h"

// The power component of this platform: the actions and what is offered of them are the desktop login
// manager's (see LoginManager), and holding off the screensaver is one display-sleep assertion at most
// (an inhibition of the desktop's screensaver here).
//
// Each action is offered only where the login manager allows it. While "showPowerOptions" is off, none
// is offered and none is carried out, whoever asks: the page may be a hostile server's.
//
// The held assertion is not released at exit: it ends with the process.
class PowerComponentMac : public PowerComponent {
    Q_OBJECT
public:
    ~PowerComponentMac() override;

    // Asks the login manager what it allows, so that the page's first question finds an answer.
    bool componentInitialize() override;

    // The actions the login manager's latest answers allow; asks it again (at most every few seconds),
    // so a later question sees a change. Never waits for the bus.
    int getPowerCapabilities() override;
    // True when the login manager accepted the request; waits a short while at most (see LoginManager).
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
