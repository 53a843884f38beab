#include "core/utils.h"

#include "platform/osxutils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>

#include <sys/stat.h>

#include <mutex>

QByteArray Utils::ReadWithoutCommentLines(const QString& path)
{
    static const QRegularExpression commentLine(QStringLiteral("^\\s*//"));

    QByteArray buffer;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (true) {
            const QByteArray line = file.readLine();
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

QString Utils::ComputerName()
{
    static std::once_flag once;
    static QString name;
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
        for (const QJsonValue& item : value.toArray())
            list.append(JsonToVariant(item));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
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
