#pragma once

#include "input/inputbase.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <SDL.h>

#include <atomic>

// The SDL side of the game-controller backend: SDL's joystick subsystem, polled every 50 ms by run()
// on the worker's own thread, whose button, hat and axis events become key-downs and key-ups from
// the controller's name ("KEY_BUTTON_<n>", "KEY_HAT_<direction>", "KEY_AXIS_<n>_UP|DOWN").
//
// Every SDL call happens on the worker thread: initialize(), run() and close() are invoked there
// (queued). requestStop() is the only call for other threads; run() then closes the controllers,
// shuts SDL down and returns within one cycle. Created without parent by InputSDL, which deletes it
// after its thread has finished.
class InputSDLWorker : public QObject {
    Q_OBJECT
public:
    explicit InputSDLWorker(QObject* parent = nullptr);
    ~InputSDLWorker() override;

    // Any thread: makes the polling loop end at its next cycle.
    void requestStop() { m_stopRequested = true; }

public slots:
    // The polling loop; returns once SDL's quit event is taken or a stop is requested.
    void run();
    // Initialises SDL's joystick subsystem (without its signal handlers) and opens the controllers;
    // false, with a critical message, when SDL cannot be initialised.
    bool initialize();
    // Closes the controllers and queues SDL's quit event, which ends the polling loop; nothing when
    // SDL is not initialised.
    void close();

signals:
    void receivedInput(const QString& source, const QString& keycode, InputBase::InputkeyState keyState);

private:
    // Closes every handle (a detached controller's too) and opens the controllers SDL lists now.
    void refreshJoystickList();
    void closeJoysticks();
    QString nameForId(int id) const;
    void handleAxis(const SDL_JoyAxisEvent& event);
    void handleHat(const SDL_JoyHatEvent& event);
    // Reads the rests of a controller seen for the first time since it was plugged in.
    void readAxisRests(int id, SDL_Joystick* joystick);
    // Sends the key-up of every held axis direction, then forgets them.
    void releaseHeldAxes();

    QMap<int, SDL_Joystick*> m_joysticks;
    struct HeldAxis {
        bool up = false; // held in the negative ("UP") direction
        QString source; // the controller that pressed it, which may be gone when it is released
    };
    // Held axes by number, shared by all controllers.
    QMap<quint8, HeldAxis> m_axisState;
    // Per controller (instance id) and axis, the reading the axis rests at: 0 for a centred stick, an
    // end of the range for an analog trigger. An axis presses a direction only when it moves that far
    // away from its rest. Kept while the controller stays plugged in, since a controller reopened at a
    // refresh reads as rest whatever is held at that moment.
    QHash<int, QHash<quint8, int>> m_axisRest;
    // The last hat keycode reported, shared by all controllers.
    QString m_lastHatKey;
    std::atomic<bool> m_stopRequested { false };
};
