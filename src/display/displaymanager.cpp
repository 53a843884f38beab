/*
 * Answers questions about the display table that a backend has filled: which mode is current,
 * whether a pair of ids exists, and which mode suits a video. The backend fills m_displayMap and
 * then calls initialize, which reaches back into it through the virtual getMainDisplay and
 * getCurrentDisplayMode. Lookups test their ids against the map before they dereference an entry.
 * Choosing a mode takes two steps: one findBestMatch gathers the setting and the current mode, the
 * static one weighs the list from its arguments alone.
 */
#include "display/displaymanager.h"

#include "settings/settingscomponent.h"

#include <QDebug>

#include <cmath>

QString DMVideoMode::prettyName() const
{
    // The rate is printed from a double, where a float 59.94 reads 59.9399986; six significant
    // digits bring it back to 59.94.
    return QStringLiteral("%1 x%2%3").arg(width, 5).arg(height, 5).arg(interlaced ? QLatin1Char('i') : QLatin1Char(' '))
        + QStringLiteral("x %1bpp @%2Hz").arg(bitsPerPixel, 2).arg(double(refreshRate), 0, 'g', 6);
}

DisplayManager::DisplayManager(QObject* parent)
    : QObject(parent)
{
}

DisplayManager::~DisplayManager() = default;

// Runs last in a backend's own initialize, because the two virtual calls below already need its
// tables complete. An unknown main display or current mode is only logged and does not turn the
// result into a failure.
bool DisplayManager::initialize()
{
    qInfo().noquote() << QStringLiteral("DisplayManager found %1 Display(s).").arg(m_displayMap.size());

    for (const DMDisplayPtr& display : qAsConst(m_displayMap)) {
        qInfo().noquote() << QStringLiteral("Available modes for Display #%1 (%2)").arg(display->id).arg(display->name);
        for (int id = 0; id < display->modes.size(); ++id) {
            const DMVideoModePtr mode = display->modes.value(id);
            qInfo().noquote() << QStringLiteral("Mode %1: %2").arg(id, 2).arg(mode ? mode->prettyName() : QString());
        }
    }

    const int main = getMainDisplay();
    if (main < 0) {
        qCritical() << "DisplayManager : unable to retrieve main display";
        return true;
    }
    const DMVideoModePtr current = getCurrentVideoMode(main);
    if (current) {
        qInfo().noquote() << QStringLiteral("DisplayManager : Current Display Mode on Display #%1 is %2")
                                 .arg(main)
                                 .arg(current->prettyName());
    } else {
        qCritical() << "DisplayManager : unable to retrieve current video mode";
    }
    return true;
}

std::optional<DisplayManager::PlatformMode> DisplayManager::platformMode(int display, int mode)
{
    // This test also keeps negative ids away from the cast to quint64, which would wrap them to
    // huge values.
    if (!isValidDisplayMode(display, mode))
        return std::nullopt;
    return PlatformMode { quint64(display), qint64(mode) };
}

std::optional<QPair<int, int>> DisplayManager::findPlatformMode(const PlatformMode& platformMode)
{
    // The ranges are tested before narrowing: a display of 4294967296 cut down to int could become
    // 0 and pass for the first display.
    if (platformMode.display > quint64(INT_MAX) || platformMode.mode < 0 || platformMode.mode > INT_MAX)
        return std::nullopt;
    const int display = int(platformMode.display);
    const int mode = int(platformMode.mode);
    if (!isValidDisplayMode(display, mode))
        return std::nullopt;
    return qMakePair(display, mode);
}

DMVideoModePtr DisplayManager::getCurrentVideoMode(int display)
{
    const int mode = getCurrentDisplayMode(display);
    if (mode < 0)
        return DMVideoModePtr();
    return videoMode(display, mode);
}

// The result shares ownership of the mode, so a caller can keep it after the map is cleared; its
// id then no longer has to match a position.
DMVideoModePtr DisplayManager::videoMode(int display, int mode) const
{
    if (!isValidDisplayMode(display, mode))
        return DMVideoModePtr();
    return m_displayMap.value(display)->modes.value(mode);
}

bool DisplayManager::isValidDisplay(int display) const { return m_displayMap.contains(display); }

bool DisplayManager::isValidDisplayMode(int display, int mode) const
{
    // The order matters: for a display that is not in the map, value() gives a null pointer, which
    // the first test keeps from being dereferenced. Comparing with size() relies on the mode ids
    // running from 0 without gaps.
    return isValidDisplay(display) && mode >= 0 && mode < m_displayMap.value(display)->modes.size();
}

