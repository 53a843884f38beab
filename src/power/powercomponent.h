#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "power" component: power requests. Registered and published; it offers nothing to the page yet.
class PowerComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(PowerComponent)
public:
    ~PowerComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "power"; }
    bool componentExport() override { return true; }

private:
    explicit PowerComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
