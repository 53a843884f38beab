#include "player/codecs.h"

#include "core/utils.h"
#include "player/downloader.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Marks a download as the helper's archive. Other downloads carry a CodecDriver as their user
// data, and processCodecDownloadDone tells them apart by that.
const QString g_ktnUserData = QStringLiteral("ktn");

const QStringList g_ktnWatchFolders {
    "Convert to WAV (to 2ch or less)",
    "Convert to WAV (to 8ch or less)",
    "Convert to Dolby Digital (Low Quality - 384 kbps)",
    "Convert to Dolby Digital (High Quality - 640 kbps)",
    "Convert to Dolby Digital Plus (High Quality - 384 kbps)",
    "Convert to Dolby Digital Plus (Max Quality - 1024 kbps)",
};

// Returns a reference to the one stored value, through which the setter writes and the getters
// read. It is initialised on first use.
QString& endpoint()
{
    static QString value = QStringLiteral(ORVELLE_CODEC_INFO_ENDPOINT);
    return value;
}

bool isHttpsUrl(const QUrl& url) { return url.isValid() && url.scheme() == "https" && !url.host().isEmpty(); }

template <typename Enum> const char* enumName(Enum value)
{
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(value);
    // valueToKey gives null for a value the enum does not name, and a null pointer must not reach
    // the log stream.
    return key ? key : "unknown";
}

void onKtnStateChanged(QProcess::ProcessState state) { qInfo() << "KTN process state:" << enumName(state); }

void onKtnErrorOccurred(QProcess::ProcessError error) { qInfo() << "KTN process error:" << enumName(error); }

void onKtnFinished(int exitCode, QProcess::ExitStatus status)
{
    qInfo() << "KTN process finished:" << exitCode << enumName(status);
}

// The helper gets the working directory made for it at start-up: a real directory of this user's, nobody
// else's to read or to swap for a link.
bool isPrivateDirectory(const QString& path)
{
    // lstat describes a link itself rather than its target, so a link to a directory fails the
    // S_ISDIR test below.
    struct stat info;
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // This check also changes the directory: its mode is set back to 0700 if it was widened, and a
    // failure to do so counts as not private.
    return chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}
}

CodecsFetcher::CodecsFetcher(QObject* parent)
    : QObject(parent)
{
}

CodecsFetcher::~CodecsFetcher() = default;

QString CodecsFetcher::codecInfoEndpoint() { return endpoint(); }

void CodecsFetcher::setCodecInfoEndpoint(const QString& value) { endpoint() = value; }

QUrl CodecsFetcher::codecInfoUrl(const QString& version, const QString& name, const QString& platform)
{
    if (endpoint().isEmpty())
        return QUrl();
    QUrl url(endpoint());
    // The path is taken in encoded form and set again in strict mode, so nothing is encoded twice.
    // With the endpoint path /c and the parts "1/2", "a_decoder" and "p" the result is
    // /c/1%2F2/a_decoder/p: a slash inside a part cannot add a level.
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith('/'))
        path += '/';
    for (const QString& part : { version, name, platform })
        path += QString::fromLatin1(QUrl::toPercentEncoding(part)) + '/';
    // Removes the slash that the loop puts after the last part.
    path.chop(1);
    url.setPath(path, QUrl::StrictMode);
    return url;
}

void CodecsFetcher::installCodecs(const QList<CodecDriver>& codecs)
{
    for (const CodecDriver& codec : codecs) {
        if (codecNeedsDownload(codec))
            m_codecs << codec;
        // Looked at even when the codec itself needs no download: a present helper codec still
        // needs the helper running, and its archive if the executable is missing.
        if (codec.getSystemCodecType() == "ktn") {
            m_ktnNeeded = true;
            if (!QFileInfo::exists(ktnBinaryPath()))
                m_fetchKTN = true;
        }
    }
    startNext();
}

