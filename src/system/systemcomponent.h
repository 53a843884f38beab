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

private:
    explicit SystemComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
