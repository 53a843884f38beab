#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the program reads and says itself on a D-Bus socket before it lets Qt connect there. Qt's
// connection (libdbus) waits without a bound for a bus that takes the connection and never answers, so
// a caller first asks the socket for its first word on a connection of its own, with its own bound and
// on its own thread; this holds only what those probes share. Pure functions, any thread.
namespace BusProbe {
// One entry of a bus address. Entries are separated by ";", a transport from its keys by ":", keys by
// ","; values are percent-escaped, so none of these characters stands in a value as itself.
struct Entry {
    enum Socket { NoSocket, Path, Abstract };
    // As it stands in the address, escapes and all: what Qt is handed to connect there.
    QString text;
    // The local socket a "unix:" entry names by its first "path" or "abstract" key; NoSocket for
    // another transport, or an entry with neither.
    Socket socket = NoSocket;
    // That key's value with the escapes undone; it may be empty, or hold any byte.
    QByteArray name;
};
// The entries of address, in the order libdbus tries them.
QList<Entry> entries(const QString& address);

// A client's first bytes: a zero, then AUTH without a mechanism, which asks which ways of
// authentication the bus offers. Any bus answers it at once, whoever asks.
QByteArray greeting();
// Whether line, the first line a socket answered the greeting with, is a bus's: a bus lists its ways in
// a "REJECTED " line; anything else listening there is no bus.
bool isBusAnswer(const QByteArray& line);
}
