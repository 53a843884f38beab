#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class SettingsValue;

// One named group of settings ("main", "audio", ...), owning its values. A child of the settings
// store. GUI thread only; valuesUpdated is delivered directly, inside the write or reset that caused it.
class SettingsSection : public QObject {
    Q_OBJECT
public:
    SettingsSection(const QString& sectionID, quint8 platforms = 63, int order = -1, QObject* parent = nullptr);
    ~SettingsSection() override;

    const QString& sectionID() const { return m_sectionID; }
    int order() const { return m_order; }
    quint8 platforms() const { return m_platforms; }

    // True when flagged hidden or when the section's platform mask leaves out this platform.
    bool isHidden() const;
    void setHidden(bool hidden) { m_hidden = hidden; }

    // A storage section is saved to the storage file instead of the configuration file.
    bool isStorage() const { return m_storage; }
    void setStorage(bool storage) { m_storage = storage; }

    // Adopts the value; a key already present is refused with a warning (the first value stays).
    void registerSetting(SettingsValue* value);

    bool hasValue(const QString& key) const { return m_values.contains(key); }
    // The value object of a key, or nullptr.
    const SettingsValue* setting(const QString& key) const { return m_values.value(key); }
    QStringList keys() const;

    // The effective value; an unknown key warns and gives an invalid variant.
    QVariant value(const QString& key) const;
    // An unknown key warns and gives an invalid variant.
    QVariant defaultValue(const QString& key) const;
    // Empty for an unknown key.
    QVariantList possibleValues(const QString& key) const;
    // Key to effective value for every value, run-time values included.
    QVariantMap allValues() const;

    // Writes one key, keeping the others; "index" is refused (false).
    bool setValue(const QString& key, const QVariant& value);
    // Replaces the whole section by a map: keys the map lacks are reset (run-time keys removed).
    void setValues(const QVariant& values);

    // Resets one key; a declared key that changes is recorded in changed, a run-time key is removed.
    void resetValueNoNotify(const QString& key, QVariantMap& changed);
    void resetValue(const QString& key);
    void resetValues();
    // resetValues, but the keys in kept keep their values.
    void resetValuesExcept(const QSet<QString>& kept);

    // Replaces a known key's choices; the settings store then reports the section's description.
    void updatePossibleValues(const QString& key, const QVariantList& list);
    void setSettingHidden(const QString& key, bool hidden);

    // {"key": id, "settings": [descriptions of the visible values of this platform, by index]}.
    QVariantMap descriptions() const;
    // {"key": id, "order": order}.
    QVariantMap sectionOrder() const;

    // At least the bytes this section takes in its file (SettingsRule::fileBytes of every value and
    // the section's own), kept as values change. With a counter set, every change is added to it too,
    // and the section's bytes leave it again when the section goes; the counter must outlive the section
    // or be reset to nullptr first.
    qint64 bytes() const { return m_bytes; }
    void setByteCounter(qint64* counter);

signals:
    // The keys whose effective values changed, with their new effective values; never empty.
    void valuesUpdated(const QVariantMap& values);

private:
    // Writes one key (an empty key is skipped, an unknown one becomes a run-time value) and records it
    // in changed when its effective value changes.
    void writeNoNotify(const QString& key, const QVariant& value, QVariantMap& changed);
    // valuesUpdated, then the store's sectionValueUpdate, when anything changed.
    void notify(const QVariantMap& changed);
    // The effective value of key changes from before to after (invalid: the key is not there).
    void countBytes(const QString& key, const QVariant& before, const QVariant& after);
    void addBytes(qint64 delta);

    QHash<QString, SettingsValue*> m_values;
    QString m_sectionID;
    int m_order;
    quint8 m_platforms;
    bool m_hidden;
    bool m_storage;
    qint64 m_bytes;
    qint64* m_byteCounter = nullptr;
};
