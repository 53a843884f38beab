#include "player/playercomponent.h"

#include "player/mpvqt.h"

#include <QDebug>

// The player's codec queries for the page, the description of the item's streams and the hand-over of the
// chosen decoders to the engine.

bool PlayerComponent::checkCodecSupport(const QString& codec) { return m_codecSupport.value(codec, true); }

// The web channel cannot carry CodecDriver values: the page gets one map per codec.
QVariantList PlayerComponent::installedCodecDrivers()
{
    QVariantList list;
    for (const CodecDriver& codec : Codecs::engineCodecDrivers(m_mpv.raw()))
        list << codec.toVariantMap();
    return list;
}

QStringList PlayerComponent::installedDecoderCodecs()
{
    QStringList names;
    bool pcmSeen = false;
    for (const CodecDriver& codec : Codecs::engineCodecDrivers(m_mpv.raw())) {
        if (codec.type != CodecType::Decoder || !checkCodecSupport(codec.format))
            continue;
        const QString name = Codecs::zolvaneNameFromFF(codec.format);
        // The server knows the many PCM layouts as one codec, except the two of disc formats.
        if (name.startsWith("pcm_") && name != "pcm_bluray" && name != "pcm_dvd") {
            if (!pcmSeen)
                names << "pcm";
            pcmSeen = true;
        } else {
            names << name;
        }
    }
    return names;
}

PlaybackInfo PlayerComponent::getPlaybackInfo()
{
    PlaybackInfo info;
    info.ac3Transcoding = m_doAc3Transcoding;

    const QVariantList parts = m_serverMediaInfo.value("Part").toList();
    const QVariantList tracks = mpv::qt::GetPropertyValue(m_mpv.raw(), "track-list").toList();
    for (const QVariant& entry : tracks) {
        const QVariantMap track = entry.toMap();
        StreamInfo stream;
        stream.isVideo = track.value("type").toString() == "video";
        stream.isAudio = track.value("type").toString() == "audio";
        stream.codec = track.value("codec").toString();
        stream.audioChannels = track.value("demux-channel-count").toInt();
        stream.audioSampleRate = track.value("demux-samplerate").toInt();
        stream.videoSize = QSize(track.value("demux-w").toInt(), track.value("demux-h").toInt());
        if (stream.isVideo) {
            const int ffIndex = track.value("ff-index").toInt();
            for (const QVariant& part : parts) {
                const QVariantList serverStreams = part.toMap().value("Stream").toList();
                for (const QVariant& serverStream : serverStreams) {
                    const QVariantMap map = serverStream.toMap();
                    bool isInt = false;
                    const int index = map.value("index").toInt(&isInt);
                    if (isInt && index == ffIndex) {
                        stream.profile = map.value("profile").toString();
                        qDebug() << "h264profile:" << stream.profile;
                    }
                }
            }
        }
        info.streams << stream;
    }

    // Before the engine has opened the file its track list is empty: the server's description stands in.
    if (info.streams.isEmpty()) {
        for (const QVariant& part : parts) {
            const QVariantList serverStreams = part.toMap().value("Stream").toList();
            for (const QVariant& serverStream : serverStreams) {
                const QVariantMap map = serverStream.toMap();
                StreamInfo stream;
                stream.isVideo = map.value("width").isValid();
                stream.isAudio = map.value("channels").isValid();
                stream.codec = Codecs::zolvaneNameToFF(map.value("codec").toString());
                stream.audioChannels = map.value("channels").toInt();
                stream.videoSize = QSize(map.value("width").toInt(), map.value("height").toInt());
                stream.profile = map.value("profile").toString();
                info.streams << stream;
            }
        }
    }
    return info;
}

void PlayerComponent::setPreferredCodecs(const QList<CodecDriver>& codecs)
{
    QStringList drivers;
    for (const CodecDriver& codec : codecs) {
        if (codec.type == CodecType::Decoder)
            drivers << codec.driver;
    }
    const QString list = drivers.join(',');
    mpv::qt::SetPropertyValue(m_mpv.raw(), "ad", list);
    mpv::qt::SetPropertyValue(m_mpv.raw(), "vd", list);
}