// More than a query: a file that is on disk although the codec is not known as present gets
// deleted here, so that it can be fetched anew. If it cannot be deleted, the codec is given up.
bool CodecsFetcher::codecNeedsDownload(const CodecDriver& codec)
{
    if (codec.present)
        return false;
    if (!codec.external) {
        qCritical() << "Codec" << codec.driver << "does not exist and is not downloadable.";
        return false;
    }
    // installCodecs appends after each call, so a codec listed twice is found here the second time
    // and queued once.
    if (m_codecs.contains(codec))
        return false;
    const QString path = codec.getPath();
    if (QFileInfo::exists(path)) {
        qCritical() << "Codec" << codec.driver << "exists on disk as" << path
                    << "but is not known as installed - broken codec?";
        if (QFile::remove(path)) {
            qCritical() << "Retrying download.";
            return true;
        }
        return false;
    }
    return true;
}

bool CodecsFetcher::startDownload(
    const QVariant& userData, const QUrl& url, void (CodecsFetcher::*slot)(const QVariant&, bool, const QByteArray&))
{
    // Only what a verified server sent is ever stored.
    if (!isHttpsUrl(url)) {
        qCritical() << "Refusing to fetch a codec from an address that is not https:" << url.toDisplayString();
        return false;
    }
    // The user data travels with the download and comes back in the slot, which is how the slot
    // knows the item it is handling.
    auto* downloader = new Downloader(userData, url, Downloader::HeaderList(), this);
    connect(downloader, &Downloader::done, this, slot);
    return true;
}

void CodecsFetcher::startNext()
{
    QVariant userData;
    QUrl url;
    if (m_fetchKTN) {
        // Cleared before the request, so a failed archive is not asked for again and the queue
        // moves on to the codecs.
        m_fetchKTN = false;
        userData = g_ktnUserData;
        url = codecInfoUrl("unavailable", "kestrune", "darwin-x86_64");
    } else if (m_codecs.isEmpty()) {
        if (m_ktnNeeded && startKTNWhenDone)
            startKTN();
        // Nothing of the fetcher is used after this. A receiver should still delete it with
        // deleteLater, since the signal may come from within a slot of one of its own downloads.
        emit done(this);
        return;
    } else {
        const CodecDriver codec = m_codecs.takeFirst();
        userData = QVariant::fromValue(codec);
        url = codecInfoUrl(g_codecVersion, codec.getMangledName(), "darwin-x86_64");
    }
    if (!startDownload(userData, url, &CodecsFetcher::codecInfoDownloadDone)) {
        // Queued, as a failed request would be: done() never comes from inside installCodecs() this way.
        QMetaObject::invokeMethod(
            this, [this, userData]() { codecInfoDownloadDone(userData, false, QByteArray()); }, Qt::QueuedConnection);
    }
}

void CodecsFetcher::codecInfoDownloadDone(const QVariant& userData, bool success, const QByteArray& data)
{
    // True means the file's download has begun and codecDownloadDone will go on from there.
    // Calling startNext here as well would put two items under way and overwrite the expected
    // digest.
    if (success && processCodecInfoReply(userData, data))
        return;
    qCritical() << "Codec download failed.";
    startNext();
}

bool CodecsFetcher::processCodecInfoReply(const QVariant& userData, const QByteArray& data)
{
    // Cut at the first NUL for the log only; the parser below gets the whole reply.
    const int nul = data.indexOf('\0');
    qInfo() << "Got reply:" << QString::fromUtf8(nul >= 0 ? data.left(nul) : data);

    QDomDocument document;
    if (!document.setContent(data)) {
        qCritical() << "XML parsing error.";
        return false;
    }
    if (document.elementsByTagName("MediaContainer").count() != 1) {
        qCritical() << "MediaContainer XML element not found.";
        return false;
    }
    const QDomNodeList codecs = document.elementsByTagName("Codec");
    // Two elements are refused just like none, so the address and digest are never picked from an
    // ambiguous reply.
    if (codecs.count() != 1) {
        qCritical() << "Codec XML element not found.";
        return false;
    }
    const QDomElement codec = codecs.at(0).toElement();
    const QString url = codec.attribute("url");
    if (url.isEmpty()) {
        qCritical() << "No URL found.";
        return false;
    }
    // A SHA-1 digest is 20 bytes: anything but 40 hexadecimal digits would check less or nothing.
    static const QRegularExpression sha1(QStringLiteral("\\A[0-9A-Fa-f]{40}\\z"));
    const QString hash = codec.attribute("fileSha");
    if (!sha1.match(hash).hasMatch()) {
        qCritical() << "Hash value in unexpected format or missing:" << hash;
        return false;
    }
    // Set before the download starts, as the finished file is compared with it. The 40 digits
    // become 20 raw bytes, so upper or lower case in the reply makes no difference.
    m_currentHash = QByteArray::fromHex(hash.toUtf8());
    return startDownload(userData, QUrl(url, QUrl::TolerantMode), &CodecsFetcher::codecDownloadDone);
}

