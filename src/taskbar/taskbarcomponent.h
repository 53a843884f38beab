#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

// The "taskbar" component: there is no taskbar to show anything in on this platform. It exists so
// that the page finds an object "taskbar" (one without members), and it keeps the window it is handed.
//
// A process-wide singleton; GUI thread only.
class TaskbarComponent : public ComponentBase {
    Q_OBJECT
public:
    // Warns on every call that taskbar functions are disabled, then returns the one instance.
    static TaskbarComponent& Get();

    ~TaskbarComponent() override;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "taskbar"; }
    bool componentExport() override { return true; }
    void componentPostInitialize() override { }

    // Kept, not used.
    virtual void setWindow(QQuickWindow* window);

protected:
    explicit TaskbarComponent(QObject* parent = nullptr);

private:
    // Null until setWindow, and again once that window is destroyed.
    QPointer<QQuickWindow> m_window;
};
