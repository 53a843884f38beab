#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "settings" component: the settings store. Registered and published; it offers nothing to the page yet.
class SettingsComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(SettingsComponent)
public:
    ~SettingsComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "settings"; }
    bool componentExport() override { return true; }

    // No store yet: every read is an invalid value, writes are dropped.
    QVariant value(const QString& sectionID, const QString& key) const;
    void setCommandLineValues(const QStringList& values);

private:
    explicit SettingsComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
