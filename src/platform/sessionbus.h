#pragma once

#include <QDBusConnection>

// The desktop's session bus, where one is configured. Asking Qt for the session bus where none is
// configured makes libdbus start a bus of its own (autolaunch runs dbus-launch), and what reaches the
// bus here is often a request of the page's.
namespace SessionBus {
// True when the environment names a bus or the runtime directory holds the user's bus socket.
bool configured();
// The session bus; where none is configured, a connection that is not connected.
QDBusConnection connection();
}
