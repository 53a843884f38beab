#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

// Codec bookkeeping. Nothing is prepared yet: the start-up and shutdown steps do nothing, the registry
// stays empty, no decoder is chosen and the fetcher has nothing to fetch. GUI thread only.

enum class CodecType {
    Decoder = 0,
    Encoder = 1,
};

// One decoder or encoder of the playback engine. Equal when type, format and driver are equal.
struct CodecDriver {
    CodecType type = CodecType::Decoder;
    QString format;
    QString driver;
    bool present = false;
    bool external = false;

    bool operator==(const CodecDriver& other) const
    {
        return type == other.type && format == other.format && driver == other.driver;
    }
};
Q_DECLARE_METATYPE(CodecDriver)

// One stream of the item being loaded, as the decoder choice sees it.
struct StreamInfo {
    bool isVideo = false;
    bool isAudio = false;
    QString codec;
    QString profile;
    int audioChannels = 0;
    int audioSampleRate = 0;
    QSize videoSize;
};

struct PlaybackInfo {
    QList<StreamInfo> streams;
    bool ac3Transcoding = false;
};

namespace Codecs {
void preinitCodecs();
// Start-up maintenance, from the player's initialisation once its engine exists.
void initCodecs();
void Uninit();
// Rebuilds the registry.
void updateCachedCodecList();
const QList<CodecDriver>& getCachedCodecList();
// The decoders chosen for the streams (then an AC3 encoder when one is wanted).
QList<CodecDriver> determineRequiredCodecs(const PlaybackInfo& info);
}

// Fetches the codecs of a list that are missing; every installCodecs() ends with exactly one done(),
// emitted at once when nothing is to be fetched. Created without parent; the caller deletes it later.
class CodecsFetcher : public QObject {
    Q_OBJECT
public:
    explicit CodecsFetcher(QObject* parent = nullptr);
    ~CodecsFetcher() override;

    void installCodecs(const QList<CodecDriver>& codecs);

    // The caller's data (the player keeps the continuation of a held load hook here).
    QVariant userData;
    bool startKTNWhenDone = true;

signals:
    void done(CodecsFetcher* sender);
};
