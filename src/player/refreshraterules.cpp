/*
 * Turns a display rate into an audio delay setting and an fps override, and sums delays into
 * seconds.
 */
#include "player/refreshraterules.h"

#include <cmath>

QString RefreshRateRules::audioDelaySetting(double refreshRate)
{
    // 23.976 is 0.024 away and matches; 24.5 is exactly 0.5 from both 24 and 25, so it falls
    // through to normal.
    if (std::fabs(refreshRate - 24) < 0.5)
        return QStringLiteral("audio_delay.24hz");
    if (std::fabs(refreshRate - 25) < 0.5)
        return QStringLiteral("audio_delay.25hz");
    if (std::fabs(refreshRate - 50) < 0.5)
        return QStringLiteral("audio_delay.50hz");
    return QStringLiteral("audio_delay.normal");
}

double RefreshRateRules::audioDelaySeconds(double settingMilliseconds, qint64 pageMilliseconds)
{
    return (settingMilliseconds + double(pageMilliseconds)) / 1000.0;
}

double RefreshRateRules::displayFpsOverride(double refreshRate)
{
    return std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate : 0.0;
}
