#include "player/playercomponent.h"

// Audio options, audio devices and delays. Nothing is applied yet: the engine keeps its own audio
// settings, the device list is not published and the page's delays are not applied.

void PlayerComponent::setAudioConfiguration() { }

void PlayerComponent::updateAudioDevice() { }

void PlayerComponent::updateAudioDeviceList() { }

void PlayerComponent::checkCurrentAudioDevice(const QSet<QString>& oldDevices, const QSet<QString>& newDevices)
{
    Q_UNUSED(oldDevices)
    Q_UNUSED(newDevices)
}

QVariant PlayerComponent::getAudioDeviceList() { return QVariantList(); }

void PlayerComponent::setAudioDevice(const QString& name) { Q_UNUSED(name) }

void PlayerComponent::setAudioDelay(qlonglong milliseconds) { Q_UNUSED(milliseconds) }
