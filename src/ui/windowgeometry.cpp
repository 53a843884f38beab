/*
 * Works out where a window may be placed and how the screens are listed as choices, from plain
 * rectangles and names. QScreen objects are read only by the two conversions at the top; the other
 * functions take ScreenInfo copies and keep no state. restoreRect and isSavable share MinimumSize
 * and fitsInScreens, so a rectangle that isSavable accepts and rectToMap stores comes back
 * unchanged from restoreRect while the screens stay the same.
 */
#include "ui/windowgeometry.h"

#include <QDebug>
#include <QScreen>
#include <QVariantMap>

ScreenInfo WindowGeometry::fromScreen(const QScreen* screen)
{
    return ScreenInfo { screen->name(), screen->geometry(), screen->virtualGeometry() };
}

QList<ScreenInfo> WindowGeometry::fromScreens(const QList<QScreen*>& screens)
{
    QList<ScreenInfo> result;
    for (const QScreen* screen : screens)
        result << fromScreen(screen);
    return result;
}

QRect WindowGeometry::defaultRect(const std::optional<QRect>& screenGeometry)
{
    if (!screenGeometry)
        return QRect(QPoint(0, 0), DefaultSize);
    const QRect& screen = *screenGeometry;
    // Integer division truncates toward zero, as the placement has always done.
    const int left = screen.left() + (screen.width() - DefaultSize.width()) / 2;
    const int top = screen.top() + (screen.height() - DefaultSize.height()) / 2;
    // A 1920x1080 screen at the origin gives 320,180; a 1024x600 one gives -128,-60.
    return QRect(QPoint(left, top), DefaultSize);
}

QRect WindowGeometry::restoreRect(
    const QVariant& stored, const QList<ScreenInfo>& screens, const std::optional<QRect>& currentScreen)
{
    const QRect fallback = defaultRect(currentScreen);

    // A stored value that is not a map converts to an empty one, so it is handled like nothing
    // stored.
    const QVariantMap map = stored.toMap();
    if (map.isEmpty())
        return fallback;

    // A missing key reads as 0: without a size the check below rejects the rectangle, without a
    // position it lands at 0.
    QRect rect(map.value(QStringLiteral("x")).toInt(), map.value(QStringLiteral("y")).toInt(),
        map.value(QStringLiteral("width")).toInt(), map.value(QStringLiteral("height")).toInt());
    qDebug() << "Restoring geo:" << rect;

    if (rect.width() < 1 || rect.height() < 1) {
        qDebug() << "Geo bad, going for defaults";
        return fallback;
    }

    // Enlarging keeps the top left corner and moves the far edges, so it has to come before the
    // fit test. A stored 100x100 becomes 213x120 and may then reach past the screens.
    if (rect.width() < MinimumSize.width())
        rect.setWidth(MinimumSize.width());
    if (rect.height() < MinimumSize.height())
        rect.setHeight(MinimumSize.height());

    if (!fitsInScreens(rect, screens)) {
        qDebug() << "Could not fit stored geo into current screens";
        return fallback;
    }
    return rect;
}

bool WindowGeometry::fitsInScreens(const QRect& rect, const QList<ScreenInfo>& screens)
{
    for (const ScreenInfo& screen : screens) {
        // The virtual desktop is tested, not the single screen, so a window may straddle two
        // monitors. With two 1920x1080 screens side by side, 1280 pixels from x 1500 end at 2779,
        // which is inside the 3840 wide desktop.
        if (screen.virtualGeometry.isValid() && screen.virtualGeometry.contains(rect))
            return true;
    }
    return false;
}

bool WindowGeometry::isSavable(const QRect& rect, const QList<ScreenInfo>& screens)
{
    if (rect.width() < MinimumSize.width() || rect.height() < MinimumSize.height())
        return false;
    return fitsInScreens(rect, screens);
}

int WindowGeometry::findCurrentScreen(const QRect& window, const QList<ScreenInfo>& screens)
{
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect overlap = screens.at(i).geometry.intersected(window);
        // One factor is widened first, so the product is computed in 64 bits.
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // The first screen is taken even with area 0, so a list with screens never yields -1.
        if (best < 0 || area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

int WindowGeometry::indexOfScreen(const QList<ScreenInfo>& screens, const QString& name)
{
    for (int i = 0; i < screens.size(); ++i) {
        if (screens.at(i).name == name)
            return i;
    }
    return -1;
}

// The keys must stay the ones restoreRect reads.
QVariantMap WindowGeometry::rectToMap(const QRect& rect)
{
    return QVariantMap {
        { QStringLiteral("x"), rect.x() },
        { QStringLiteral("y"), rect.y() },
        { QStringLiteral("width"), rect.width() },
        { QStringLiteral("height"), rect.height() },
    };
}

QVariantList WindowGeometry::screenChoices(const QList<ScreenInfo>& screens, int currentIndex, const QString& selected)
{
    auto choice = [](const QString& value, const QString& title) {
        return QVariantMap { { QStringLiteral("value"), value }, { QStringLiteral("title"), title } };
    };

    QVariantList choices { choice(QString(), QStringLiteral("Auto")) };
    for (int i = 0; i < screens.size(); ++i) {
        const ScreenInfo& screen = screens.at(i);
        const QRect& geometry = screen.geometry;
        // A screen "B" of 1920x1080 placed right of an equal one reads "1920,0 1920x1080 (B)".
        QString title = QStringLiteral("%1,%2 %3x%4")
                            .arg(geometry.x())
                            .arg(geometry.y())
                            .arg(geometry.width())
                            .arg(geometry.height());
        title += " (" + screen.name + ")";
        // An index of -1 marks no screen.
        if (i == currentIndex)
            title += QLatin1String(" *");
        choices << choice(screen.name, title);
    }

    // Keeps the stored value among the choices while its screen is unplugged; an empty one is
    // already covered by "Auto".
    if (!selected.isEmpty() && indexOfScreen(screens, selected) < 0)
        choices << choice(selected, "[Disconnected: " + selected + "]");
    return choices;
}
