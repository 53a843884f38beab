/*
 * Builds a sectioned plain-text report by querying libmpv properties one by one on each call.
 * videoInformation() first makes sure there is an engine with a file loaded, then streams labelled
 * lines into a local string, and hands that stream to appendAudioFormat() for the two audio
 * formats. Display text comes from mpvOsdProperty(), while mpvFlag() reads the yes/no properties
 * that decide wording and which lines appear. Nothing is cached and no member changes, so
 * neighbouring figures may stem from slightly different moments.
 */
#include "player/playercomponent.h"

#include "core/log.h"
#include "display/displaycomponent.h"

#include <QTextStream>

#include <mpv/client.h>

// The debug overlay's text about the playing file, built from the engine's own display ("OSD") form
// of its properties each time the overlay refreshes.

namespace {
// Longer values (a URL with a long query) would push the rest of the overlay off the screen.
constexpr int MaxValueLength = 400;

// The engine's display form of one property; "-" when it has none (no such property, nothing
// loaded, no such stream). Long values are cut, and access tokens in them masked.
QString mpvOsdProperty(mpv_handle* mpv, const QString& name)
{
    // The temporary from toUtf8() lives until the end of this full expression, so the pointer
    // stays valid for the call.
    char* raw = mpv_get_property_osd_string(mpv, name.toUtf8().constData());
    if (!raw)
        return QStringLiteral("-");
    // Copy first, then free: the buffer belongs to libmpv's allocator and must go back through
    // mpv_free().
    QString value = QString::fromUtf8(raw);
    mpv_free(raw);
    // Exactly 400 UTF-16 units pass whole; 401 become 400 plus the three dots.
    if (value.size() > MaxValueLength) {
        value.truncate(MaxValueLength);
        value += QStringLiteral("...");
    }
    Log::CensorAuthTokens(value);
    return value;
}

// Reads the property's value, not its display text: QVariant::toBool() would turn the string "no"
// into true.
bool mpvFlag(mpv_handle* mpv, const QString& name) { return mpv::qt::GetPropertyValue(mpv, name).toBool(); }
}

QString PlayerComponent::videoInformation() const
{
    mpv_handle* mpv = m_mpv.raw();
    // The null test has to come first, because mpvFlag() queries the handle.
    if (!mpv || mpvFlag(mpv, QStringLiteral("idle-active")))
        return QString();

    auto osd = [mpv](const char* name) { return mpvOsdProperty(mpv, QString::fromLatin1(name)); };
    auto flag = [mpv](const char* name) { return mpvFlag(mpv, QString::fromLatin1(name)); };

    QString text;
    QTextStream info(&text);

    info << "File:\n";
    info << "URL: " << osd("path") << "\n";
    info << "Container: " << osd("file-format") << "\n";
    // A stream that can seek only within its cache reports both flags as true and so reads "no"
    // here.
    info << "Native seeking: " << (flag("seekable") && !flag("partially-seekable") ? "yes" : "no") << "\n";
    info << "\n";

    info << "Video:\n";
    info << "Codec: " << osd("video-codec") << "\n";
    info << "Size: " << osd("video-params/dw") << "x" << osd("video-params/dh") << "\n";
    info << "FPS (container): " << osd("container-fps") << "\n";
    info << "FPS (filters): " << osd("estimated-vf-fps") << "\n";
    info << "Aspect: " << osd("video-params/aspect") << "\n";
    info << "Bitrate: " << osd("video-bitrate") << "\n";
    // The engine's rate stands beside the application's own, the one setVideoConfiguration()
    // derives the override from, so a mismatch shows.
    info << "Display FPS: " << osd("display-fps") << " (" << DisplayComponent::Get().currentRefreshRate() << ")\n";
    info << "Hardware Decoding: " << osd("hwdec-current") << " (" << osd("hwdec-interop") << ")\n";
    info << "\n";

    info << "Audio:\n";
    info << "Codec: " << osd("audio-codec") << "\n";
    info << "Bitrate: " << osd("audio-bitrate") << "\n";
    info << "Channels: ";
    // Left the decoder's format, right the one sent to the audio output; a difference reveals a
    // conversion such as a downmix.
    appendAudioFormat(info, QStringLiteral("audio-params"));
    info << " -> ";
    appendAudioFormat(info, QStringLiteral("audio-out-params"));
    info << "\n";
    info << "Output driver: " << osd("current-ao") << "\n";
    info << "\n";

    info << "Performance:\n";
    info << "A/V: " << osd("avsync") << "\n";
    // "frame-drop-count": its older name "vo-drop-frame-count" logs a deprecation at every read.
    info << "Dropped frames: " << osd("frame-drop-count") << "\n";
    info << "Display Sync: ";
    if (!flag("display-sync-active")) {
        info << "no\n";
    } else {
        info << "yes (ratio " << osd("vsync-ratio") << ")\n";
        info << "Mistimed frames: " << osd("mistimed-frame-count") << "/" << osd("vo-delayed-frame-count") << "\n";
        info << "Measured FPS: " << osd("estimated-display-fps") << " (" << osd("vsync-jitter") << ")\n";
        info << "V. speed corr.: " << osd("video-speed-correction") << "\n";
        info << "A. speed corr.: " << osd("audio-speed-correction") << "\n";
    }
    info << "\n";

    info << "Cache:\n";
    info << "Seconds: " << osd("demuxer-cache-duration") << "\n";
    // Not an engine property any more: shows "-".
    info << "Extra readahead: " << osd("cache-used") << "\n";
    info << "Buffering: " << osd("cache-buffering-state") << "\n";
    info << "Speed: " << osd("cache-speed") << "\n";
    info << "\n";

    info << "Misc:\n";
    info << "Time: " << osd("playback-time") << " / " << osd("duration") << " (" << osd("percent-pos") << "%)\n";
    // The words add up, each with its own trailing space: a user's pause also idles the core and
    // reads "paused waiting".
    info << "State: ";
    if (flag("pause"))
        info << "paused ";
    if (flag("paused-for-cache"))
        info << "buffering ";
    if (flag("core-idle"))
        info << "waiting ";
    else
        info << "playing ";
    if (flag("seeking"))
        info << "seeking ";
    info << "\n";

    info.flush();
    return text;
}

// Writes no line break, so two formats fit on one line. "spdif-ac3" gives "passthrough (ac3)".
// Without an audio output both channel texts are "-", hence equal, and a single "-" is printed.
void PlayerComponent::appendAudioFormat(QTextStream& info, const QString& property) const
{
    mpv_handle* mpv = m_mpv.raw();
    const QString format = mpvOsdProperty(mpv, property + QStringLiteral("/format"));
    if (format.startsWith(QStringLiteral("spdif-"))) {
        info << "passthrough (" << format.mid(6) << ")";
        return;
    }
    const QString hrChannels = mpvOsdProperty(mpv, property + QStringLiteral("/hr-channels"));
    const QString channels = mpvOsdProperty(mpv, property + QStringLiteral("/channels"));
    info << hrChannels;
    if (hrChannels != channels)
        info << " (" << channels << ")";
}
