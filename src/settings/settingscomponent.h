#pragma once

#include "core/componentbase.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class AudioSettingsController;
class SettingsSection;

// The "settings" component: the settings store. It owns the sections built from the built-in schema
// and loaded from the configuration file ("orvellemediaplayer.conf") and the storage file
// ("storage.json") in the data directory, saves the file of a section soon after a write, and tells the
// page about changes. Every other part reads and writes settings through Get().
//
// Every write through the store (the page's, the host commands', the program's own) must fit its
// setting as SettingsRule says, and all stored values together stay under SettingsRule's bound; a
// refused write logs one warning and keeps what is stored. Settings only the configuration file changes
// keep their values through the page's resets too.
//
// Saving: the writes that arrive together are saved once, SaveDelayMs after the first of them (a flood
// of writes is saved every SaveDelayMs, never later), and what is due is saved before a reload, when the
// application is about to quit, when it goes, and when the store goes.
//
// GUI thread only, no locks. Listeners of a section's valuesUpdated and of sectionValueUpdate run
// inside the write.
class SettingsComponent : public ComponentBase {
    Q_OBJECT
    DEFINE_SINGLETON(SettingsComponent)
public:
    ~SettingsComponent() override;

    // Schema, version marker, both files, audio-settings controller. False when the schema is not an
    // array of sections; throws FatalException when the schema cannot be read at all.
    bool componentInitialize() override;
    const char* componentName() override { return "settings"; }
    bool componentExport() override { return true; }
    // Registers the host commands "cycle_setting" and "set_setting".
    void componentPostInitialize() override;

    // The section with that id, or nullptr; never creates one.
    SettingsSection* findSection(const QString& sectionID) const;
    // Replaces the choices of one setting (never saved) and reports the section's description.
    void updatePossibleValues(const QString& sectionID, const QString& key, const QVariantList& list);
    // Writes the command-line switches ("fullscreen", "windowed", "desktop", "tv",
    // "force-external-webclient") into section "main"; each write is saved.
    void setCommandLineValues(const QStringList& names);

    // Reloads both files (configuration, then storage) into the sections; also on SIGUSR1. What is due
    // to be saved is written first. Saves that listeners ask for meanwhile are held back until both
    // files are read, then each file is written once.
    void load();
    void loadConf(const QString& path, bool storage);
    // Write the configuration file (non-storage sections) or the storage file (storage sections);
    // while a load runs, only noted and done when it ends.
    void saveSettings();
    void saveStorage();
    // Writes the files whose saves are due, now.
    void flushSaves();
    static constexpr int SaveDelayMs = 200;
    // At least the bytes all sections take in the two files (SettingsRule::fileBytes).
    qint64 storedBytes() const { return m_storedBytes; }
    // Reads the "oldestPreviousVersion" marker from the native settings store, writing it on first use.
    void setupVersion();

    // Reads the built-in schema ":/settings/settings_description.json".
    bool loadDescription();
    // Reads a schema from path, dropping the sections read before. Start-up reads the built-in schema
    // once; other paths let tests try the reader's rules.
    bool loadDescriptionFrom(const QString& path);
    void parseSection(const QJsonObject& object);
    static int platformMaskFromObject(const QJsonObject& object);
    static int platformFromString(const QString& name);

    // The top-level object of a JSON file; empty when it is missing or does not parse, and (with a
    // message) when it is not a regular file or larger than 64 MiB.
    static QJsonObject readJsonFile(const QString& path);
    // Replaces the file atomically, owner-only (0600); false (and a message) when the commit fails.
    static bool writeJsonFile(const QString& path, const QJsonObject& object, bool indented);

    // The schema's version, which is the version of the settings files; -1 without "__meta__".
    int settingsVersion() const { return m_settingsVersion; }
    const QMap<QString, SettingsSection*>& sections() const { return m_sections; }

    static QString configurationFilePath();
    // The bundled start page ("find-webclient.html" in the web-extension directory), the address the
    // start setting "bundled" stands for.
    static QString bundledWebClientUrl();
    static QString storageFilePath();

