#include "input/inputmapping.h"

#include "core/utils.h"
#include "shared/paths.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

namespace {
const QString g_builtInDirectory = QStringLiteral(":/inputmaps");

// Reads JSON text that QJsonDocument has already accepted, into the variants Utils::JsonToVariant
// gives (every number a double, null a null pointer), with one difference: of a member name that
// occurs more than once in an object, the last value counts. Qt 5.15's QJsonDocument keeps the last
// value only in small objects (up to 16 members as written) and the first in larger ones, such as
// the controller maps, which rely on the last.
class LastValueJsonReader {
public:
    explicit LastValueJsonReader(const QByteArray& text)
        : m_text(text)
    {
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    QVariant read() { return value(); }

private:
    char peek()
    {
        skipBlanks();
        return m_pos < m_text.size() ? m_text.at(m_pos) : '\0';
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && strchr(" \t\n\r", m_text.at(m_pos)) && m_text.at(m_pos) != '\0')
            ++m_pos;
    }

    QVariant value()
    {
        switch (peek()) {
        case '{': {
            ++m_pos;
            QVariantMap object;
            while (peek() != '}' && m_pos < m_text.size()) {
                const QString key = string();
                peek();
                ++m_pos; // ':'
                object.insert(key, value());
                if (peek() == ',')
                    ++m_pos;
            }
            ++m_pos;
            return object;
        }
        case '[': {
            ++m_pos;
            QVariantList array;
            while (peek() != ']' && m_pos < m_text.size()) {
                array.append(value());
                if (peek() == ',')
                    ++m_pos;
            }
            ++m_pos;
            return array;
        }
        case '"':
            return string();
        case 't':
            m_pos += 4;
            return true;
        case 'f':
            m_pos += 5;
            return false;
        case 'n':
            m_pos += 4;
            return QVariant::fromValue(nullptr);
        default: {
            const int start = m_pos;
            while (m_pos < m_text.size() && strchr("+-0123456789.eE", m_text.at(m_pos)) && m_text.at(m_pos) != '\0')
                ++m_pos;
            // Text that is no JSON value (never the case after QJsonDocument accepted it) is skipped.
            if (m_pos == start)
                ++m_pos;
            return m_text.mid(start, m_pos - start).toDouble();
        }
        }
    }

    QString string()
    {
        ++m_pos; // opening quote
        QString result;
        int runStart = m_pos;
        auto flushRun = [&] { result += QString::fromUtf8(m_text.constData() + runStart, m_pos - runStart); };
        while (m_pos < m_text.size() && m_text.at(m_pos) != '"') {
            if (m_text.at(m_pos) != '\\') {
                ++m_pos;
                continue;
            }
            flushRun();
            const char escaped = m_pos + 1 < m_text.size() ? m_text.at(m_pos + 1) : '\0';
            m_pos += 2;
            switch (escaped) {
            case 'b':
                result += QLatin1Char('\b');
                break;
            case 'f':
                result += QLatin1Char('\f');
                break;
            case 'n':
                result += QLatin1Char('\n');
                break;
            case 'r':
                result += QLatin1Char('\r');
                break;
            case 't':
                result += QLatin1Char('\t');
                break;
            case 'u':
                result += QChar(ushort(m_text.mid(m_pos, 4).toUShort(nullptr, 16)));
                m_pos += 4;
                break;
            default:
                result += QLatin1Char(escaped);
                break;
            }
            runStart = m_pos;
        }
        flushRun();
        ++m_pos; // closing quote
        return result;
    }

    const QByteArray& m_text;
    int m_pos = 0;
};

// The map files of a directory, in the order the directory yields them (no sorting): regular,
// readable files directly in it whose names end in ".json", compared case-sensitively. Hidden files
// are left out: editors keep their own copies of a map under such names.
QStringList mappingFilesIn(const QString& path)
{
    QStringList files;
    QDirIterator it(path, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && info.isReadable() && info.fileName().endsWith(QLatin1String(".json")))
            files << info.absoluteFilePath();
    }
    return files;
}
}

InputMapping::InputMapping(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
    , m_sourceMatcher(false)
{
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &InputMapping::dirChange);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &InputMapping::dirChange);
}

InputMapping::~InputMapping() = default;

QString InputMapping::userMappingDirectory() const { return Paths::dataDir(QStringLiteral("inputmaps")); }

bool InputMapping::loadMappings()
{
    qDeleteAll(m_keyTables);
    m_keyTables.clear();
    m_sourceMatcher.clear();
    m_loadedCost = CachedRegexMatcher::Cost();

    // The example copies below must not trigger a reload of their own.
    const QStringList watched = m_watcher->directories() + m_watcher->files();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);

    loadMappingDirectory(g_builtInDirectory, true);

    // Watch before reading, so that a change made while the user's maps are read still reloads.
    const QString userDirectory = userMappingDirectory();
    m_userMapFiles = mappingFilesIn(userDirectory);
    if (QFileInfo(userDirectory).isDir())
        m_watcher->addPath(userDirectory);
    if (!m_userMapFiles.isEmpty())
        m_watcher->addPaths(m_userMapFiles);

    loadMappingDirectory(userDirectory, false);

    emit mappingChanged();
    return true;
}

