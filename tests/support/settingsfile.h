#pragma once

#include <QJsonObject>
#include <QString>

// The settings files as a test puts them into the home before the store (or the program) reads them.
namespace SettingsFile {
// The version the built-in schema declares; -1 when it declares none.
int schemaVersion();
// A settings file's object: its version and its sections.
QJsonObject object(int version, const QJsonObject& sections = QJsonObject());
// Writes object as JSON to path, making its directory on the way.
bool write(const QString& path, const QJsonObject& object);
}
