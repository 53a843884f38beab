#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// One setting: its key, its default, its choices and what the page needs to present it. Owned by its
// SettingsSection as a QObject child. GUI thread only.
//
// The effective value is the current value when one was written, else the default. A run-time value
// (one the section creates for an undeclared key) has an invalid default and no description.
class SettingsValue : public QObject {
    Q_OBJECT
public:
    // Hidden, index 0 and undescribed until the schema reader says otherwise.
    SettingsValue(const QString& key, const QVariant& defaultValue, quint8 platforms, QObject* parent = nullptr);
    ~SettingsValue() override;

    const QString& key() const { return m_key; }

    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& displayName) { m_displayName = displayName; }

    const QString& help() const { return m_help; }
    void setHelp(const QString& help) { m_help = help; }

    // The effective value: the current one when it is valid, else the default.
    QVariant value() const { return m_value.isValid() ? m_value : m_defaultValue; }
    // The current value alone: invalid until something is written.
    const QVariant& currentValue() const { return m_value; }
    void setValue(const QVariant& value) { m_value = value; }

    const QVariant& defaultValue() const { return m_defaultValue; }
    void setDefaultValue(const QVariant& defaultValue) { m_defaultValue = defaultValue; }

    const QVariantList& possibleValues() const { return m_possibleValues; }
    void setPossibleValues(const QVariantList& possibleValues) { m_possibleValues = possibleValues; }
    // Appends the choice {"value": value, "title": title}.
    void addPossibleValue(const QString& title, const QVariant& value);

    quint8 platforms() const { return m_platforms; }
    // True when the platform mask includes the platform this program runs on.
    bool isForCurrentPlatform() const;

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    const QString& inputType() const { return m_inputType; }
    void setInputType(const QString& inputType) { m_inputType = inputType; }

    int indexOrder() const { return m_index; }
    void setIndexOrder(int index) { m_index = index; }

    // True for values the schema declares, false for run-time values.
    bool hasDescription() const { return m_hasDescription; }
    void setHasDescription(bool hasDescription) { m_hasDescription = hasDescription; }

    // True when the schema lists the setting's choices ("possible_values"), also when they are filled
    // in at run time and still empty: then only its default fits a write.
    bool hasChoiceList() const { return m_hasChoiceList; }
    void setHasChoiceList(bool hasChoiceList) { m_hasChoiceList = hasChoiceList; }

    // The bounds of a number setting ("possible_range" of the schema); hasRange() false without them.
    bool hasRange() const { return m_minimum <= m_maximum; }
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    void setRange(double minimum, double maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }

    // True for the settings only the user's configuration file changes: the page, host commands and key
    // maps are refused them ("file_only" in the schema, and every setting that names a local path).
    bool isFileOnly() const { return m_fileOnly; }
    void setFileOnly(bool fileOnly) { m_fileOnly = fileOnly; }

    // {"key", "displayName", "help"}, plus "options" when there are choices and "inputType" when set.
    QVariantMap descriptions() const;

private:
    QString m_key;
    QString m_displayName;
    QString m_help;
    QVariant m_value;
    QVariant m_defaultValue;
    QVariantList m_possibleValues;
    quint8 m_platforms;
    bool m_hidden;
    QString m_inputType;
    int m_index;
    bool m_hasDescription;
    bool m_hasChoiceList = false;
    bool m_fileOnly = false;
    double m_minimum = 1;
    double m_maximum = 0;
};
