#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QVariant>

class QJsonParseError;
class QJsonValue;

namespace Utils {
// The bytes of a file without the lines whose first non-blank characters are "//" (each kept line
// with its line end). A file that cannot be opened gives empty bytes. For readers that need the text
// that OpenJsonDocument parses.
QByteArray ReadWithoutCommentLines(const QString& path);
// Reads a JSON file, dropping every line whose first non-blank characters are "//". A file that
// cannot be opened gives the result of parsing empty input (a null document and an error).
QJsonDocument OpenJsonDocument(const QString& path, QJsonParseError* error);
// Replaces the file through a save file; the old file stays whole unless the commit succeeds.
// With ownerOnly the new file is readable and writable by its owner alone, whatever the old one allowed.
bool safelyWriteFile(const QString& path, const QByteArray& data, bool ownerOnly = false);
// Removes what interrupted saves of path left beside it: the save file's temporary copies, named
// path, a dot and six letters or digits, when they are regular files of this user. An entry that is a
// link is neither followed nor removed, nor is another user's file. Names whose six characters are in
// kept are no save files. Returns the paths removed.
QStringList removeSaveLeftovers(const QString& path, const QStringList& kept = QStringList());
// The computer's name, computed once per process. Any thread.
QString ComputerName();
// The platform bit of the settings schema's masks: 1 ("osx").
int CurrentPlatform();
// JSON to variant with every number a double: Qt's own conversion makes whole numbers integers.
// null stays a valid null variant.
QVariant JsonToVariant(const QJsonValue& value);
}
