/*
 * Answers two questions about a value: may it go into a setting, and how many bytes will it take
 * in a settings file. A refusal is a phrase for the log, and an empty string means the value fits,
 * so the helpers pass each other's result straight on. The public refusal() picks one helper from
 * what the setting declares. Each helper first sorts the value into a kind and only then converts
 * it, because a QVariant would otherwise turn text into a number or a number into text. Nothing
 * here keeps state or changes a setting.
 */
#include "settings/settingsrule.h"

#include "settings/settingsvalue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace {
// Whole numbers beyond it lose their exactness in JSON and in the page's numbers.
constexpr double MaximumMagnitude = 9007199254740992.0;

// The kinds JSON can tell apart, plus Other for what it has no form for. Integer and floating
// types share Number, so a value that arrives as an int and one that arrives as a double meet the
// same rule.
enum class Kind { Missing, Boolean, Number, Text, List, Map, Other };

// An invalid QVariant and an explicit null both count as Missing, while an empty string is still
// Text.
Kind kindOf(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Kind::Missing;
    case QMetaType::Bool:
        return Kind::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Number;
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::List;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Map;
    default:
        return Kind::Other;
    }
}

// NaN and the infinities fail. The bound itself passes: 9007199254740992 fits, 9007199254740994
// does not.
bool isFitNumber(const QVariant& value)
{
    const double number = value.toDouble();
    return std::isfinite(number) && std::fabs(number) <= MaximumMagnitude;
}

// Line ends (LF, CR LF) and tabs only where lines are allowed.
bool hasControlCharacter(const QString& text, bool lines)
{
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // Must come before the range test below, since all three characters lie under 0x20. "a",
        // tab, "b" thus passes with lines set and is refused without it.
        if (lines && (code == '\n' || code == '\r' || code == '\t'))
            continue;
        if (code < 0x20 || code == 0x7f)
            return true;
    }
    return false;
}

QString textRefusal(const QVariant& value, bool lines)
{
    if (kindOf(value) != Kind::Text)
        return QStringLiteral("it takes text");
    if (hasControlCharacter(value.toString(), lines))
        return QStringLiteral("text must not hold control characters");
    return QString();
}

QString numberRefusal(const QVariant& value)
{
    if (kindOf(value) != Kind::Number)
        return QStringLiteral("it takes a number");
    if (!isFitNumber(value))
        return QStringLiteral("numbers must be finite and at most 2^53");
    return QString();
}

// Any JSON value, within the bounds of every text, number and name.
QString freeRefusal(const QVariant& value)
{
    // Lists and maps are walked recursively and the first refusal found ends the walk, so one bad
    // element deep inside refuses the whole value. Text in here is held to one line.
    switch (kindOf(value)) {
    case Kind::Missing:
    case Kind::Boolean:
        return QString();
    case Kind::Number:
        return numberRefusal(value);
    case Kind::Text:
        return textRefusal(value, false);
    case Kind::List:
        for (const QVariant& element : value.toList()) {
            const QString refusal = freeRefusal(element);
            if (!refusal.isEmpty())
                return refusal;
        }
        return QString();
    case Kind::Map: {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // Keys of nested maps are bound by the same length and character rules as the names of
            // settings.
            QString refusal = SettingsRule::nameRefusal(it.key());
            if (refusal.isEmpty())
                refusal = freeRefusal(it.value());
            if (!refusal.isEmpty())
                return refusal;
        }
        return QString();
    }
    case Kind::Other:
        break;
    }
    return QStringLiteral("it takes text, a number, true or false, a list or a map");
}

// Each choice is a map whose "value" entry is compared by sameValue, so a choice of 75 does not
// admit the text "75".
bool isListed(const QVariantList& choices, const QVariant& value)
{
    for (const QVariant& choice : choices) {
        if (SettingsRule::sameValue(choice.toMap().value(QStringLiteral("value")), value))
            return true;
    }
    return false;
}

