#pragma once

#include "core/componentbase.h"
#include "display/displaymanager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWindow>

#include <optional>

// The "display" component: switches the display under the main window to the mode that best fits a
// video's frame rate, remembers the mode it left and switches back after playback, and tells the
// current refresh rate. Every re-reading of the display list (at start, at the start of each switch,
// switch-back and "switch" command, and once for a burst of screen changes) is announced with
// refreshRateChanged. GUI thread only.
//
// The page can reach the signal, the slots and switchCommand; the rest is for the player and the window.
class DisplayComponent : public ComponentBase {
    Q_OBJECT
    DEFINE_SINGLETON(DisplayComponent)
public:
    ~DisplayComponent() override;

    // False when the display list cannot be read: the component is then not published, and the
    // contract operations below still re-read the list at every call.
    bool componentInitialize() override;
    const char* componentName() override { return "display"; }
    bool componentExport() override { return true; }
    void componentPostInitialize() override;

    // True only when a different mode was set. The mode shown before the first switch stays
    // remembered until restorePreviousVideoMode.
    bool switchToBestVideoMode(float fps);
    // Hz of the current mode of the display under the window; 0 when there is no backend, no display or
    // no known mode. Does not re-read the display list.
    double currentRefreshRate();
    // The display that holds the centre of the window, -1 when unknown. Unless silent it logs the lookup.
    int getApplicationDisplay(bool silent);
    // The main window's own pointer when it hands itself over, null from its destructor.
    void setApplicationWindow(QWindow* window) { m_appWindow = window; }
    // The "Display" section of the debug overlay.
    QString debugInformation();
    QString displayName(int display);
    QString modePretty(int display, int mode);

    // Chooses and sets a mode from tokens: "p", "i", "<rate>hz", "mode=<id>", "<width>x<height>". Also
    // the host command "switch".
    Q_INVOKABLE void switchCommand(QString command);

signals:
    void refreshRateChanged();

public slots:
    // Gathers screen changes: one re-reading 1000 ms after the first of a burst.
    void monitorChange();
    // Re-reads the display list now; true when the backend could read it.
    bool initializeDisplayManager();
    // Switches back to the remembered mode on the display it was left on, when that mode still exists,
    // and then forgets it (also after a failed switch). A mode that no longer exists stays remembered.
    bool restorePreviousVideoMode();

private:
    explicit DisplayComponent(QObject* parent = nullptr);

    bool hasSwitchBackMemory() const { return m_switchBackMode >= 0 || m_switchBackPlatformMode.has_value(); }
    void forgetSwitchBackMode();
    // Points the remembered positions at the remembered mode in the latest display list.
    void followSwitchBackMode();

    DisplayManager* m_displayManager = nullptr;
    // Positions in the latest display list; -1 when nothing is remembered or the mode is gone.
    int m_switchBackMode = -1;
    int m_switchBackDisplay = -1;
    // Never started: its single-shot property says that a re-reading is pending.
    QTimer m_reinitTimer;
    QPointer<QWindow> m_appWindow;
    // The remembered mode as the platform names it, which outlives displays added, removed or reordered.
    std::optional<DisplayManager::PlatformMode> m_switchBackPlatformMode;
};
