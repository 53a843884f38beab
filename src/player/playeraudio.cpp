/*
 * Turns the audio settings into engine properties and keeps the list of audio devices, both for
 * the settings page and for the checks on device names. setAudioConfiguration applies the whole
 * group and leaves the device itself to updateAudioDevice, which is also what m_reloadAudioTimer
 * calls. updateAudioDeviceList refreshes m_audioDevices, the set that engineFacts hands to the
 * name checks, so a device is judged by the last list read. Without an engine handle nothing is
 * written to the engine.
 */
#include "player/playercomponent.h"

#include "display/displaycomponent.h"
#include "player/freeformoptions.h"
#include "player/refreshraterules.h"
#include "settings/passthroughcodecs.h"
#include "settings/settingscomponent.h"

#include <QDebug>

// Audio options, audio devices and delays.

void PlayerComponent::setAudioConfiguration()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    const SettingsComponent& settings = SettingsComponent::Get();

    const QString deviceType = settings.value("audio", "devicetype").toString();
    mpv::qt::SetPropertyValue(mpv, "audio-exclusive", settings.value("audio", "exclusive").toBool());
    updateAudioDevice();
    mpv::qt::SetPropertyValue(
        mpv, "audio-normalize-downmix", settings.value("audio", "normalize").toBool() ? "yes" : "no");
    mpv::qt::SetPropertyValue(mpv, "audio-swresample-o", "surround_mix_level=1");

    // Only a receiver behind the output can take compressed audio; an unknown type counts as "basic".
    m_passthroughCodecs.clear();
    // Types other than "spdif" and "hdmi" leave this list empty, so no codec is passed through
    // whatever the "passthrough." settings say.
    QStringList candidates;
    if (deviceType == QLatin1String("spdif"))
        candidates = spdifPassthroughCodecs();
    else if (deviceType == QLatin1String("hdmi"))
        candidates = allPassthroughCodecs();
    for (const QString& codec : qAsConst(candidates)) {
        if (settings.value("audio", "passthrough." + codec).toBool())
            m_passthroughCodecs << codec;
    }
    // A DTS-HD receiver takes the DTS core through "dts-hd" as well.
    if (m_passthroughCodecs.contains(QLatin1String("dts-hd")))
        m_passthroughCodecs.removeAll(QStringLiteral("dts"));
    // An empty list joins to "", which is still written: that is how a codec switched off since
    // the last run leaves the engine.
    const QString passthrough = m_passthroughCodecs.join(',');
    mpv::qt::SetPropertyValue(mpv, "audio-spdif", passthrough);

    // S/PDIF carries two channels of PCM at most.
    QVariant channels = settings.value("audio", "channels");
    // Replaces just the value sent to the engine. The stored layout stays as it is and applies
    // again once the device type is no longer "spdif".
    if (deviceType == QLatin1String("spdif"))
        channels = QStringLiteral("2.0");
    mpv::qt::SetPropertyValue(mpv, "audio-channels", channels);

    m_doAc3Transcoding = false;
    if (deviceType == QLatin1String("spdif") && settings.value("audio", "passthrough.ac3").toBool()) {
        // The label @ac3 names this filter, so that the other branch can remove it without
        // touching other audio filters.
        mpv::qt::RunCommand(mpv, QVariantList { "af", "add", "@ac3:lavcac3enc" });
        m_doAc3Transcoding = true;
    } else {
        // Runs as well when the filter was never added; the error value that RunCommand returns
        // then is dropped.
        mpv::qt::RunCommand(mpv, QVariantList { "af", "remove", "@ac3" });
    }

    qInfo().noquote() << QString("Audio Config - device: %1, channel layout: %2, passthrough codecs: %3, ac3 "
                                 "transcoding: %4")
                             .arg(settings.value("audio", "device").toString(), channels.toString(),
                                 passthrough.isEmpty() ? QStringLiteral("none") : passthrough,
                                 m_doAc3Transcoding ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Reads the setting afresh on each call, so the timer applies whatever is configured when it
// fires. A refused name is replaced by "auto" in the engine alone; the setting keeps the user's
// choice, which is tried again when that device returns.
void PlayerComponent::updateAudioDevice()
{
    mpv_handle* mpv = m_mpv.raw();
    if (!mpv)
        return;
    QString device = SettingsComponent::Get().value("audio", "device").toString();
    if (!FreeformOptions::audioDeviceRefusal(device, engineFacts()).isEmpty()) {
        qWarning() << "Not using audio device" << device << "because it's not present.";
        device = QStringLiteral("auto");
    }
    mpv::qt::SetPropertyValue(mpv, "audio-device", device);
}

void PlayerComponent::updateAudioDeviceList()
{
    if (!m_mpv.raw())
        return;
    const QString configured = SettingsComponent::Get().value("audio", "device").toString();

    QSet<QString> devices;
    QVariantList choices;
    bool configuredPresent = false;
    // A failed read is an error value, whose toList() is empty: the loop is skipped and the
    // choices hold just the disconnected entry.
    for (const QVariant& entry : getAudioDeviceList().toList()) {
        const QVariantMap device = entry.toMap();
        const QString name = device.value("name").toString();
        devices.insert(name);
        configuredPresent = configuredPresent || name == configured;
        choices << QVariantMap { { "value", name }, { "title", device.value("description").toString() } };
    }
    // The choice stays visible, so the page does not show some other device as selected.
    if (!configuredPresent)
        choices << QVariantMap { { "value", configured }, { "title", "[Disconnected device: " + configured + "]" } };
    SettingsComponent::Get().updatePossibleValues("audio", "device", choices);

    // The comparison needs the previous set, so it comes before the member is overwritten. On the
    // first call that set is empty and each device counts as added.
    checkCurrentAudioDevice(m_audioDevices, devices);
    m_audioDevices = devices;
}

// A device in both sets is neither added nor removed. Going from {auto, A} to {auto, B} gives A
// removed and B added, so the timer starts if the setting is A or B. Starting it again restarts
// it: changes of the device at 0 and 300 ms lead to one write at 800 ms.
void PlayerComponent::checkCurrentAudioDevice(const QSet<QString>& oldDevices, const QSet<QString>& newDevices)
{
    const QString device = SettingsComponent::Get().value("audio", "device").toString();
    // subtract() changes the set it is called on, hence the copies.
    const QSet<QString> removed = QSet<QString>(oldDevices).subtract(newDevices);
    const QSet<QString> added = QSet<QString>(newDevices).subtract(oldDevices);

    qDebug() << "Audio devices removed:" << removed;
    qDebug() << "Audio devices added:" << added;
    qDebug() << "Audio device selected:" << device;

    // Devices come and go in bursts (a receiver waking up): the device is applied once they settle.
    if (!device.isEmpty() && (added.contains(device) || removed.contains(device)))
        m_reloadAudioTimer.start(500);
}

FreeformOptions::EngineFacts PlayerComponent::engineFacts() const
{
    return FreeformOptions::EngineFacts { m_deviceAudioOutputs, m_audioDevices };
}

QVariant PlayerComponent::getAudioDeviceList()
{
    if (!m_mpv.raw())
        return mpv::qt::MakeErrorValue(MPV_ERROR_UNINITIALIZED);
    return mpv::qt::GetPropertyValue(m_mpv.raw(), "audio-device-list");
}

// Changes the engine but not the setting, so the next updateAudioDevice puts the configured device
// back.
void PlayerComponent::setAudioDevice(const QString& name)
{
    if (!m_mpv.raw())
        return;
    // The page names the device: only one the engine lists is a device to play through. ALSA's plugin
    // syntax in any other name could run a program or write a file; the engine keeps its device.
    const QString refused = FreeformOptions::audioDeviceRefusal(name, engineFacts());
    if (!refused.isEmpty()) {
        qWarning() << "Not using audio device" << name << "asked for by the page:" << refused;
        return;
    }
    mpv::qt::SetPropertyValue(m_mpv.raw(), "audio-device", name);
}

void PlayerComponent::setAudioDelay(qlonglong milliseconds)
{
    // Kept even when there is no engine to receive it.
    m_playbackAudioDelay = milliseconds;
    if (!m_mpv.raw())
        return;
    // The configured part of the delay is looked up by the display's current refresh rate, so the
    // same argument can give another total after a mode switch.
    const QString key = RefreshRateRules::audioDelaySetting(DisplayComponent::Get().currentRefreshRate());
    const double settingMilliseconds = SettingsComponent::Get().value("video", key).toDouble();
    mpv::qt::SetPropertyValue(
        m_mpv.raw(), "audio-delay", RefreshRateRules::audioDelaySeconds(settingMilliseconds, m_playbackAudioDelay));
}
