#pragma once

#include <QByteArray>
#include <QString>

// Whole files as tests read and write them.
namespace TestFiles {
// The file's contents; empty when it cannot be read.
QByteArray read(const QString& path);
// Replaces the file with data, making its directory on the way; false when not all of it was written.
bool write(const QString& path, const QByteArray& data);
}
