#pragma once

#include "core/componentmanager.h"

#include <QList>

// The program's components, for the registry.
namespace AppComponents {
// The seven components in their registration order: "settings", "input", "system", "display",
// "player", "power", "taskbar". Each entry reaches its component only when called, so the registry
// creates each one after the ones before it have been initialised.
QList<ComponentManager::Accessor> registrationOrder();
}
