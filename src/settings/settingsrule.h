#pragma once

#include <QString>
#include <QVariant>

class SettingsValue;

// What a write through the settings store may put into a setting: the page, the host commands and key
// maps, and the program's own parts all write through the store, and a value must fit its setting as
// the schema declares it. The files are the user's own and are loaded without this rule.
//
// A declared setting takes its default, or else a value of its kind:
// - a setting the configuration file alone changes (isFileOnly: "file_only", input type "path"): nothing;
// - a setting with a choice list: one of its current choices, of the choice's own kind;
// - input type "url": an http or https address; "rectangle": {"x", "y", "width", "height"} whole numbers;
//   "textarea": text whose lines may end in line feeds or carriage returns (and hold tabs);
// - a boolean default: true or false; a number default: a number within "possible_range", when the
//   schema gives one; a text default: one line of text.
// Keys the schema does not declare, and declared settings of no such kind, take any JSON value.
// Everywhere, text holds no control character (C0 or DEL, but the textarea's), numbers are finite and at
// most 2^53 in size, and names (keys and section ids) are short texts. Pure functions, any thread.
namespace SettingsRule {
// Bytes that one value, and all values together, may take in the settings files: far below what a
// start reads (a larger file is set aside and everything in it is lost).
constexpr qint64 MaximumValueBytes = qint64(1) * 1024 * 1024;
constexpr qint64 MaximumTotalBytes = qint64(8) * 1024 * 1024;
constexpr int MaximumNameLength = 1024;

// Why value does not fit setting, as a phrase for the warning ("it takes true or false"); empty when it
// fits. A null setting is a key the schema does not declare.
QString refusal(const SettingsValue* setting, const QVariant& value);
// Why a key or section id is refused; empty when it is a fit name.
QString nameRefusal(const QString& name);
// At least the bytes that the key with this value takes in either settings file (the configuration
// file is indented, deeper than a value alone).
qint64 fileBytes(const QString& key, const QVariant& value);
// The bytes a section takes in a file besides its values.
qint64 sectionBytes(const QString& sectionID);
// Equality that does not convert between kinds: the text "75" is not the number 75, nor "true" true.
bool sameValue(const QVariant& a, const QVariant& b);
}
