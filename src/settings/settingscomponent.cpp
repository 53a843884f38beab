#include "settings/settingscomponent.h"

QVariant SettingsComponent::value(const QString& sectionID, const QString& key) const
{
    Q_UNUSED(sectionID)
    Q_UNUSED(key)
    return QVariant();
}

void SettingsComponent::setCommandLineValues(const QStringList& values)
{
    Q_UNUSED(values)
}
