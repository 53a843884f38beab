/*
 * Builds settings files for tests and writes them as JSON, with the version taken from the schema
 * in the built-in resources.
 */
#include "settingsfile.h"

#include "core/utils.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

int SettingsFile::schemaVersion()
{
    QJsonParseError error;
    const QJsonArray schema = Utils::OpenJsonDocument(":/settings/settings_description.json", &error).array();
    for (const QJsonValue& section : schema) {
        // The schema is an array, so the entry has to be searched for. A "__meta__" entry without
        // a numeric version gives 0, not -1.
        if (section.toObject().value("section").toString() == QLatin1String("__meta__"))
            return section.toObject().value("version").toInt();
    }
    return -1;
}

QJsonObject SettingsFile::object(int version, const QJsonObject& sections)
{
    return QJsonObject { { "version", version }, { "sections", sections } };
}

bool SettingsFile::write(const QString& path, const QJsonObject& object)
{
    return TestFiles::write(path, QJsonDocument(object).toJson());
}
