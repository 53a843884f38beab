/*
 * Looks for a bus address in the environment, then for the socket in the runtime directory, and
 * asks Qt for the session bus only if one is found.
 */
#include "platform/sessionbus.h"

#include <QFileInfo>
#include <QString>

bool SessionBus::configured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QDBusConnection SessionBus::connection()
{
    // A name no connection was made under stands for none.
    return configured() ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("orvelle-no-session-bus"));
}