void CodecsFetcher::codecDownloadDone(const QVariant& userData, bool success, const QByteArray& data)
{
    qInfo() << "Codec request finished.";
    if (success)
        processCodecDownloadDone(userData, data);
    else
        qCritical() << "Codec download HTTP request failed.";
    // Reached after success and failure alike, so the queue always advances and done() is emitted
    // in the end.
    startNext();
}

void CodecsFetcher::processCodecDownloadDone(const QVariant& userData, const QByteArray& data)
{
    // Compared before anything is written: data with a wrong digest leaves the disk untouched.
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    if (digest != m_currentHash) {
        qCritical() << "Checksum mismatch: got" << digest.toHex() << "expected" << m_currentHash.toHex();
        return;
    }

    if (userData.userType() == QMetaType::QString && userData.toString() == g_ktnUserData) {
        const QString archive = ktnInstallPath() + ".zip";
        qInfo() << "Storing KTN as" << archive;
        if (!Utils::safelyWriteFile(archive, data)) {
            qCritical() << "Writing codec file failed.";
            return;
        }
        // The program carries no unpacker: the archive stays as fetched and the helper is not installed.
        qCritical() << "Could not extract zip.";
        return;
    }

    const CodecDriver codec = userData.value<CodecDriver>();
    qInfo() << "Storing codec as" << codec.getPath();
    if (!Utils::safelyWriteFile(codec.getPath(), data)) {
        qCritical() << "Writing codec file failed.";
        return;
    }
    // Rebuilt so that the engine has the last word: the on-demand entry starts out absent again
    // and becomes present only if the engine now lists the codec.
    Codecs::updateCachedCodecList();
    const QList<CodecDriver>& registry = Codecs::getCachedCodecList();
    const int index = registry.indexOf(codec);
    if (index >= 0 && !registry.at(index).present)
        qCritical() << "Codec could not be loaded after installing it.";
    else
        qInfo() << "Codec download and installation succeeded.";
}

void CodecsFetcher::startKTN()
{
    if (!g_ktnProcess) {
        g_ktnProcess = new QProcess;
        g_ktnProcess->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(g_ktnProcess, &QProcess::stateChanged, &onKtnStateChanged);
        connect(g_ktnProcess, &QProcess::errorOccurred, &onKtnErrorOccurred);
        connect(g_ktnProcess, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &onKtnFinished);
    }
    if (g_ktnProcess->state() != QProcess::NotRunning)
        return;
    if (!g_ktnProcess->program().isEmpty()) {
        const int exitCode = g_ktnProcess->exitStatus() == QProcess::NormalExit ? g_ktnProcess->exitCode() : -1;
        qCritical() << "KTN died with exit code" << exitCode;
    }

    if (!isPrivateDirectory(g_ktnWorkDir)) {
        qCritical() << "KTN working directory is not a private directory of this user; not starting KTN:"
                    << g_ktnWorkDir;
        return;
    }
    qInfo() << "Starting KTN.";
    g_ktnProcess->setProgram(ktnBinaryPath());
    g_ktnProcess->setWorkingDirectory(g_ktnWorkDir);

    // Emptied, not removed and made again: the directory stays the one made private at start-up.
    const QDir workDir(g_ktnWorkDir);
    const QStringList entries
        = workDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // The lock that tells later starts the directory is in use stays.
        if (entry != Codecs::workDirLockName())
            removePathNoFollow(workDir.filePath(entry));
    }
    for (const QString& folder : g_ktnWatchFolders) {
        if (!workDir.mkdir(folder))
            qCritical() << "Could not create watch folder" << folder;
    }
    g_ktnProcess->start(QIODevice::ReadWrite);
}
