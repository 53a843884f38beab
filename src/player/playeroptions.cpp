#include "player/playercomponent.h"

// Video, aspect, subtitle and free-form engine options. Nothing is applied yet: the engine keeps its own
// defaults and whatever its configuration files in the data directory say.

void PlayerComponent::setVideoConfiguration() { }

void PlayerComponent::updateVideoAspectSettings() { }

void PlayerComponent::setSubtitleConfiguration() { }

void PlayerComponent::setOtherConfiguration() { }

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

void PlayerComponent::updateConfiguration()
{
    setAudioConfiguration();
    setVideoConfiguration();
    setSubtitleConfiguration();
    setOtherConfiguration();
}

void PlayerComponent::onRefreshRateChange()
{
    setVideoConfiguration();
    setOtherConfiguration();
}
