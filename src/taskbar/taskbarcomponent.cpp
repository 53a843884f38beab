/*
 * Creates the one taskbar object on the first Get() call, after its warning; setWindow() then
 * replaces the window it remembers, and null clears it.
 */
#include "taskbar/taskbarcomponent.h"

#include <QDebug>

TaskbarComponent& TaskbarComponent::Get()
{
    qWarning() << "Could not find a taskbar component matching this platform. Taskbar functions disabled.";
    static TaskbarComponent instance;
    return instance;
}

TaskbarComponent::TaskbarComponent(QObject* parent)
    : ComponentBase(parent)
{
}

TaskbarComponent::~TaskbarComponent() = default;

void TaskbarComponent::setWindow(QQuickWindow* window) { m_window = window; }
