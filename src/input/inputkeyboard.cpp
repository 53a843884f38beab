/*
 * Builds one shared, parentless keyboard object on the first Get() call.
 */
#include "input/inputkeyboard.h"

InputKeyboard& InputKeyboard::Get()
{
    static InputKeyboard instance;
    return instance;
}

InputKeyboard::InputKeyboard(QObject* parent)
    : InputBase(parent)
{
}

InputKeyboard::~InputKeyboard() = default;
