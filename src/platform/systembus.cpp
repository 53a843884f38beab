#include "platform/systembus.h"

#include <QByteArray>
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
    // Entries are separated by ";", a transport from its keys by ":", keys by ","; values are
    // percent-escaped, so none of these characters stands in a value as itself.
    for (const QString& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0 || entry.left(colon) != QLatin1String("unix"))
            continue;
        for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','))) {
            if (!pair.startsWith(QLatin1String("path=")))
                continue;
            const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(5).toUtf8()));
            if (value.isEmpty())
                break;
            if (path)
                *path = value;
            return entry;
        }
    }
    return QString();
}
