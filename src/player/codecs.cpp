#include "player/codecs.h"

#include "core/fatalexception.h"
#include "core/utils.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "shared/paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <mpv/client.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

QSet<QString> g_systemVideoDecoderWhitelist { "h264_mmal", "mpeg2_mmal", "mpeg4_mmal", "vc1_mmal" };
QSet<QString> g_systemAudioDecoderWhitelist { "eac3_at", "eac3_mf" };
QSet<QString> g_systemAudioEncoderWhitelist;
QString g_codecVersion;
QString g_deviceId;
QString g_ktnWorkDir;
QProcess* g_ktnProcess = nullptr;

namespace {
// Emptied and refilled by updateCachedCodecList, so an index or element reference taken before a
// rebuild must not be used after it.
QList<CodecDriver> g_cachedCodecList;

// The held lock on this run's helper working directory; -1 without one.
int g_ktnLockDescriptor = -1;
const QString g_ktnWorkDirPrefix = QStringLiteral("tdx-ktn-");
// A directory of the helper's that its maker has not locked yet is that young at most.
constexpr time_t UnlockedWorkDirAge = 60;

// Opens (creating it only when asked) and locks the lock file of a helper working directory, never through a
// link; the descriptor, or -1 when it cannot be opened or another run holds the lock. A lock file that is made
// appears under its name already locked: another start that found it unlocked would take the directory of a
// run that is only starting for a killed run's.
int lockWorkDir(const QString& dir, bool create)
{
    const QByteArray path = QFile::encodeName(dir + "/" + Codecs::workDirLockName());
    const QByteArray opened = create ? path + ".new" : path;
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int descriptor = ::open(opened.constData(), flags, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || (create && ::rename(opened.constData(), path.constData()) != 0)) {
        if (create)
            ::unlink(opened.constData());
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The codec directories are named for this build platform, whatever processor runs the program.
const QString g_buildPlatform = QStringLiteral("darwin-x86_64");
const QString g_ktnVersion = QStringLiteral("unavailable");
const QString g_codecSuffix = QStringLiteral("dummy");

// Priorities of the decoder choice; below 0 a decoder is not usable.
constexpr int PresentDecoder = 15;
// Lies between its neighbours on purpose: a listed system decoder beats a codec that would have to
// be fetched (5), but not a non-system codec that is present (15).
constexpr int WhitelistedSystemDecoder = 10;
constexpr int AbsentDecoder = 5;
constexpr int RestrictedSystemDecoder = 1;
constexpr int UnusableDecoder = -1;

// The path /a:b comes out as /a\:b. With the backslash step last, the added backslash would be
// doubled as well, giving /a\\:b.
QString escapeForExternalLibs(QString path)
{
    // Backslashes first, so the ones added before colons and apostrophes stay single.
    path.replace("\\", "\\\\");
    path.replace(":", "\\:");
    path.replace("'", "\\'");
    return path;
}

// The sub-directories of dir that can be entered, links to directories included, in no particular order.
QStringList enterableSubDirectories(const QString& dir)
{
    QStringList result;
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : names) {
        const QFileInfo info(QDir(dir).filePath(name));
        // For a directory the execute permission is the right to enter it. The path added below is
        // the link's own, not its target's, so a caller that deletes it removes only the link.
        if (info.isExecutable())
            result << info.absoluteFilePath();
    }
    return result;
}

void onCodecUpdateFinished(CodecsFetcher* sender)
{
    qInfo("Codec update finished.");
    // This runs inside the fetcher's own done() signal, so the object may only be destroyed once
    // control is back in the event loop.
    sender->deleteLater();
}

// Rates one candidate for one stream. Codecs that are not the system's depend on presence alone; a
// system codec starts as unusable, is raised by a whitelist, and then passes the checks below,
// where a later assignment overrides an earlier one.
int decoderPriority(const CodecDriver& codec, const StreamInfo& stream, bool useSystemVideo)
{
    if (!codec.isSystemCodec())
        return codec.present ? PresentDecoder : AbsentDecoder;

    int priority = UnusableDecoder;
    if (g_systemAudioDecoderWhitelist.contains(codec.driver))
        priority = WhitelistedSystemDecoder;
    else if (g_systemVideoDecoderWhitelist.contains(codec.driver) && useSystemVideo)
        priority = WhitelistedSystemDecoder;

    // The empty string is in the list so that a stream with an unknown profile is not restricted.
    // A profile such as "high 10" is not in it and sets the priority to 1, below a codec still to
    // be fetched (5).
    static const QStringList plainH264Profiles { "", "main", "baseline", "high" };
    if (codec.format == "h264" && !plainH264Profiles.contains(stream.profile))
        priority = RestrictedSystemDecoder;
    if (codec.driver == "h264_mf" && stream.videoSize.width() >= 1 && stream.videoSize.height() >= 1)
        priority = RestrictedSystemDecoder;
    // Six channels leave the priority as it is; eight set it to 1.
    if (codec.driver == "aac_mf" && stream.audioChannels > 6)
        priority = RestrictedSystemDecoder;
    // A rate of 0 means unknown and changes nothing, and both limits are inside the range: 48000
    // leaves the priority alone, 96000 sets it to 1.
    if (codec.driver == "aac_mf" && stream.audioSampleRate >= 1
        && (stream.audioSampleRate < 8000 || stream.audioSampleRate > 48000))
        priority = RestrictedSystemDecoder;
    // Has to stay last: an assignment above could otherwise leave a helper codec with a usable
    // priority.
    if (codec.getSystemCodecType() == "ktn")
        priority = UnusableDecoder;
    return priority;
}
}

bool CodecDriver::isSystemCodec() const
{
    for (const char* suffix : { "_mf", "_at", "_mmal", "_ktn", "_cuvid" }) {
        if (driver.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QString CodecDriver::getSystemCodecType() const
{
    if (!isSystemCodec())
        return QString();
    return driver.mid(driver.indexOf('_') + 1);
}

bool CodecDriver::isWhitelistedSystemAudioCodec() const
{
    if (type == CodecType::Encoder)
        return g_systemAudioEncoderWhitelist.contains(driver);
    return g_systemAudioDecoderWhitelist.contains(driver);
}

bool CodecDriver::isWhitelistedSystemVideoCodec() const
{
    return type == CodecType::Decoder && g_systemVideoDecoderWhitelist.contains(driver);
}

QString CodecDriver::getMangledName() const { return driver + (type == CodecType::Decoder ? "_decoder" : "_encoder"); }

// initCodecs compares this bare name with the files it finds on disk, so "dummy" as a decoder is
// looked for as "dummy_decoder.dummy". A change of the pattern makes files stored earlier
// unrecognisable.
QString CodecDriver::getFileName() const { return getMangledName() + "." + g_codecSuffix; }

QString CodecDriver::getPath() const { return QDir(codecsPath()).absoluteFilePath(getFileName()); }

QVariantMap CodecDriver::toVariantMap() const
{
    return QVariantMap {
        { "type", static_cast<int>(type) },
        { "format", format },
        { "driver", driver },
        { "present", present },
        { "external", external },
    };
}

QString codecsRootPath() { return Paths::dataDir("Codecs") + "/"; }

// Depends on g_codecVersion, so the result is meaningful only after preinitCodecs has set the tag.
QString codecsPath() { return codecsRootPath() + g_codecVersion + "-" + g_buildPlatform + "/"; }

QString ktnInstallPath() { return codecsRootPath() + "Kestrune-" + g_ktnVersion + "-" + g_buildPlatform; }

QString ktnBinaryPath() { return ktnInstallPath() + "/Kestrune/Kestrune"; }

QString readDeviceId(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    const QString id = QString::fromLatin1(data);
    // A generated id is a UUID without braces, 36 characters long, and so passes. A shorter or
    // longer text counts as no id, which makes preinitCodecs write a new one.
    if (id.size() < 32 || id.size() > 512)
        return QString();
    return id;
}

QList<CodecDriver> convertCodecList(const QVariant& list, CodecType type)
{
    QList<CodecDriver> codecs;
    // A variant that holds no list converts to an empty one, so a property that could not be read
    // gives no codecs rather than an error.
    const QVariantList entries = list.toList();
    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        const QString family = map.value("family").toString();
        // An entry without a family is accepted like one marked "lavc"; entries of other families
        // are skipped.
        if (!family.isEmpty() && family != "lavc")
            continue;
        CodecDriver codec;
        codec.type = type;
        codec.format = map.value("codec").toString();
        codec.driver = map.value("driver").toString();
        codec.present = true;
        codec.external = false;
        codecs << codec;
    }
    return codecs;
}

bool useSystemVideoDecoders() { return SettingsComponent::Get().value("main", "useSystemVideoCodecs").toBool(); }

bool removePathNoFollow(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone. Without the second test
    // such a link would be reported as removed while still in place.
    if (!info.exists() && !info.isSymLink())
        return true;
    // QDir::removeRecursively on a link to a directory would empty the directory it points to.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

void Codecs::preinitCodecs()
{
    QString version;
    {
        mpv::qt::Handle engine = mpv::qt::Handle::wrap(mpv_create());
        if (engine.raw() && mpv_initialize(engine.raw()) >= 0)
            version = mpv::qt::GetPropertyValue(engine.raw(), "ffmpeg-version").toString();
    }
    const int comma = version.indexOf(',');
    g_codecVersion = comma >= 0 ? version.mid(comma + 1) : QStringLiteral("dummy");

    QDir().mkpath(codecsPath());
    qputenv("FFMPEG_EXTERNAL_LIBS", escapeForExternalLibs(codecsPath()).toUtf8());

    // mkdtemp makes the directory the user's alone (0700). A temporary directory that does not exist reads as
    // empty, which would put the helper's directory at the root of the file system.
    g_ktnWorkDir.clear();
    const QString tempPath = QDir::tempPath();
    if (!tempPath.isEmpty()) {
        // Only a clean exit removes the directory: those of runs that were killed are removed here.
        removeLeftoverWorkDirs(tempPath);
        QTemporaryDir workDir(tempPath + "/" + g_ktnWorkDirPrefix + "XXXXXX");
        workDir.setAutoRemove(false);
        if (workDir.isValid()) {
            g_ktnWorkDir = workDir.path();
            // Held for as long as this process lives: the next start knows the directory is in use.
            g_ktnLockDescriptor = lockWorkDir(g_ktnWorkDir, true);
            if (g_ktnLockDescriptor < 0)
                qWarning() << "Could not lock the KTN working directory" << g_ktnWorkDir;
        }
    }
    qputenv("KTN_ROOT", g_ktnWorkDir.toUtf8());

    const QString idPath = codecsRootPath() + ".device-id";
    QString id = readDeviceId(idPath);
    if (id.isEmpty()) {
        const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Utils::safelyWriteFile(idPath, fresh.toLatin1());
        id = readDeviceId(idPath);
    }
    g_deviceId = id;
}

void Codecs::initCodecs()
{
    if (g_deviceId.isEmpty())
        throw FatalException(QStringLiteral("Could not read device-id."));
    if (g_ktnWorkDir.isEmpty())
        throw FatalException(QStringLiteral("Could not create KTN working directory."));

    // The update list below is made from the registry, so the registry has to be filled first.
    updateCachedCodecList();

    QSet<QString> installedFiles;
    bool ktnMissing = false;
    for (const QString& root : { codecsRootPath(), Paths::dataDir("") + "/codecs/" }) {
        if (!QFileInfo(root).isDir())
            continue;
        for (const QString& subDir : enterableSubDirectories(root)) {
            const QStringList files = QDir(subDir).entryList(QDir::Files, QDir::NoSort);
            // Names are collected from the directories of all versions, so a codec stored under an
            // older version tag is noticed too. This scan must therefore come before the old
            // directories are deleted.
            for (const QString& file : files)
                installedFiles.insert(file);
            // A helper directory without the executable at the expected path means that another
            // version, or an incomplete one, was installed.
            if (QFileInfo(subDir).fileName().startsWith("Kestrune-") && !QFileInfo::exists(ktnBinaryPath()))
                ktnMissing = true;
        }
    }

    QList<CodecDriver> updateList;
    QStringList names;
    for (const CodecDriver& codec : qAsConst(g_cachedCodecList)) {
        // A file of that name is on disk, yet the engine does not offer the codec: it is fetched
        // again for the current version tag.
        const bool stray = installedFiles.contains(codec.getFileName()) && !codec.present && codec.external;
        if (stray || (ktnMissing && codec.getSystemCodecType() == "ktn")) {
            updateList << codec;
            names << codec.getMangledName();
        }
    }
    if (!updateList.isEmpty()) {
        qInfo() << QString("Updating some codecs: " + names.join(", "));
        auto* fetcher = new CodecsFetcher;
        // Connected before installCodecs, which emits done() at once when there is nothing to
        // fetch; a later connection would miss it and leak the fetcher.
        QObject::connect(fetcher, &CodecsFetcher::done, &onCodecUpdateFinished);
        fetcher->startKTNWhenDone = false;
        fetcher->installCodecs(updateList);
    }

    // absolutePath() drops the final "/" of codecsPath(), which the comparison with the listed
    // paths needs.
    const QString retained = QDir(codecsPath()).absolutePath();
    for (const QString& subDir : enterableSubDirectories(codecsRootPath())) {
        const QString name = QFileInfo(subDir).fileName();
        // The version prefix also keeps directories of the same version made for another build
        // platform.
        if (subDir == retained || name.startsWith(g_codecVersion + "-")
            || name.startsWith("Kestrune-" + g_ktnVersion + "-"))
            continue;
        qDebug() << "Deleting old directory: " << subDir;
        removePathNoFollow(subDir);
    }

    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    // Up to 10.10 both tests hold, so ac3_at and aac_at are allowed; 10.11 gets aac_at only, and
    // later systems neither. The whitelist is read at each choice, so adding to it after the
    // registry was built is early enough.
    if (system.type() == QOperatingSystemVersion::MacOS) {
        if (system <= QOperatingSystemVersion::OSXYosemite)
            g_systemAudioDecoderWhitelist.insert("ac3_at");
        if (system <= QOperatingSystemVersion::OSXElCapitan)
            g_systemAudioDecoderWhitelist.insert("aac_at");
    }
}

void Codecs::Uninit()
{
    // Deleting the process object ends a helper that still runs.
    delete g_ktnProcess;
    g_ktnProcess = nullptr;
    if (!g_ktnWorkDir.isEmpty())
        removePathNoFollow(g_ktnWorkDir);
    g_ktnWorkDir.clear();
    if (g_ktnLockDescriptor >= 0)
        ::close(g_ktnLockDescriptor);
    g_ktnLockDescriptor = -1;
}

QString Codecs::workDirLockName() { return QStringLiteral(".tdx-ktn-lock"); }

QStringList Codecs::removeLeftoverWorkDirs(const QString& tempPath)
{
    QStringList removed;
    const QDir temp(tempPath);
    const QStringList names = temp.entryList(QStringList { g_ktnWorkDirPrefix + "*" },
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = temp.filePath(name);
        if (path == g_ktnWorkDir)
            continue;
        // Only this user's own directories, never a link to one, nor anything else of that name.
        struct stat info;
        if (lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != geteuid())
            continue;
        const int lock = lockWorkDir(path, false);
        if (lock < 0) {
            // Held by a running instance; or no lock yet, which is only a moment after its maker made it.
            const bool lockFileExists = QFileInfo(path + "/" + workDirLockName()).isSymLink()
                || QFileInfo::exists(path + "/" + workDirLockName());
            if (lockFileExists || std::time(nullptr) - info.st_mtime < UnlockedWorkDirAge)
                continue;
        }
        if (removePathNoFollow(path)) {
            qInfo() << "Removed the KTN working directory of an earlier run:" << path;
            removed << path;
        }
        if (lock >= 0)
            ::close(lock);
    }
    return removed;
}

// The on-demand entries go in first, marked absent and external. An engine entry equal to one of
// them then only switches its present flag on, so the codec appears once and stays external. With
// a null engine handle just the on-demand entries remain.
void Codecs::updateCachedCodecList()
{
    g_cachedCodecList.clear();
    for (CodecType type : { CodecType::Decoder, CodecType::Encoder }) {
        CodecDriver onDemand;
        onDemand.type = type;
        onDemand.format = zolvaneNameToFF("dummy");
        onDemand.driver = "dummy";
        onDemand.present = false;
        onDemand.external = true;
        g_cachedCodecList << onDemand;
    }
    const QList<CodecDriver> installed = engineCodecDrivers(PlayerComponent::Get().mpvHandle().raw());
    for (const CodecDriver& codec : installed) {
        // Equality looks at type, format and driver, not at the flags, which is why an absent
        // entry matches the engine's present one.
        const int known = g_cachedCodecList.indexOf(codec);
        if (known >= 0)
            g_cachedCodecList[known].present = true;
        else
            g_cachedCodecList << codec;
    }
}

const QList<CodecDriver>& Codecs::getCachedCodecList() { return g_cachedCodecList; }

QList<CodecDriver> Codecs::findCodecsByFormat(const QList<CodecDriver>& list, CodecType type, const QString& format)
{
    QList<CodecDriver> result;
    for (const CodecDriver& codec : list) {
        if (codec.type == type && codec.format == format)
            result << codec;
    }
    return result;
}

QString Codecs::zolvaneNameToFF(const QString& name) { return name == "dca" ? QStringLiteral("dts") : name; }

QString Codecs::zolvaneNameFromFF(const QString& name) { return name == "dts" ? QStringLiteral("dca") : name; }

QList<CodecDriver> Codecs::engineCodecDrivers(mpv_handle* mpv)
{
    if (!mpv)
        return QList<CodecDriver>();
    return convertCodecList(mpv::qt::GetPropertyValue(mpv, "decoder-list"), CodecType::Decoder)
        + convertCodecList(mpv::qt::GetPropertyValue(mpv, "encoder-list"), CodecType::Encoder);
}

QList<CodecDriver> Codecs::chooseCodecs(
    const PlaybackInfo& info, const QList<CodecDriver>& registry, bool useSystemVideoDecoders)
{
    qInfo() << "Using system audio decoders:" << true;
    qInfo() << "Using system video decoders:" << useSystemVideoDecoders;
    qInfo() << "Not using on-demand codecs.";

    QList<CodecDriver> result;
    bool encoderWanted = false;
    for (const StreamInfo& stream : info.streams) {
        if (!stream.isAudio && !stream.isVideo)
            continue;
        // Skipped before the encoder test below, so an unidentified stream does not ask for an AC3
        // encoder either.
        if (stream.codec.isEmpty()) {
            qCritical() << "unidentified codec";
            continue;
        }
        int bestPriority = -1;
        const CodecDriver* best = nullptr;
        const QList<CodecDriver> candidates = findCodecsByFormat(registry, CodecType::Decoder, stream.codec);
        for (const CodecDriver& candidate : candidates) {
            const int priority = decoderPriority(candidate, stream, useSystemVideoDecoders);
            // The strict comparison lets the first of equally rated candidates win, so registry
            // order decides. With ratings of 5, 15 and 15 the second is taken.
            if (priority >= 0 && priority > bestPriority) {
                bestPriority = priority;
                best = &candidate;
            }
        }
        // best points into this round's candidate list, so the codec is copied into the result
        // before that list goes away.
        if (best)
            result << *best;
        else
            qCritical() << "no decoder for" << stream.codec;
        // Only noted here and acted on after the loop, so several streams still add a single
        // encoder, placed behind the decoders.
        if (info.ac3Transcoding)
            encoderWanted = true;
    }

    if (encoderWanted) {
        const CodecDriver* chosen = nullptr;
        const QList<CodecDriver> encoders = findCodecsByFormat(registry, CodecType::Encoder, "ac3");
        for (const CodecDriver& candidate : encoders) {
            // A present encoder that may be used ends the search. Until one turns up, an external
            // encoder is remembered as a fallback, the last one found winning. System encoders
            // need an entry in the encoder whitelist, which starts empty.
            if (candidate.present && (!candidate.isSystemCodec() || candidate.isWhitelistedSystemAudioCodec())) {
                chosen = &candidate;
                break;
            }
            if (candidate.external)
                chosen = &candidate;
        }
        if (chosen)
            result << *chosen;
        else
            qCritical() << "no AC3 encoder available";
    }
    return result;
}

// Works on the registry as last built; before updateCachedCodecList has run it is empty and no
// codec can be chosen.
QList<CodecDriver> Codecs::determineRequiredCodecs(const PlaybackInfo& info)
{
    return chooseCodecs(info, g_cachedCodecList, useSystemVideoDecoders());
}
