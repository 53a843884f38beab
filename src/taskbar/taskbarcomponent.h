#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "taskbar" component: the taskbar. Registered and published; it offers nothing to the page yet.
class TaskbarComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(TaskbarComponent)
public:
    ~TaskbarComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "taskbar"; }
    bool componentExport() override { return true; }
    // Nothing to show in a taskbar here: the window is not used.
    virtual void setWindow(QQuickWindow* window) { Q_UNUSED(window) }

private:
    explicit TaskbarComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
