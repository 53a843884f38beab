/*
 * Tests one setting's platform mask and builds the map that describes it to the page. Choices are
 * stored in the same value and title form in which descriptions() hands them on.
 */
#include "settings/settingsvalue.h"

#include "core/utils.h"

SettingsValue::SettingsValue(const QString& key, const QVariant& defaultValue, quint8 platforms, QObject* parent)
    : QObject(parent)
    , m_key(key)
    , m_defaultValue(defaultValue)
    , m_platforms(platforms)
    , m_hidden(true)
    , m_index(0)
    , m_hasDescription(false)
{
}

SettingsValue::~SettingsValue() = default;

void SettingsValue::addPossibleValue(const QString& title, const QVariant& value)
{
    QVariantMap choice;
    choice.insert(QStringLiteral("value"), value);
    choice.insert(QStringLiteral("title"), title);
    m_possibleValues.append(choice);
}

bool SettingsValue::isForCurrentPlatform() const
{
    const int current = Utils::CurrentPlatform();
    // If the platform is 4, mask 6 passes (6 & 4 is 4) and mask 3 fails (3 & 4 is 0).
    return (m_platforms & current) == current;
}

QVariantMap SettingsValue::descriptions() const
{
    QVariantMap description;
    description.insert(QStringLiteral("key"), m_key);
    description.insert(QStringLiteral("displayName"), m_displayName);
    description.insert(QStringLiteral("help"), m_help);
    // An empty list or input type leaves its key out altogether.
    if (!m_possibleValues.isEmpty())
        description.insert(QStringLiteral("options"), m_possibleValues);
    if (!m_inputType.isEmpty())
        description.insert(QStringLiteral("inputType"), m_inputType);
    return description;
}
