/*
 * Builds the list that ComponentManager::initialize() walks. Taking the address of an accessor
 * creates nothing, so building or copying the list has no side effect; moving an entry changes
 * when its component is initialised and, at the latest, created.
 */
#include "app/appcomponents.h"

#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "player/playercomponent.h"
#include "power/powercomponent.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "taskbar/taskbarcomponent.h"

QList<ComponentManager::Accessor> AppComponents::registrationOrder()
{
    // The settings come first: every later component reads them while it initialises.
    return {
        &ComponentManager::accessorOf<SettingsComponent>,
        &ComponentManager::accessorOf<InputComponent>,
        &ComponentManager::accessorOf<SystemComponent>,
        &ComponentManager::accessorOf<DisplayComponent>,
        &ComponentManager::accessorOf<PlayerComponent>,
        &ComponentManager::accessorOf<PowerComponent>,
        &ComponentManager::accessorOf<TaskbarComponent>,
    };
}
