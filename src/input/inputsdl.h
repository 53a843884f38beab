#pragma once

#include "input/inputbase.h"

class InputSDLWorker;
class QThread;

// The game-controller backend: SDL's joystick API on a worker thread of its own (InputSDLWorker),
// whose input reaches the GUI thread through a queued signal. The constructor starts the thread;
// initInput() waits for SDL's initialisation there and then starts the polling loop. Destruction
// ends the loop (the worker closes the controllers and shuts SDL down on its thread) and waits for
// the thread. GUI thread only.
class InputSDL : public InputBase {
    Q_OBJECT
public:
    explicit InputSDL(QObject* parent = nullptr);
    ~InputSDL() override;

    // Blocks until the worker has initialised SDL; false when SDL cannot be initialised.
    bool initInput() override;
    const char* inputName() override { return "SDL"; }

signals:
    // Starts the worker's polling loop.
    void run();

private:
    // Owned here, without parent: it lives on m_sdlThread and is deleted once that has finished.
    InputSDLWorker* m_sdlWorker;
    QThread* m_sdlThread;
};
