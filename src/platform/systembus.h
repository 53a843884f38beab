#pragma once

#include <QString>
#include <QStringList>

// Where the machine's system bus is, if it has one. The program connects to the system bus only where
// the environment names one or its socket exists, and never starts one: a bus address may name a
// program to run (libdbus's "unixexec:" and "autolaunch:" transports), so only a plain socket path is
// ever used.
namespace SystemBus {
// The socket paths where the system bus listens on a machine that runs one.
QStringList defaultSockets();
// The bus address: variable (the value of DBUS_SYSTEM_BUS_ADDRESS) when not empty, else "unix:path="
// and the first of sockets that exists, else empty.
QString addressFrom(const QString& variable, const QStringList& sockets);
// addressFrom() of this process's environment and the default sockets, looked up at each call; empty
// where no system bus is configured.
QString address();
// The first entry of address that connects to a socket path ("unix:path=..."), as it stands, and in
// *path that path with the address escapes undone; empty when no entry does.
QString socketEntry(const QString& address, QString* path = nullptr);
}
