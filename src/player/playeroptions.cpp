#include "player/playercomponent.h"

#include "display/displaycomponent.h"
#include "player/freeformoptions.h"
#include "player/mpvcompat.h"
#include "player/refreshraterules.h"
#include "settings/settingscomponent.h"

#include <QDebug>

#include <cmath>
#include <limits>

// Video, aspect, subtitle and free-form engine options, and which change re-applies which of them.

void PlayerComponent::setVideoConfiguration()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    const SettingsComponent& settings = SettingsComponent::Get();

    mpv::qt::SetPropertyValue(mpv, "video-sync", settings.value("video", "sync_mode"));

    const QString hardwareDecoding = settings.value("video", "hardwareDecoding").toString();
    QString hwdec = QStringLiteral("no");
    QString hwdecImageFormat = QStringLiteral("no");
    if (hardwareDecoding == QLatin1String("enabled")) {
        hwdec = QStringLiteral("auto");
    } else if (hardwareDecoding == QLatin1String("osx_compat")) {
        hwdec = QStringLiteral("auto");
        hwdecImageFormat = QStringLiteral("uyvy422");
    } else if (hardwareDecoding == QLatin1String("copy")) {
        hwdec = QStringLiteral("auto-copy");
    }
    mpv::qt::SetPropertyValue(mpv, "hwdec", hwdec);
    mpv::qt::SetPropertyValue(mpv, "hwdec-image-format", hwdecImageFormat);

    mpv::qt::SetPropertyValue(mpv, "deinterlace", settings.value("video", "deinterlace").toBool() ? "yes" : "no");
    mpv::qt::SetPropertyValue(mpv, MpvCompat::displayFpsOverrideOption(mpv),
        RefreshRateRules::displayFpsOverride(DisplayComponent::Get().currentRefreshRate()));
    // The delay for the display's rate band, with what the page asked for kept.
    setAudioDelay(m_playbackAudioDelay);
    // In 64 bits and bounded: an endless stream fills all the memory the cache is allowed, so no size the
    // file holds may take more than the bound, and none can wrap around (libmpv refuses negative sizes).
    constexpr qint64 MiB = 1048576;
    const qint64 cache = qBound(std::numeric_limits<qint64>::min() / MiB, settings.value("video", "cache").toLongLong(),
        FreeformOptions::MemoryBound / MiB);
    mpv::qt::SetPropertyValue(mpv, "demuxer-max-bytes", cache * MiB);

    updateVideoAspectSettings();
    setOtherConfiguration();
}

// Starts from neutral values, lets the chosen mode change what it needs, then writes all four
// properties. That undoes the previous mode: going from "zoom" to "stretch" puts panscan back to
// 0.0 while keepaspect becomes false. A new mode must therefore keep to these four, or reset
// whatever else it touches.
void PlayerComponent::updateVideoAspectSettings()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    const QString aspect = SettingsComponent::Get().value("video", "aspect").toString();
    // The engine's own aspect handling, with whatever its configuration says.
    if (aspect == QLatin1String("custom"))
        return;

    bool unscaled = false;
    QString aspectOverride = QStringLiteral("-1");
    bool keepAspect = true;
    double panscan = 0.0;
    if (aspect == QLatin1String("zoom")) {
        panscan = 1.0;
    } else if (aspect == QLatin1String("force_4_3")) {
        aspectOverride = QStringLiteral("4:3");
    } else if (aspect == QLatin1String("force_16_9")) {
        aspectOverride = QStringLiteral("16:9");
    } else if (aspect == QLatin1String("force_16_9_if_4_3")) {
        // The decoder's aspect, before any override: unreadable counts as 0.
        const double decoded = mpv::qt::GetPropertyValue(mpv, "video-dec-params").toMap().value("aspect").toDouble();
        // The tolerance accepts aspects between about 1.233 and 1.433: 1.25 is off by 0.083 and
        // gets 16:9, 1.5 is off by 0.167 and does not. An unreadable 0 is far outside, so no
        // override is set. The outcome fits only the video being decoded at the time of the call.
        if (std::fabs(decoded - 4.0 / 3.0) < 0.1)
            aspectOverride = QStringLiteral("16:9");
    } else if (aspect == QLatin1String("stretch")) {
        keepAspect = false;
    } else if (aspect == QLatin1String("noscaling")) {
        unscaled = true;
    }
    mpv::qt::SetPropertyValue(mpv, "video-unscaled", unscaled);
    mpv::qt::SetPropertyValue(mpv, "video-aspect-override", aspectOverride);
    mpv::qt::SetPropertyValue(mpv, "keepaspect", keepAspect);
    mpv::qt::SetPropertyValue(mpv, "panscan", panscan);
}

