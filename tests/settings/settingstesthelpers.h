#pragma once

#include "settings/settingscomponent.h"
#include "shared/names.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

// Helpers shared by the settings store's tests: the application names the native settings store is
// keyed by, a fresh home for each case, and the two files.
namespace SettingsTest {
inline void setApplicationNames()
{
    QCoreApplication::setApplicationName(Names::MainName());
    QCoreApplication::setOrganizationDomain(QStringLiteral(ORVELLE_ORGANIZATION_DOMAIN));
}

// A new empty home; QSettings keeps its first directory for the process, so it is pointed there too.
inline void useFreshHome()
{
    TestEnvironment::resetHome();
    const QString config = TestEnvironment::home() + QStringLiteral("/.config");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

// The two files under the current home (the data directory is made on the way).
inline QString confPath() { return SettingsComponent::configurationFilePath(); }

inline QString storagePath() { return SettingsComponent::storageFilePath(); }

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline QJsonObject readObject(const QString& path) { return QJsonDocument::fromJson(readBytes(path)).object(); }

// The file once the store has written what is due (it saves a moment after a write).
inline QJsonObject savedObject(const QString& path)
{
    SettingsComponent::Get().flushSaves();
    return readObject(path);
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// The store as at program start in an empty home: both files are missing, so both are written anew.
inline bool startFresh()
{
    useFreshHome();
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    return SettingsComponent::Get().componentInitialize();
}

// The store as at program start with the given files put into the current home (null: no file).
inline bool startWith(const QByteArray& conf, const QByteArray& storage)
{
    if (!conf.isNull())
        writeBytes(confPath(), conf);
    if (!storage.isNull())
        writeBytes(storagePath(), storage);
    return SettingsComponent::Get().componentInitialize();
}
}
