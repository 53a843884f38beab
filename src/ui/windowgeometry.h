#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

class QScreen;

// The rules by which the main window keeps its place across runs and offers the screens as the
// choices of "forceFSScreen", written over plain screen lists so they hold for any arrangement of
// screens, not only the ones this machine has. SandrelWindow applies them to QGuiApplication's screens.
// Pure functions; any thread.

// What the rules need to know of one screen.
struct ScreenInfo {
    QString name;
    QRect geometry;
    // The rectangle of the virtual desktop the screen belongs to.
    QRect virtualGeometry;
};

namespace WindowGeometry {
const QSize DefaultSize(1280, 720);
const QSize MinimumSize(213, 120);

QList<ScreenInfo> fromScreens(const QList<QScreen*>& screens);
ScreenInfo fromScreen(const QScreen* screen);

// 1280 x 720 centred on the screen (each offset truncated toward zero, so it is negative on a smaller
// screen); at the origin without a screen.
QRect defaultRect(const std::optional<QRect>& screenGeometry);

// The stored rectangle (a map of "x", "y", "width", "height") when it is usable, enlarged to the
// minimum size, else the default rectangle on currentScreen. Logs why a stored one is not used.
QRect restoreRect(const QVariant& stored, const QList<ScreenInfo>& screens, const std::optional<QRect>& currentScreen);

// Whether some screen's virtual desktop holds the whole rectangle, edges included.
bool fitsInScreens(const QRect& rect, const QList<ScreenInfo>& screens);

// Whether a window rectangle is worth storing: at least the minimum size, and inside the screens.
bool isSavable(const QRect& rect, const QList<ScreenInfo>& screens);

// The index of the screen that holds the largest part of the window; the earlier screen wins ties,
// also when the window meets none. -1 for an empty list.
int findCurrentScreen(const QRect& window, const QList<ScreenInfo>& screens);

// The index of the first screen of that name, -1 when none has it.
int indexOfScreen(const QList<ScreenInfo>& screens, const QString& name);

// The map the settings store keeps for a rectangle.
QVariantMap rectToMap(const QRect& rect);

// The choices of "forceFSScreen": "Auto", one per screen (the current one marked " *"), and the
// stored name as disconnected when no screen has it.
QVariantList screenChoices(const QList<ScreenInfo>& screens, int currentIndex, const QString& selected);
}
