#include "player/playercomponent.h"

// The player's codec queries and decoder choice. The registry is empty yet: no decoders are listed, the
// streams of an item are not described and the engine chooses its decoders itself.

bool PlayerComponent::checkCodecSupport(const QString& codec) { return m_codecSupport.value(codec, true); }

QVariantList PlayerComponent::installedCodecDrivers() { return QVariantList(); }

QStringList PlayerComponent::installedDecoderCodecs() { return QStringList(); }

PlaybackInfo PlayerComponent::getPlaybackInfo()
{
    PlaybackInfo info;
    info.ac3Transcoding = m_doAc3Transcoding;
    return info;
}

void PlayerComponent::setPreferredCodecs(const QList<CodecDriver>& codecs) { Q_UNUSED(codecs) }
