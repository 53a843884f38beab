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

    // No display modes are known yet: nothing is ever switched, nothing is remembered to switch back
    // to, the refresh rate is unknown (0) and refreshRateChanged() is never emitted.
    bool switchToBestVideoMode(float fps)
    {
        Q_UNUSED(fps)
        return false;
    }
    bool restorePreviousVideoMode() { return false; }
    double currentRefreshRate() { return 0; }
    // The display part of the main window's debug overlay: empty while no display is known.
    QString debugInformation() { return QString(); }

signals:
    void refreshRateChanged();

private:
    explicit DisplayComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
