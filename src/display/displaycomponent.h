#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "display" component: display modes. Registered and published; it offers nothing to the page yet.
class DisplayComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(DisplayComponent)
public:
    ~DisplayComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "display"; }
    bool componentExport() override { return true; }
    // No display modes are switched yet: the window is not used.
    void setApplicationWindow(QWindow* window) { Q_UNUSED(window) }

private:
    explicit DisplayComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