QStringList InputMapping::watchedPaths() const { return m_watcher->directories() + m_watcher->files(); }

void InputMapping::dirChange()
{
    qInfo() << "Change to user input path, reloading mappings.";
    loadMappings();
}

bool InputMapping::loadMappingDirectory(const QString& path, bool copyToExamples)
{
    qInfo() << "Loading inputmaps from:" << path;

    const QStringList files = mappingFilesIn(path);
    for (const QString& file : files) {
        if (copyToExamples)
            copyToExamplesDirectory(file);

        QPair<QString, QVariantMap> map;
        if (!loadMappingFile(file, map))
            continue;

        const QString& name = map.first;
        const QString idmatcher = map.second.value(QStringLiteral("idmatcher")).toString();
        if (isRefused(file, idmatcher) || !m_sourceMatcher.addMatcher(idmatcher, name))
            continue;

        auto* table = new CachedRegexMatcher(true, this);
        const QVariantMap mapping = map.second.value(QStringLiteral("mapping")).toMap();
        // QVariantMap iterates in ascending key order, which is the order the patterns are tried in.
        for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it) {
            if (!isRefused(file, it.key()))
                table->addMatcher(QLatin1Char('^') + it.key() + QLatin1Char('$'), it.value());
        }

        delete m_keyTables.value(name);
        m_keyTables.insert(name, table);
    }
    return true;
}

void InputMapping::copyToExamplesDirectory(const QString& path)
{
    const QString examples = userMappingDirectory() + QStringLiteral("/examples/");
    QDir().mkpath(examples);

    const QString target = examples + QFileInfo(path).fileName();
    if (QFile::exists(target))
        QFile::remove(target);
    // Written plainly rather than with QFile::copy, which syncs every copy to the disk: a dozen syncs on a
    // fresh home delay the start-up, and a copy cut short is written anew at the next start.
    QFile source(path);
    QFile copy(target);
    if (source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
        copy.write(source.readAll());
    copy.close();
    QFile::setPermissions(target,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther);
}

bool InputMapping::isRefused(const QString& file, const QString& pattern)
{
    CachedRegexMatcher::Cost cost;
    QString reason = CachedRegexMatcher::refusalReason(pattern, &cost);
    if (reason.isEmpty()) {
        if (m_loadedCost.atoms + cost.atoms > MaximumLoadedAtoms)
            reason = QStringLiteral("beyond the %1 atoms all maps together may have").arg(MaximumLoadedAtoms);
        else if (m_loadedCost.repeated + cost.repeated > MaximumLoadedRepeatedAtoms)
            reason = QStringLiteral("beyond the %1 optional or repeated atoms all maps together may have")
                         .arg(MaximumLoadedRepeatedAtoms);
    }
    if (reason.isEmpty()) {
        m_loadedCost.atoms += cost.atoms;
        m_loadedCost.repeated += cost.repeated;
        return false;
    }
    // A pattern of that size would flood the log; its start names it well enough.
    const QString shown = pattern.size() > 80 ? pattern.left(80) + QStringLiteral("...") : pattern;
    qWarning() << "Refusing pattern" << shown << "in input mapping file:" << file << "because it is" << reason;
    return true;
}

bool InputMapping::loadMappingFile(const QString& path, QPair<QString, QVariantMap>& result)
{
    // Larger than any real map, and large enough to freeze the start while its patterns compile.
    const qint64 size = QFileInfo(path).size();
    if (size > MaximumFileSize) {
        qWarning() << "Input mapping file is larger than 1 MiB:" << path;
        return false;
    }

    // One read serves both parsers: Qt's judges the text (and words the error), the map's own takes
    // the values from the very same bytes.
    const QByteArray text = Utils::ReadWithoutCommentLines(path);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (document.isNull()) {
        qWarning() << "Failed to parse input mapping file:" << path << "," << error.errorString();
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "Wrong format for file:" << path;
        return false;
    }

    const QVariantMap object = LastValueJsonReader(text).read().toMap();
    if (!object.contains(QStringLiteral("name"))) {
        qWarning() << "Missing elements 'name' from mapping file:" << path;
        return false;
    }
    if (!object.contains(QStringLiteral("idmatcher"))) {
        qWarning() << "Missing element 'idmatcher' from mapping file:" << path;
        return false;
    }
    if (!object.contains(QStringLiteral("mapping"))) {
        qWarning() << "Missing element 'mapping' from mapping file:" << path;
        return false;
    }

    result = qMakePair(object.value(QStringLiteral("name")).toString(), object);
    return true;
}

QVariantList InputMapping::mapToAction(const QString& source, const QString& keycode)
{
    // Sources that already speak in actions (the input socket's "direct" clients).
    if (source == QLatin1String("direct"))
        return { keycode };

    QVariantList actions;
    const QVariantList names = m_sourceMatcher.match(source);
    for (const QVariant& name : names) {
        if (CachedRegexMatcher* table = m_keyTables.value(name.toString()))
            actions += table->match(keycode);
    }
    return actions;
}
