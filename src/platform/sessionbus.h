#pragma once

#include <QDBusConnection>

#include <functional>

class QObject;

// The desktop's session bus, where one is configured. Asking Qt for the session bus where none is
// configured makes libdbus start a bus of its own (autolaunch runs dbus-launch), and what reaches the
// bus here is often a request of the page's. A bus that accepts connections and never answers (its
// daemon stopped, or a socket nobody serves) holds whoever connects for good: libdbus waits for its
// first answer without a bound, on the caller's thread and on Qt's own D-Bus thread.
//
// So the program joins the bus once, in the background, on a connection of its own: the first
// whenJoined() asks the bus for its first word on a plain socket (the greeting of its authentication),
// and Qt connects, on a worker thread, only once the bus has answered. Where the bus says nothing
// within half a second of that first call, or none is configured, the session bus that libdbus and Qt
// would find by themselves (SDL's joystick start and Qt's accessibility bridge reach for it) is settled
// as absent for the rest of the process, so that nothing else waits for it or launches one; only the
// joined connection reaches the bus once it answers.
//
// GUI thread only.
namespace SessionBus {
// True when the environment names a bus or the runtime directory holds the user's bus socket.
bool configured();
// The joined session bus; until it is joined, and where none is configured or it could not be
// joined, a connection that is not connected. Never waits.
QDBusConnection connection();
// True from the first whenJoined() until the outcome is known.
bool joining();
// Begins joining at the first call. joined runs on the GUI thread, unless context is gone by then,
// once the outcome is known: with the joined bus, or with a connection that is not connected when
// none is configured or the bus could not be joined. It runs at once when the outcome is known.
void whenJoined(QObject* context, const std::function<void(const QDBusConnection&)>& joined);
}
