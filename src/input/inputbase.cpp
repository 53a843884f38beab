#include "input/inputbase.h"

#include <QMetaType>

InputBase::InputBase(QObject* parent)
    : QObject(parent)
{
    // The state crosses threads in queued connections.
    qRegisterMetaType<InputBase::InputkeyState>("InputkeyState");
}

InputBase::~InputBase() = default;