void PlayerComponent::setSubtitleConfiguration()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    const SettingsComponent& settings = SettingsComponent::Get();
    auto text = [&settings](const char* key) { return settings.value("subtitles", key).toString(); };

    // An empty text or -1 is the default: nothing is set, so the engine keeps what it has until restart.
    mpv::qt::SetPropertyValue(mpv, MpvCompat::assStyleOverridesOption(mpv),
        settings.value("subtitles", "ass_scale_border_and_shadow").toBool() ? "ScaledBorderAndShadow=yes"
                                                                            : "ScaledBorderAndShadow=no");
    if (!text("ass_style_override").isEmpty())
        mpv::qt::SetPropertyValue(mpv, "sub-ass-override", text("ass_style_override"));
    const int size = settings.value("subtitles", "size").toInt();
    // The factor is 1/32, so size 32 means scale 1.0 and size 16 means 0.5.
    if (size != -1)
        mpv::qt::SetPropertyValue(mpv, "sub-scale", size * 0.03125);
    if (!text("font").isEmpty())
        mpv::qt::SetPropertyValue(mpv, "sub-font", text("font"));
    if (!text("color").isEmpty())
        mpv::qt::SetPropertyValue(mpv, "sub-color", text("color"));
    if (!text("border_color").isEmpty())
        mpv::qt::SetPropertyValue(mpv, "sub-border-color", text("border_color"));
    const int borderSize = settings.value("subtitles", "border_size").toInt();
    if (borderSize != -1)
        mpv::qt::SetPropertyValue(mpv, "sub-border-size", borderSize);

    // "#RRGGBB" with the alpha "AA" becomes libmpv's "#AARRGGBB".
    QString backColor = text("background_color");
    const QString transparency = text("background_transparency");
    // insert() edits the local copy just behind the "#": "#112233" with "80" gives "#80112233".
    // Both parts are required; with either one empty the property is left alone.
    if (!backColor.isEmpty() && !transparency.isEmpty())
        mpv::qt::SetPropertyValue(mpv, "sub-back-color", backColor.insert(1, transparency));

    const QStringList placement = text("placement").split(',', Qt::KeepEmptyParts);
    // "left,bottom" gives sub-align-x "left" and sub-pos 100, the bottom edge; a second part other
    // than "bottom" gives 10, near the top. An empty text splits into one empty part and so sets
    // nothing.
    if (placement.size() == 2) {
        mpv::qt::SetPropertyValue(mpv, "sub-align-x", placement.at(0));
        mpv::qt::SetPropertyValue(mpv, "sub-pos", placement.at(1) == QLatin1String("bottom") ? 100 : 10);
    }
}

void PlayerComponent::setOtherConfiguration()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    const QString text = SettingsComponent::Get().value("other", "other_conf").toString();
    qDebug().noquote() << "Parsing other configuration: " + text;

    const FreeformOptions::EngineFacts facts = engineFacts();
    for (const FreeformOptions::Option& option : FreeformOptions::parse(text)) {
        // The page can write these lines: none may open a socket, start a program, touch a file, end the
        // engine or change its outputs.
        const QString refused = FreeformOptions::refusal(option.name, option.value, facts);
        if (!refused.isEmpty()) {
            qWarning() << "Not setting engine option" << option.name << "from \"other_conf\":" << refused;
            continue;
        }
        mpv::qt::SetPropertyValue(mpv, option.name, option.value);
        // The engine reads the size in any of its spellings ("100GiB", "1e11"): what it read is bounded.
        if (FreeformOptions::isMemorySize(mpv, option.name)) {
            const qint64 size = mpv::qt::GetPropertyValue(mpv, option.name).toLongLong();
            if (size > FreeformOptions::MemoryBound) {
                qWarning() << "Bounding engine option" << option.name << "from \"other_conf\" to"
                           << FreeformOptions::MemoryBound << "bytes";
                mpv::qt::SetPropertyValue(mpv, option.name, FreeformOptions::MemoryBound);
            }
        }
    }
}

void PlayerComponent::scheduleReapplication(Reapplication group)
{
    m_pendingReapplication |= group;
    // Started once per burst, not restarted: a continuous flood of writes still reaches the engine.
    if (!m_reapplyTimer.isActive())
        m_reapplyTimer.start();
}

void PlayerComponent::reapplyPendingConfiguration()
{
    m_reapplyTimer.stop();
    const unsigned pending = m_pendingReapplication;
    m_pendingReapplication = 0;
    if (!pending)
        return;
    // A change of "other" re-applies everything; otherwise each changed group in the usual order, and the
    // free-form lines once at the end, as they come last after any one group.
    if (pending & ReapplyEverything) {
        updateConfiguration();
        return;
    }
    if (pending & ReapplyAudio)
        setAudioConfiguration();
    if (pending & ReapplyVideo)
        setVideoConfiguration();
    if (pending & ReapplySubtitles)
        setSubtitleConfiguration();
    setOtherConfiguration();
}

// setAudioConfiguration() may overwrite a property that a free-form line had set, so those lines
// are applied again afterwards.
void PlayerComponent::updateAudioConfiguration()
{
    setAudioConfiguration();
    setOtherConfiguration();
}

void PlayerComponent::updateVideoConfiguration()
{
    setVideoConfiguration();
    setOtherConfiguration();
}

void PlayerComponent::updateSubtitleConfiguration()
{
    setSubtitleConfiguration();
    setOtherConfiguration();
}

// setVideoConfiguration() already applies the free-form options, but the subtitle setter runs
// after it. The final call lets lines such as "sub-scale" win over the subtitle settings too.
void PlayerComponent::updateConfiguration()
{
    setAudioConfiguration();
    setVideoConfiguration();
    setSubtitleConfiguration();
    setOtherConfiguration();
}

// The display rate feeds both the engine's display FPS override and the audio delay, and
// setVideoConfiguration() recomputes the two.
void PlayerComponent::onRefreshRateChange()
{
    setVideoConfiguration();
    setOtherConfiguration();
}
