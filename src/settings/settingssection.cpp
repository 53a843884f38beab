/*
 * Holds the settings of one section, keeps a running count of the bytes they take in a file, and
 * reports changes. Writes and resets of one or many keys go through two helpers that change a
 * setting, adjust the count and note the key in a map; the caller then signals once for the whole
 * map. The count is mirrored into a counter outside the section, so every change to the values
 * here must pass through countBytes. Values are stored as given: whether they fit their setting
 * has to be settled before they get here.
 */
#include "settings/settingssection.h"

#include "core/utils.h"
#include "settings/settingscomponent.h"
#include "settings/settingsrule.h"
#include "settings/settingsvalue.h"

#include <QDebug>

#include <algorithm>

// The count starts with the section's own cost, so a section without values is not free. No
// counter learns of it until setByteCounter adds the full amount.
SettingsSection::SettingsSection(const QString& sectionID, quint8 platforms, int order, QObject* parent)
    : QObject(parent)
    , m_sectionID(sectionID)
    , m_order(order)
    , m_platforms(platforms)
    , m_hidden(false)
    , m_storage(false)
    , m_bytes(SettingsRule::sectionBytes(sectionID))
{
}

// Takes this section's share out of the total. The counter is not owned and must still exist at
// this point, or have been detached before.
SettingsSection::~SettingsSection() { setByteCounter(nullptr); }

void SettingsSection::setByteCounter(qint64* counter)
{
    // The old counter gives back the share before the pointer is replaced, so moving between
    // counters loses nothing and setting the same one again leaves its total as it was.
    if (m_byteCounter)
        *m_byteCounter -= m_bytes;
    m_byteCounter = counter;
    if (m_byteCounter)
        *m_byteCounter += m_bytes;
}

void SettingsSection::addBytes(qint64 delta)
{
    m_bytes += delta;
    if (m_byteCounter)
        *m_byteCounter += delta;
}

// An invalid before means the key is new, an invalid after that it goes away. Changing key "a"
// from true to false takes off 42 and adds 43, a delta of 1.
void SettingsSection::countBytes(const QString& key, const QVariant& before, const QVariant& after)
{
    qint64 delta = 0;
    if (before.isValid())
        delta -= SettingsRule::fileBytes(key, before);
    if (after.isValid())
        delta += SettingsRule::fileBytes(key, after);
    addBytes(delta);
}

bool SettingsSection::isHidden() const
{
    const int current = Utils::CurrentPlatform();
    // Every bit of the current platform must be in the section's mask. With mask 5, platform 4 is
    // shown, while platform 2 gives 5 & 2 = 0 and is hidden.
    return m_hidden || (m_platforms & current) != current;
}

void SettingsSection::registerSetting(SettingsValue* value)
{
    if (m_values.contains(value->key())) {
        // One string value, so the log shows it in double quotes.
        qWarning() << QStringLiteral("Trying to register %1.%2 multiple times").arg(m_sectionID, value->key());
        // The first registration stays. The rejected object has not been reparented, so it remains
        // the caller's.
        return;
    }
    // From here on the section owns the value and deletes it as its child.
    value->setParent(this);
    m_values.insert(value->key(), value);
    countBytes(value->key(), QVariant(), value->value());
}

QStringList SettingsSection::keys() const
{
    // A sorted copy, which lets setValues and resetValuesExcept remove settings from m_values
    // while they walk the keys.
    QStringList keys = m_values.keys();
    keys.sort();
    return keys;
}

QVariant SettingsSection::value(const QString& key) const
{
    const SettingsValue* setting = m_values.value(key);
    if (!setting) {
        qWarning() << "Looking for value:" << key << "in section:" << m_sectionID << "but it can't be found";
        return QVariant();
    }
    return setting->value();
}

QVariant SettingsSection::defaultValue(const QString& key) const
{
    const SettingsValue* setting = m_values.value(key);
    if (!setting) {
        qWarning() << "Looking for defaultValue:" << key << "in section:" << m_sectionID << "but it can't be found";
        return QVariant();
    }
    return setting->defaultValue();
}

QVariantList SettingsSection::possibleValues(const QString& key) const
{
    const SettingsValue* setting = m_values.value(key);
    // An unknown key gives an empty list without a warning, unlike value() and defaultValue().
    return setting ? setting->possibleValues() : QVariantList();
}

QVariantMap SettingsSection::allValues() const
{
    QVariantMap values;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        values.insert(it.key(), it.value()->value());
    return values;
}

// False means only that the key is reserved. An unchanged value or an empty key also returns true,
// though nothing is written or signalled.
bool SettingsSection::setValue(const QString& key, const QVariant& value)
{
    // "index" would collide with the page's own bookkeeping of a section.
    if (key == QLatin1String("index"))
        return false;

    // The same result and signals as replacing the whole section by a copy of itself with this one key
    // changed, without the copy: a load writes every key of a section this way, one at a time.
    QVariantMap changed;
    writeNoNotify(key, value, changed);
    notify(changed);
    return true;
}

