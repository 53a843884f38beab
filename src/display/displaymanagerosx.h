#pragma once

#include "display/displaymanager.h"
#include "platform/displayservices.h"

#include <QMap>
#include <QVector>

#include <optional>

// The display backend of this platform, over the display services (DisplayServices::current()). The
// display component creates one, as its child, and is its only user. GUI thread only.
//
// A display's id is its place in the services' list of active displays, a mode's id its place in the
// display's list of modes, both as the latest initialize() found them; the platform's own ids name a
// mode across initialisations (platformMode).
class DisplayManagerOSX : public DisplayManager {
    Q_OBJECT
public:
    static constexpr int MaxDisplays = 32;

    explicit DisplayManagerOSX(QObject* parent = nullptr);
    ~DisplayManagerOSX() override;

    // False when the display list cannot be read, or there is no display or no mode at all.
    bool initialize() override;
    bool setDisplayMode(int display, int mode) override;
    int getCurrentDisplayMode(int display) override;
    int getMainDisplay() override;
    using DisplayManager::getDisplayFromPoint;
    int getDisplayFromPoint(int x, int y) override;

    // The platform's display id and the mode's IO mode id.
    std::optional<PlatformMode> platformMode(int display, int mode) override;
    std::optional<QPair<int, int>> findPlatformMode(const PlatformMode& platformMode) override;

private:
    // The place of a platform display id among the active displays, -1 when it is not one of them.
    int indexOfDisplay(DisplayServices::DisplayId id) const;

    quint32 m_activeDisplayCount = 0;
    DisplayServices::DisplayId m_activeDisplayIds[MaxDisplays] = {};
    // Every mode of each display as initialize() copied it; nothing when they could not be read.
    QMap<int, std::optional<QVector<DisplayServices::Mode>>> m_modeArrays;
};