bool isWebAddress(const QVariant& value)
{
    if (kindOf(value) != Kind::Text || hasControlCharacter(value.toString(), false))
        return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool isRectangle(const QVariant& value)
{
    if (kindOf(value) != Kind::Map)
        return false;
    const QVariantMap map = value.toMap();
    // Exactly four entries here, and each of the four names found below, together mean that no
    // other key can be present. A missing name yields an invalid variant, which is not a Number.
    if (map.size() != 4)
        return false;
    for (const char* name : { "x", "y", "width", "height" }) {
        const QVariant coordinate = map.value(QLatin1String(name));
        if (kindOf(coordinate) != Kind::Number)
            return false;
        const double number = coordinate.toDouble();
        // A window's coordinates are ints.
        if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 2147483647.0)
            return false;
    }
    return true;
}

QString rangeRefusal(const SettingsValue* setting, const QVariant& value)
{
    // Has to run before the range test: NaN compares false with both bounds and would pass as
    // within them.
    const QString refusal = numberRefusal(value);
    if (!refusal.isEmpty() || !setting->hasRange())
        return refusal;
    const double number = value.toDouble();
    // Both ends belong to the range: from 0 to 100, 100 fits and 100.5 does not.
    if (number < setting->minimum() || number > setting->maximum())
        return QStringLiteral("it takes a number from %1 to %2").arg(setting->minimum()).arg(setting->maximum());
    return QString();
}
}

QString SettingsRule::refusal(const SettingsValue* setting, const QVariant& value)
{
    if (!setting || !setting->hasDescription())
        return freeRefusal(value);
    // Stands before the comparison with the default, so even the default is refused for such a
    // setting.
    if (setting->isFileOnly())
        return QStringLiteral("only the configuration file changes it");
    // The schema's own value always fits.
    if (sameValue(value, setting->defaultValue()))
        return QString();
    // A choice list outranks the input type and the kind of the default. Since the default was
    // accepted above, it fits even when the list does not hold it.
    if (setting->hasChoiceList())
        return isListed(setting->possibleValues(), value) ? QString() : QStringLiteral("it takes one of its choices");

    const QString& inputType = setting->inputType();
    if (inputType == QLatin1String("url"))
        return isWebAddress(value) ? QString() : QStringLiteral("it takes an http or https address");
    if (inputType == QLatin1String("rectangle"))
        return isRectangle(value) ? QString() : QStringLiteral("it takes a rectangle of whole numbers");
    if (inputType == QLatin1String("textarea"))
        return textRefusal(value, true);

    // With no choice list or special input type, the default's kind decides: a default of false
    // admits only booleans. A default that is missing, a list or a map sets no kind, so the free
    // rule applies.
    switch (kindOf(setting->defaultValue())) {
    case Kind::Boolean:
        return kindOf(value) == Kind::Boolean ? QString() : QStringLiteral("it takes true or false");
    case Kind::Number:
        return rangeRefusal(setting, value);
    case Kind::Text:
        return textRefusal(value, false);
    default:
        return freeRefusal(value);
    }
}

// The length counts UTF-16 units: 1024 pass, 1025 do not. An empty name is not refused here.
QString SettingsRule::nameRefusal(const QString& name)
{
    if (name.size() > MaximumNameLength)
        return QStringLiteral("names are at most %1 characters long").arg(MaximumNameLength);
    if (hasControlCharacter(name, false))
        return QStringLiteral("names must not hold control characters");
    return QString();
}

qint64 SettingsRule::fileBytes(const QString& key, const QVariant& value)
{
    QJsonObject object;
    object.insert(key, QJsonValue::fromVariant(value));
    // Measures by writing the value out as a one-key object. Key "a" with true gives 18 bytes on 3
    // lines, so 18 + 3 * 8 = 42. The object's own braces are counted too, which keeps the result
    // on the high side.
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // In the configuration file a value sits two levels deeper than here: eight more blanks a line.
    return text.size() + text.count('\n') * 8;
}

// Counted in UTF-8, as the file stores it, plus a fixed allowance: "main" gives 4 + 24 = 28.
qint64 SettingsRule::sectionBytes(const QString& sectionID) { return sectionID.toUtf8().size() + 24; }

bool SettingsRule::sameValue(const QVariant& a, const QVariant& b)
{
    const Kind kind = kindOf(a);
    if (kind != kindOf(b))
        return false;
    // Makes an int 75 equal to a double 75.0.
    if (kind == Kind::Number)
        return a.toDouble() == b.toDouble();
    // An invalid variant and a null differ in type but are the same absence of a value.
    if (kind == Kind::Missing)
        return true;
    return a == b;
}