bool DisplayManager::isRateMultipleOf(float refresh, float multiple, bool exact)
{
    // Halves round to the even neighbour (the default rounding mode), not away from zero.
    const float roundedRefresh = std::nearbyint(refresh);
    const float roundedMultiple = std::nearbyint(multiple);
    // Rates outside int's range are no refresh rates; they must not reach the integer division.
    if (!(std::fabs(roundedRefresh) < 2147483648.0f) || !(std::fabs(roundedMultiple) < 2147483648.0f))
        return false;
    const int r = int(roundedRefresh);
    if (r == 0)
        return false;
    // Whole division of the rounded rates gives the candidate factor: 29.97 and 59.94 become 30
    // and 60, so n is 2 and p is 59.94. For 23.976 and 59.94 n is also 2, but p is 47.952, about
    // 12 away, so the answer is false.
    const int n = int(roundedMultiple) / r;
    const float p = float(n) * refresh;
    // When multiple is the smaller rate, n is 0 and so is p; without this test a multiple below 1
    // could pass the loose tolerance.
    if (p < 1.0f)
        return false;
    // The exact tolerance grows with n because an error in refresh is multiplied too. 23.976
    // against 24 differs by 0.024: too far for exact (0.01), close enough otherwise (1.0).
    const float tolerance = exact ? float(n) * 0.01f : 1.0f;
    return std::fabs(p - multiple) < tolerance;
}

int DisplayManager::findBestMatch(int display, DMMatchMediaInfo& info)
{
    const bool avoid25And30 = SettingsComponent::Get()
                                  .value(QStringLiteral("video"), QStringLiteral("refreshrate.avoid_25hz_30hz"))
                                  .toBool();
    const DMVideoModePtr current = getCurrentVideoMode(display);
    // A current mode also proves that the display is in the map, which the dereference below
    // depends on.
    if (!current)
        return -1;
    return findBestMatch(m_displayMap.value(display)->modes, *current, info, avoid25And30);
}

// Adds up a weight for each mode and takes the heaviest. For 23.976 fps progressive media and
// modes of the current size and depth, 23.976 Hz gets 1000+200+75+50+25+10 = 1360, 24 Hz gets
// 1000+50+25+10 = 1085, and a current 60 Hz mode gets 1000+10+5 = 1015.
int DisplayManager::findBestMatch(
    const DMVideoModeMap& modes, const DMVideoMode& current, const DMMatchMediaInfo& info, bool avoid25And30)
{
    QList<DMVideoModeWeight> weights;
    for (const DMVideoModePtr& mode : modes) {
        const float rate = mode->refreshRate;
        // The half-hertz margin takes in 29.97 as well as 30. The current mode is skipped too if
        // its rate falls here.
        if (avoid25And30 && (std::fabs(rate - 30) < 0.5f || std::fabs(rate - 25) < 0.5f)) {
            qInfo() << "DisplayManager RefreshMatch : skipping rate " << rate << "as requested";
            continue;
        }

        const float fps = info.refreshRate;
        DMVideoModeWeight weighted { 0, mode };
        // The other weights add up to 365 at most, so no rate match can make up for a different
        // size or depth.
        if (mode->width == current.width && mode->height == current.height
            && mode->bitsPerPixel == current.bitsPerPixel)
            weighted.weight += 1000;
        if (std::fabs(rate - fps) <= 0.01f)
            weighted.weight += 200;
        if (isRateMultipleOf(fps, rate, true))
            weighted.weight += 75;
        if (std::fabs(rate - fps) <= 0.5f)
            weighted.weight += 50;
        if (isRateMultipleOf(fps, rate, false))
            weighted.weight += 25;
        if (mode->interlaced == info.interlaced)
            weighted.weight += 10;
        if (mode->id == current.id)
            weighted.weight += 5;
        weights << weighted;
    }

    DMVideoModePtr best;
    float bestWeight = 0;
    for (const DMVideoModeWeight& weighted : qAsConst(weights)) {
        qDebug() << "Mode " << weighted.mode->id << "(" << weighted.mode->prettyName() << ") has weight "
                 << weighted.weight;
        // Strictly greater keeps the earlier of two equal modes, and the map is walked in
        // ascending id.
        if (weighted.weight > bestWeight) {
            best = weighted.mode;
            bestWeight = weighted.weight;
        }
    }

    // A weight of exactly 1000 means that only size and depth fit, which is not enough. One more
    // point of agreement is, even if it is just the interlacing (1010), so a mode can be chosen
    // without any rate match.
    if (!best || bestWeight <= 1000) {
        qInfo() << "DisplayManager RefreshMatch : found no suitable videomode";
        return -1;
    }
    qInfo() << "DisplayManager RefreshMatch : found a suitable mode : " << best->prettyName();
    return best->id;
}
