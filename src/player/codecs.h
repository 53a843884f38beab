#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QProcess;
struct mpv_handle;

// Codec bookkeeping for the playback engine: the registry of its decoders and encoders, the codec directories
// under the data directory, the device id, the helper encoder's working directory, and the decoder choice.
// Process-wide state without locks: GUI thread only.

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

    // A decoder of the operating system or of the helper encoder (a driver suffix such as "_at" or "_ktn").
    bool isSystemCodec() const;
    // The driver's text after its first "_" for a system codec ("eac3_at" gives "at"); empty otherwise.
    QString getSystemCodecType() const;
    bool isWhitelistedSystemAudioCodec() const;
    bool isWhitelistedSystemVideoCodec() const;
    // "<driver>_decoder" or "<driver>_encoder".
    QString getMangledName() const;
    QString getFileName() const;
    // The codec file's absolute path in the versioned codec directory.
    QString getPath() const;
    // The form the page receives: "type" (0 decoder, 1 encoder), "format", "driver", "present", "external".
    QVariantMap toVariantMap() const;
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

// The system decoders and encoders that may be used.
extern QSet<QString> g_systemVideoDecoderWhitelist;
extern QSet<QString> g_systemAudioDecoderWhitelist;
extern QSet<QString> g_systemAudioEncoderWhitelist;
// Set by Codecs::preinitCodecs: the codec version tag, the device id and the helper's working directory
// (each empty until then, or when it could not be had).
extern QString g_codecVersion;
extern QString g_deviceId;
extern QString g_ktnWorkDir;
// The helper encoder's process: made by the first CodecsFetcher::startKTN, deleted by Codecs::Uninit.
extern QProcess* g_ktnProcess;

// "Codecs/" in the data directory.
QString codecsRootPath();
// The versioned codec directory, with a final "/".
QString codecsPath();
// The helper encoder's install directory, and its executable inside it.
QString ktnInstallPath();
QString ktnBinaryPath();
// The id in the file: its Latin-1 text up to the first NUL, accepted with 32 to 512 characters, untrimmed;
// empty when the file cannot be read or the text is not accepted.
QString readDeviceId(const QString& path);
// The engine's list entries ("decoder-list", "encoder-list") of the FFmpeg family, as present codecs.
QList<CodecDriver> convertCodecList(const QVariant& list, CodecType type);
// The setting "useSystemVideoCodecs" of section "main", read at each call.
bool useSystemVideoDecoders();
// Removes path with everything in it. A link (to a directory or not) is removed itself: what it points to is
// never touched, and links inside the tree are removed as links too. True when nothing is left at path.
bool removePathNoFollow(const QString& path);

namespace Codecs {
// Start-up step before any component exists: version tag, codec directory, FFMPEG_EXTERNAL_LIBS, the
// helper's working directory and KTN_ROOT, the device id.
void preinitCodecs();
// Start-up maintenance, from the player's initialisation once its engine exists. Throws FatalException
// without a device id or a helper working directory.
void initCodecs();
// Ends the helper encoder and removes its working directory.
void Uninit();
// The file in the helper's working directory that its run holds locked (flock) while it lives.
QString workDirLockName();
// Removes the helper working directories ("tdx-ktn-...") in tempPath that earlier runs of this user left
// (killed runs never remove theirs): each real directory of this user whose lock file no running process
// holds; one without a lock file once it is a minute old (a run makes its lock right after the directory).
// Never another user's, never through a link; this run's own stays. Returns the removed paths.
QStringList removeLeftoverWorkDirs(const QString& tempPath);
// Rebuilds the registry: the on-demand codecs, then the player engine's decoders and encoders.
void updateCachedCodecList();
const QList<CodecDriver>& getCachedCodecList();
QList<CodecDriver> findCodecsByFormat(const QList<CodecDriver>& list, CodecType type, const QString& format);
// The media server's codec names and FFmpeg's differ for DTS only.
QString zolvaneNameToFF(const QString& name);
QString zolvaneNameFromFF(const QString& name);
// The decoders and encoders the engine offers (empty for a null handle or a failed read).
QList<CodecDriver> engineCodecDrivers(mpv_handle* mpv);
// The choice itself over a given registry: the chosen decoders in stream order, then an AC3 encoder when
// one is wanted and found. Logs what it could not choose.
QList<CodecDriver> chooseCodecs(
    const PlaybackInfo& info, const QList<CodecDriver>& registry, bool useSystemVideoDecoders);
// The choice over the registry, with the setting read now.
QList<CodecDriver> determineRequiredCodecs(const PlaybackInfo& info);
}

class Downloader;

// Fetches the codecs of a list that are missing; every installCodecs() ends with exactly one done(),
// emitted at once when nothing is to be fetched. Created without parent; the caller connects done() first,
// calls installCodecs() once and deletes the fetcher later, which ends its downloads.
//
// Only https addresses are fetched, only files whose SHA-1 digest (40 hexadecimal digits in the codec
// information) matches are stored, and certificates are always checked.
class CodecsFetcher : public QObject {
    Q_OBJECT
public:
    explicit CodecsFetcher(QObject* parent = nullptr);
    ~CodecsFetcher() override;

    void installCodecs(const QList<CodecDriver>& codecs);
    bool codecNeedsDownload(const CodecDriver& codec);
    // Starts the helper encoder process unless it runs. A working directory that is a link, is not a
    // directory or is not the user's own is refused with a critical message, and nothing starts.
    static void startKTN();

    // The codec-information endpoint: an https base address, the build's setting unless replaced here by the
    // embedding program (or a test). Never one of the settings the page can write.
    static QString codecInfoEndpoint();
    static void setCodecInfoEndpoint(const QString& endpoint);
    // The address of the codec information for the three parts (version tag or helper version, mangled
    // name or helper name, build platform); empty while no endpoint is configured.
    static QUrl codecInfoUrl(const QString& version, const QString& name, const QString& platform);

    // The caller's data (the player keeps the continuation of a held load hook here).
    QVariant userData;
    bool startKTNWhenDone = true;

signals:
    void done(CodecsFetcher* sender);

private slots:
    void codecInfoDownloadDone(const QVariant& userData, bool success, const QByteArray& data);
    void codecDownloadDone(const QVariant& userData, bool success, const QByteArray& data);

private:
    void startNext();
    bool processCodecInfoReply(const QVariant& userData, const QByteArray& data);
    void processCodecDownloadDone(const QVariant& userData, const QByteArray& data);
    // Starts a download with the fetcher as parent; false (logged) when the address is not https, in which
    // case nothing is started.
    bool startDownload(const QVariant& userData, const QUrl& url,
        void (CodecsFetcher::*slot)(const QVariant&, bool, const QByteArray&));

    QList<CodecDriver> m_codecs;
    QByteArray m_currentHash;
    bool m_ktnNeeded = false;
    bool m_fetchKTN = false;
};
