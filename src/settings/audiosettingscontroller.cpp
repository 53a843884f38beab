/*
 * Shows and hides audio options to suit the selected output type. An update of the section leads
 * to valuesUpdated, which reads the type from the store, sets the hidden flags and reports the new
 * description only if it differs from the one taken before.
 */
#include "settings/audiosettingscontroller.h"

#include "settings/passthroughcodecs.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"

AudioSettingsController::AudioSettingsController(QObject* parent)
    : QObject(parent)
{
    // Tied to this section object; once a schema load replaces the section, a new controller is
    // needed.
    if (SettingsSection* audio = SettingsComponent::Get().findSection(QStringLiteral("audio")))
        connect(audio, &SettingsSection::valuesUpdated, this, &AudioSettingsController::valuesUpdated);
}

AudioSettingsController::~AudioSettingsController() = default;

void AudioSettingsController::setHiddenPassthrough(const QStringList& codecs, bool hidden)
{
    SettingsSection* audio = SettingsComponent::Get().findSection(QStringLiteral("audio"));
    if (!audio)
        return;
    for (const QString& codec : codecs)
        audio->setSettingHidden(QStringLiteral("passthrough.") + codec, hidden);
}

void AudioSettingsController::valuesUpdated(const QVariantMap& values)
{
    Q_UNUSED(values)
    SettingsSection* audio = SettingsComponent::Get().findSection(QStringLiteral("audio"));
    if (!audio)
        return;

    const QVariantMap before = audio->descriptions();
    const QString type
        = SettingsComponent::Get().value(QStringLiteral("audio"), QStringLiteral("devicetype")).toString();

    // Shown first, so that leaving "spdif" brings the channel choice back.
    audio->setSettingHidden(QStringLiteral("channels"), false);
    if (type == QLatin1String("basic")) {
        setHiddenPassthrough(allPassthroughCodecs(), true);
    } else if (type == QLatin1String("hdmi")) {
        setHiddenPassthrough(allPassthroughCodecs(), false);
    } else if (type == QLatin1String("spdif")) {
        audio->setSettingHidden(QStringLiteral("channels"), true);
        // Hiding all first removes eac3, dts-hd and truehd, which "hdmi" may have left visible.
        setHiddenPassthrough(allPassthroughCodecs(), true);
        setHiddenPassthrough(spdifPassthroughCodecs(), false);
    }

    const QVariantMap after = audio->descriptions();
    if (after != before)
        emit settingsUpdated(QStringLiteral("audio"), after);
}
