#pragma once

#include <QString>

// What the player's options take from the display's refresh rate (in Hz, 0 when unknown). Pure
// functions; any thread.
namespace RefreshRateRules {
// The setting of section "video" that holds the audio delay at that rate: "audio_delay.24hz" within 0.5 Hz
// of 24, else "audio_delay.25hz" within 0.5 Hz of 25, else "audio_delay.50hz" within 0.5 Hz of 50, else
// "audio_delay.normal" (also for an unknown rate).
QString audioDelaySetting(double refreshRate);
// The audio delay in seconds: the setting's and the page's milliseconds added.
double audioDelaySeconds(double settingMilliseconds, qint64 pageMilliseconds);
// The display rate libmpv is told to assume: the rate itself, 0 (libmpv measures it) when the rate is
// unknown, not a number or not above 0.
double displayFpsOverride(double refreshRate);
}
