#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "system" component: the host's system services. Registered and published; it offers nothing to the page yet.
class SystemComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(SystemComponent)
public:
    ~SystemComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "system"; }
    bool componentExport() override { return true; }

    // The version the page passed to hello(); empty until the page has announced itself.
    QString webClientVersion() const { return QString(); }
    bool cursorVisible() const { return true; }
    void setCursorVisibility(bool visible) { Q_UNUSED(visible) }
    int platformType() const { return 1; }

signals:
    void settingsMessage(const QString& setting, const QString& value);

public:
private:
    explicit SystemComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