void SettingsSection::writeNoNotify(const QString& key, const QVariant& value, QVariantMap& changed)
{
    if (key.isEmpty())
        return;
    SettingsValue* setting = m_values.value(key);
    QVariant before;
    if (setting) {
        // An equal value leaves the key out of changed, so writing the same value again sends no
        // signal.
        if (setting->value() == value)
            return;
        before = setting->value();
        setting->setValue(value);
    } else {
        // An unknown key is not an error: it gets a setting of its own, owned by the section.
        setting = new SettingsValue(key, QVariant(), 63, this);
        setting->setValue(value);
        m_values.insert(key, setting);
    }
    // Counts what the setting holds after the write, not the argument, so that a later change or
    // removal takes off the same amount.
    countBytes(key, before, setting->value());
    changed.insert(key, value);
}

// Called after the values and the byte count are up to date, so listeners that read the section
// see the new state.
void SettingsSection::notify(const QVariantMap& changed)
{
    if (!changed.isEmpty()) {
        emit valuesUpdated(changed);
        emit SettingsComponent::Get().sectionValueUpdate(m_sectionID, changed);
    }
}

// Replaces the whole section. If it holds a and b, the map {b: 2, c: 3} resets a, writes b and
// creates c, with one round of signals. A variant that is not a map converts to an empty one and
// so resets everything.
void SettingsSection::setValues(const QVariant& values)
{
    const QVariantMap map = values.toMap();
    QVariantMap changed;

    for (const QString& key : keys()) {
        if (!map.contains(key))
            resetValueNoNotify(key, changed);
    }

    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        writeNoNotify(it.key(), it.value(), changed);
    notify(changed);
}

void SettingsSection::resetValueNoNotify(const QString& key, QVariantMap& changed)
{
    SettingsValue* setting = m_values.value(key);
    if (!setting)
        return;

    // A key without a description has no default to return to, so it is removed. It is not put
    // into changed, so listeners are not told of the removal.
    if (!setting->hasDescription()) {
        countBytes(key, setting->value(), QVariant());
        m_values.remove(key);
        // The object is already out of m_values but lives until control returns to the event loop,
        // so a pointer still in use further up the call stays valid.
        setting->deleteLater();
        return;
    }

    if (setting->value() == setting->defaultValue())
        return;

    // Must precede setValue, which overwrites the old value that is being taken off the count.
    countBytes(key, setting->value(), setting->defaultValue());
    setting->setValue(setting->defaultValue());
    changed.insert(key, setting->defaultValue());
}

// Resets emit only the section's own valuesUpdated, not the component's sectionValueUpdate that
// notify() also sends.
void SettingsSection::resetValue(const QString& key)
{
    QVariantMap changed;
    resetValueNoNotify(key, changed);
    if (!changed.isEmpty())
        emit valuesUpdated(changed);
}

void SettingsSection::resetValues() { resetValuesExcept(QSet<QString>()); }

void SettingsSection::resetValuesExcept(const QSet<QString>& kept)
{
    QVariantMap changed;
    for (const QString& key : keys()) {
        // Kept keys are neither set to their default nor, when they have no description, removed.
        if (!kept.contains(key))
            resetValueNoNotify(key, changed);
    }
    if (!changed.isEmpty())
        emit valuesUpdated(changed);
}

void SettingsSection::updatePossibleValues(const QString& key, const QVariantList& list)
{
    if (SettingsValue* setting = m_values.value(key))
        setting->setPossibleValues(list);
    // Sent even when the key is unknown, and always with the description of the whole section.
    emit SettingsComponent::Get().groupUpdate(m_sectionID, QVariant(descriptions()));
}

void SettingsSection::setSettingHidden(const QString& key, bool hidden)
{
    if (SettingsValue* setting = m_values.value(key))
        setting->setHidden(hidden);
}

QVariantMap SettingsSection::descriptions() const
{
    QList<const SettingsValue*> visible;
    for (const SettingsValue* setting : m_values) {
        if (!setting->isHidden() && setting->hasDescription() && setting->isForCurrentPlatform())
            visible.append(setting);
    }
    // Stable, so settings with the same index keep the order they have in m_values: indexes 2, 1,
    // 1 come out as the two 1s in their old order, then 2.
    std::stable_sort(visible.begin(), visible.end(),
        [](const SettingsValue* a, const SettingsValue* b) { return a->indexOrder() < b->indexOrder(); });

    QVariantList settings;
    for (const SettingsValue* setting : visible)
        settings.append(setting->descriptions());

    QVariantMap description;
    description.insert(QStringLiteral("key"), m_sectionID);
    description.insert(QStringLiteral("settings"), settings);
    return description;
}

QVariantMap SettingsSection::sectionOrder() const
{
    QVariantMap order;
    order.insert(QStringLiteral("key"), m_sectionID);
    order.insert(QStringLiteral("order"), m_order);
    return order;
}
