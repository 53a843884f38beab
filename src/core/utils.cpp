/*
 * Holds helpers for reading commented JSON, replacing files through a temporary copy and clearing
 * such copies away, finding the computer's name and turning JSON into variants. OpenJsonDocument()
 * parses what ReadWithoutCommentLines() leaves, and removeSaveLeftovers() deals with the temporary
 * files that an interrupted safelyWriteFile() can leave behind. The functions share no state, and
 * file failures are reported through return values, not exceptions.
 */
#include "core/utils.h"

#include "platform/osxutils.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <mutex>

// Only whole lines are dropped: a "//" after other text, as in a URL value, stays. Parse error
// offsets therefore count in the filtered text, not in the file.
QByteArray Utils::ReadWithoutCommentLines(const QString& path)
{
    static const QRegularExpression commentLine(QStringLiteral("^\\s*//"));

    QByteArray buffer;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (true) {
            const QByteArray line = file.readLine();
            // A blank line still holds its line end, so an empty result means the end of the file
            // or a read error.
            if (line.isEmpty())
                break;
            if (!commentLine.match(QString::fromUtf8(line)).hasMatch())
                buffer.append(line);
        }
        file.close();
    }
    return buffer;
}

QJsonDocument Utils::OpenJsonDocument(const QString& path, QJsonParseError* error)
{
    return QJsonDocument::fromJson(ReadWithoutCommentLines(path), error);
}

// The permissions are narrowed before the first byte is written, so owner-only content is not
// exposed in the temporary file meanwhile.
bool Utils::safelyWriteFile(const QString& path, const QByteArray& data, bool ownerOnly)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A save file that is not committed is discarded, and the old file stays.
    if (ownerOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        return false;
    // The data reaches the file only when the buffer is flushed, and a flush that wrote only part of
    // it (a disk that fills up, a file size limit) does not stop commit() from replacing the old file
    // by the truncated one: the flush is checked first.
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError)
        return false;
    return file.commit();
}

QStringList Utils::removeSaveLeftovers(const QString& path, const QStringList& kept)
{
    QStringList removed;
    const QFileInfo target(path);
    // For "settings.json" the prefix is "settings.json." (14 bytes), so only names of exactly 20
    // bytes go on to the suffix check. "settings.json.backup" would pass that check too, which is
    // what kept is for.
    const QByteArray prefix = QFile::encodeName(target.fileName()) + '.';
    const int directory
        = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return removed;
    DIR* entries = ::fdopendir(directory);
    // fdopendir() takes over the descriptor only when it succeeds, and closedir() then closes it;
    // here it must be closed by hand.
    if (!entries) {
        ::close(directory);
        return removed;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix) || name.size() != prefix.size() + 6)
            continue;
        const QByteArray suffix = name.mid(prefix.size());
        if (!std::all_of(
                suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })
            || kept.contains(QString::fromLatin1(suffix)))
            continue;
        struct stat info;
        // Checking and unlinking relative to the open directory keeps both on the directory being
        // listed, even if its path is renamed meanwhile.
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            continue;
        if (::unlinkat(directory, name.constData(), 0) == 0)
            removed << target.absolutePath() + QLatin1Char('/') + QFile::decodeName(name);
    }
    ::closedir(entries);
    return removed;
}

QString Utils::ComputerName()
{
    static std::once_flag once;
    static QString name;
    // Threads that arrive during the first call wait for it to finish; after that the name is only
    // read, so no lock is needed.
    std::call_once(once, [] { name = OSXUtils::ComputerName(); });
    return name;
}

int Utils::CurrentPlatform() { return 1; }

QVariant Utils::JsonToVariant(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return QVariant(value.toDouble());
    case QJsonValue::Array: {
        QVariantList list;
        // Recursion applies the number rule at every depth: [1, [2]] gives doubles in the inner
        // list too.
        for (const QJsonValue& item : value.toArray())
            list.append(JsonToVariant(item));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        // The local copy keeps both iterators on one object; each toObject() call would return a
        // separate temporary.
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), JsonToVariant(it.value()));
        return map;
    }
    case QJsonValue::Undefined:
        return QVariant();
    default:
        return value.toVariant();
    }
}
