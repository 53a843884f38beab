#include "platform/systembus.h"

#include "platform/busprobe.h"

#include <QFileInfo>

QStringList SystemBus::defaultSockets()
{
    return { QStringLiteral("/run/dbus/system_bus_socket"), QStringLiteral("/var/run/dbus/system_bus_socket") };
}

QString SystemBus::addressFrom(const QString& variable, const QStringList& sockets)
{
    if (!variable.isEmpty())
        return variable;
    for (const QString& socket : sockets) {
        if (QFileInfo::exists(socket))
            return QStringLiteral("unix:path=") + socket;
    }
    return QString();
}

QString SystemBus::address() { return addressFrom(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), defaultSockets()); }

QString SystemBus::socketEntry(const QString& address, QString* path)
{
    for (const BusProbe::Entry& entry : BusProbe::entries(address)) {
        if (entry.socket != BusProbe::Entry::Path || entry.name.isEmpty())
            continue;
        if (path)
            *path = QString::fromUtf8(entry.name);
        return entry.text;
    }
    return QString();
}
