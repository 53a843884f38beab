#include "input/inputcomponent.h"

void InputComponent::registerHostCommand(const QString& command, QObject* receiver, const char* slot)
{
    Q_UNUSED(command)
    Q_UNUSED(receiver)
    Q_UNUSED(slot)
}
