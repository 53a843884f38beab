#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "player" component: playback. Registered and published; it offers nothing to the page yet.
class PlayerComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(PlayerComponent)
public:
    ~PlayerComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "player"; }
    bool componentExport() override { return true; }
    // No video is drawn yet: the window is not used.
    void setWindow(QQuickWindow* window) { Q_UNUSED(window) }

private:
    explicit PlayerComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
