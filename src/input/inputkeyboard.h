#pragma once

#include "input/inputbase.h"

// The keyboard backend. It never emits by itself: the main window's event filter emits its
// receivedInput with the source "Keyboard". One process-wide object, created at the first Get()
// and destroyed at process exit. GUI thread only.
class InputKeyboard : public InputBase {
    Q_OBJECT
public:
    static InputKeyboard& Get();
    ~InputKeyboard() override;

    bool initInput() override { return true; }
    const char* inputName() override { return "Keyboard"; }

private:
    explicit InputKeyboard(QObject* parent = nullptr);
};