    // Web-channel interface.
    Q_INVOKABLE void setValue(const QString& sectionID, const QString& key, const QVariant& value);
    Q_INVOKABLE void setValues(const QVariantMap& options);
    Q_INVOKABLE QVariant value(const QString& sectionID, const QString& key) const;
    Q_INVOKABLE QVariant orderedSections() const;
    Q_INVOKABLE QVariant allValues(const QString& section) const;
    Q_INVOKABLE QVariant allValues() const;
    Q_INVOKABLE void removeValue(const QString& sectionOrKey);
    Q_INVOKABLE void resetToDefaultAll();
    Q_INVOKABLE void resetToDefault(const QString& sectionID);
    Q_INVOKABLE QVariantList settingDescriptions() const;
    Q_INVOKABLE QString getWebClientUrl(bool desktop) const;
    Q_INVOKABLE QString getExtensionPath() const;
    Q_INVOKABLE QString getClientName() const;
    Q_INVOKABLE bool ignoreSSLErrors() const;
    Q_INVOKABLE bool autodetectCertBundle() const;

public slots:
    // Host command "cycle_setting": args "section.key"; steps through the choices or toggles a boolean.
    void cycleSettingCommand(const QString& args);
    // Host command "set_setting": args "section.key <JSON value>".
    void setSettingCommand(const QString& args);

signals:
    void groupUpdate(const QString& section, const QVariant& description);
    void sectionValueUpdate(const QString& section, const QVariantMap& values);

private:
    explicit SettingsComponent(QObject* parent = nullptr);

    // Saves the file that holds the section soon (SaveDelayMs).
    void saveSection(const SettingsSection* section);
    void scheduleSave(bool storage);
    void dropPendingSaves();
    // The files' leftovers of saves that a killed run did not finish.
    void removeSaveLeftovers();
    // The write through the store's rule; false (with its warning) when refused or not made.
    bool writeValue(const QString& sectionID, const QString& key, const QVariant& value);
    // Why the write is refused: SettingsRule and the bounds of what is stored; empty when it fits.
    QString writeRefusal(const SettingsSection* section, const QString& key, const QVariant& value) const;
    // The page's map for a whole section as it may be applied: refused values keep what is stored,
    // keys only the file changes are kept; false (with a warning) when all of it would grow the
    // files past their bound.
    bool fitSectionValues(const SettingsSection* section, QVariantMap& values) const;
    // The page's resets keep what only the configuration file changes.
    void resetSection(SettingsSection* section);
    // Nestable; the last release writes each file whose save was asked for while held.
    void holdSaves();
    void releaseSaves();
    // What loading a file does, by the file's version and the schema's: load it (then, for an older
    // version that has one, the migration step), or set it aside and write it anew.
    enum class LoadAction { Load, LoadFrom4To6, LoadFrom5To6, LoadFrom6To7, SetAside };
    static LoadAction loadActionFor(int fileVersion, int schemaVersion);
    // The steps of loadConf, with saves held.
    void loadConfHeld(const QString& path, bool storage);
    void setConfAside(const QString& path, bool storage, int version);
    void loadSections(const QJsonObject& sections, bool storage);
    // The section that receives a file's values: the known one, or for the storage file a new hidden
    // storage section; nullptr (with a message) for an unknown section in the configuration file.
    SettingsSection* sectionToLoad(const QString& sectionID, bool storage);
    // A hidden section of the page's own, kept in the storage file.
    SettingsSection* addPageSection(const QString& sectionID);
    void migrate(LoadAction action);
    QJsonObject sectionsObject(bool storage) const;

    QMap<QString, SettingsSection*> m_sections;
    int m_settingsVersion = -1;
    QString m_oldestPreviousVersion;
    AudioSettingsController* m_audioController = nullptr;
    int m_savesHeld = 0;
    bool m_settingsSaveDue = false;
    bool m_storageSaveDue = false;
    QTimer m_saveTimer;
    qint64 m_storedBytes = 0;
    // What identifies a file as the store last wrote or read it: a file whose stamp has changed since
    // was edited by someone else.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modifiedNs == other.modifiedNs;
        }
    };
    static FileStamp stampOf(const QString& path);
    FileStamp m_settingsStamp;
    FileStamp m_storageStamp;
};
