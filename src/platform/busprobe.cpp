#include "platform/busprobe.h"

#include <QStringList>

QList<BusProbe::Entry> BusProbe::entries(const QString& address)
{
    QList<Entry> found;
    for (const QString& text : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        Entry entry;
        entry.text = text;
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0 && text.left(colon) == QLatin1String("unix")) {
            for (const QString& pair : text.mid(colon + 1).split(QLatin1Char(','))) {
                const int equals = pair.indexOf(QLatin1Char('='));
                const QString key = pair.left(equals);
                if (equals < 0 || (key != QLatin1String("path") && key != QLatin1String("abstract")))
                    continue;
                entry.socket = key == QLatin1String("path") ? Entry::Path : Entry::Abstract;
                entry.name = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
                break;
            }
        }
        found.append(entry);
    }
    return found;
}

QByteArray BusProbe::greeting() { return QByteArray("\0AUTH\r\n", 7); }

bool BusProbe::isBusAnswer(const QByteArray& line) { return line.startsWith("REJECTED "); }
