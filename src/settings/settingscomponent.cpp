/*
 * Reads a JSON schema into sections of settings, fills them from a configuration file and a
 * storage file, and answers the page, host commands and start-up options from them. The schema has
 * to come first, since it sets the version the files are compared with and the sections they fill;
 * older files are then migrated or set aside. Writes from the page and commands pass a refusal
 * check on name, value and size, then mark one of the two files as due. A timer, the end of a
 * hold, the application's end or the destructor writes what is due. The sections share one byte
 * counter, which the total size limit relies on.
 */
#include "settings/settingscomponent.h"

#include "core/fatalexception.h"
#include "core/utils.h"
#include "input/inputcomponent.h"
#include "settings/audiosettingscontroller.h"
#include "settings/settingsrule.h"
#include "settings/settingssection.h"
#include "settings/settingsvalue.h"
#include "shared/paths.h"
#include "shared/version.h"
#include "system/systemcomponent.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {
const QString g_descriptionPath = QStringLiteral(":/settings/settings_description.json");
// Far above any real settings file, far below what reading one whole could not allocate.
const qint64 g_maximumFileSize = qint64(64) * 1024 * 1024;

// True when the mask holds each bit of the current platform. A mask of 12 covers a platform of 4,
// because 12 & 4 is 4, while a mask of 3 does not.
bool appliesHere(int mask)
{
    const int current = Utils::CurrentPlatform();
    return (mask & current) == current;
}

// A schema entry declares a setting when it names it and gives it a default.
bool declaresSetting(const QJsonValue& element)
{
    // The name must not be null, but a null default still counts as given: only the presence of
    // the key is tested.
    if (!element.isObject())
        return false;
    const QJsonObject object = element.toObject();
    return object.contains(QStringLiteral("value")) && object.contains(QStringLiteral("default"))
        && !object.value(QStringLiteral("value")).isNull();
}

// Platform-dependent defaults are a list: the first entry meant for this platform, else no default.
QVariant defaultForThisPlatform(const QJsonValue& defaultJson)
{
    // A default that is not a list holds on each platform and is taken as it stands.
    if (!defaultJson.isArray())
        return Utils::JsonToVariant(defaultJson);
    // Order matters, because the first match ends the search. An entry without platforms matches
    // everywhere, so it belongs last: with an entry for "osx" followed by a bare one, Linux gets
    // the bare one's value.
    for (const QJsonValue& entry : defaultJson.toArray()) {
        const QJsonObject entryObject = entry.toObject();
        if (appliesHere(SettingsComponent::platformMaskFromObject(entryObject)))
            return Utils::JsonToVariant(entryObject.value(QStringLiteral("value")));
    }
    // An invalid variant means "no default here"; fitSectionValues leaves such defaults out of its
    // size sum.
    return QVariant();
}

// Each choice is [value, title] or [value, title, platforms]; choices for other platforms are left out.
void addChoicesForThisPlatform(SettingsValue* setting, const QJsonValue& choices)
{
    if (!choices.isArray())
        return;
    for (const QJsonValue& choice : choices.toArray()) {
        const QJsonArray pair = choice.toArray();
        // One malformed choice is skipped by itself; the ones after it are still added.
        if (!choice.isArray() || pair.size() < 2)
            continue;
        // 63 is the six platform bits together (1 + 2 + 4 + 8 + 16 + 32), so a choice without a
        // platform object is offered everywhere.
        int mask = 63;
        if (pair.size() == 3 && pair.at(2).isObject())
            mask = SettingsComponent::platformMaskFromObject(pair.at(2).toObject());
        if (!appliesHere(mask))
            continue;
        // The schema puts the value first and the title second, the setting takes them the other
        // way round.
        setting->addPossibleValue(pair.at(1).toString(), Utils::JsonToVariant(pair.at(0)));
    }
}

// Builds one setting from a schema entry that declaresSetting has accepted; the name and default
// are read here without another check. The index becomes the setting's place in its section.
SettingsValue* settingFromObject(const QJsonObject& valueObject, int index, QObject* parent)
{
    auto* setting = new SettingsValue(valueObject.value(QStringLiteral("value")).toString(),
        defaultForThisPlatform(valueObject.value(QStringLiteral("default"))),
        quint8(SettingsComponent::platformMaskFromObject(valueObject)), parent);
    if (valueObject.contains(QStringLiteral("display_name")))
        setting->setDisplayName(valueObject.value(QStringLiteral("display_name")).toString());
    if (valueObject.contains(QStringLiteral("help")))
        setting->setHelp(valueObject.value(QStringLiteral("help")).toString());
    // Marks the setting as one the schema declares. fitSectionValues counts the default of such a
    // setting when a map from the page leaves it out.
    setting->setHasDescription(true);
    setting->setHidden(valueObject.value(QStringLiteral("hidden")).toBool(false));
    setting->setIndexOrder(index);
    if (valueObject.contains(QStringLiteral("input_type")))
        setting->setInputType(valueObject.value(QStringLiteral("input_type")).toString());
    addChoicesForThisPlatform(setting, valueObject.value(QStringLiteral("possible_values")));
    // Taken from the schema rather than from the choices added, so a list whose choices are all
    // meant for other platforms still counts as a list.
    setting->setHasChoiceList(valueObject.value(QStringLiteral("possible_values")).isArray());
    const QJsonObject range = valueObject.value(QStringLiteral("possible_range")).toObject();
    // A range needs both ends as numbers. With "min" alone, or with no "possible_range" at all,
    // none is set.
    if (range.value(QStringLiteral("min")).isDouble() && range.value(QStringLiteral("max")).isDouble())
        setting->setRange(range.value(QStringLiteral("min")).toDouble(), range.value(QStringLiteral("max")).toDouble());
    // A local path is the user's own business: a page that chose one would choose what the program reads.
    setting->setFileOnly(
        valueObject.value(QStringLiteral("file_only")).toBool(false) || setting->inputType() == QLatin1String("path"));
    return setting;
}

// Hands the setting over to the section. It arrives as a child of the store, and the section shows
// that it took it by becoming its parent, which is what the test below reads.
void registerSetting(SettingsSection* section, SettingsValue* setting)
{
    section->registerSetting(setting);
    // A duplicate stays with the store as its parent; it is of no further use.
    if (setting->parent() != section)
        setting->deleteLater();
}

// Names come from the page: the warning shows enough of them to be found, not all of a huge one.
QString shown(const QString& name) { return name.size() > 80 ? name.left(80) + QStringLiteral("...") : name; }

// Logs a refusal and changes nothing; the caller has to stop by itself. The reason goes through
// qUtf8Printable because QDebug would put a QString in quotes.
void refuse(const QString& section, const QString& key, const QString& reason)
{
    qWarning() << "Refused to change" << shown(section) << shown(key) << qUtf8Printable(QStringLiteral("- ") + reason);
}

QString tooLargeReason()
{
    // Shifting right by 20 bits divides by 1048576, which turns bytes into whole MiB: 2097152
    // becomes 2.
    return QStringLiteral("the settings would take more than %1 MiB").arg(SettingsRule::MaximumTotalBytes >> 20);
}

// The rule for one value, its name and its size alone; bytes is SettingsRule::fileBytes(key, value).
QString valueRefusal(const SettingsValue* setting, const QString& key, const QVariant& value, qint64 bytes)
{
    // An empty string means allowed. The checks run from name to value to size and the first
    // refusal is the one reported. The setting may be null: that is a key the section does not
    // hold yet.
    QString refusal = SettingsRule::nameRefusal(key);
    if (refusal.isEmpty())
        refusal = SettingsRule::refusal(setting, value);
    if (refusal.isEmpty() && bytes > SettingsRule::MaximumValueBytes)
        refusal = QStringLiteral("a value takes at most %1 MiB").arg(SettingsRule::MaximumValueBytes >> 20);
    return refusal;
}

// For callers that do not need the size themselves. writeRefusal uses the longer form, as it goes
// on to compare the same number with the total.
QString valueRefusal(const SettingsValue* setting, const QString& key, const QVariant& value)
{
    return valueRefusal(setting, key, value, SettingsRule::fileBytes(key, value));
}

// These keys keep their values when the page resets or replaces a section: resetSection passes
// them as exceptions and fitSectionValues puts them back into the map.
QSet<QString> fileOnlyKeys(const SettingsSection* section)
{
    QSet<QString> keys;
    for (const QString& key : section->keys()) {
        if (section->setting(key)->isFileOnly())
            keys.insert(key);
    }
    return keys;
}

// The name of the n-th earlier set-aside copy: path.broken, then path.broken.1, ...
QString brokenName(const QString& path, int n)
{
    // The newest copy has no number: n = 0 gives path.broken and n = 2 gives path.broken.2.
    return path + QStringLiteral(".broken") + (n == 0 ? QString() : QStringLiteral(".%1").arg(n));
}
// Set-aside copies kept of one file: the latest and the two before it.
constexpr int KeptBrokenCopies = 3;

// JSON null from a file or the page, or nothing at all: Qt keeps null as a valid variant.
bool isNullOrMissing(const QVariant& value) { return !value.isValid() || value.userType() == QMetaType::Nullptr; }

bool isMap(const QVariant& value)
{
    return value.userType() == QMetaType::QVariantMap || value.userType() == QMetaType::QVariantHash;
}

// The file and its set-aside copy hold what the web client stores (server addresses, tokens).
void restrictToOwner(const QString& path)
{
    // Read and write for the owner and nothing for group or others, which is mode 0600.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
}

// The timer fires once per batch of writes; the next scheduleSave after that starts it again.
SettingsComponent::SettingsComponent(QObject* parent)
    : ComponentBase(parent)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(SaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SettingsComponent::flushSaves);
}

// The order matters: flushing reads the sections, so it comes before their deletion.
SettingsComponent::~SettingsComponent()
{
    // The last moments' writes (the window's geometry at its close) are saved; the sections leave the
    // byte counter while it is still there.
    flushSaves();
    // The controller listens to the "audio" section, so it goes before the sections do.
    delete m_audioController;
    m_audioController = nullptr;
    // Sections replaced by a schema read again are still children, waiting for their deletion.
    for (SettingsSection* section : findChildren<SettingsSection*>(QString(), Qt::FindDirectChildrenOnly))
        section->setByteCounter(nullptr);
    // The sections are children of this object and would be deleted by the QObject destructor
    // anyway, but only after the members here are gone. Deleting them now also takes them off the
    // list of children, so none is deleted twice.
    qDeleteAll(m_sections);
    m_sections.clear();
}

// Runs the start in a fixed order: the schema, the recorded version, the clean-up, the two files,
// and the audio rules last, as they depend on loaded values. Returns false when the schema has the
// wrong shape; an unreadable one throws.
bool SettingsComponent::componentInitialize()
{
    if (!loadDescription())
        return false;

    // Has to run before load. saveSettings writes nothing until a version is known, and loading
    // may itself create the configuration file, which setupVersion would then take for an earlier
    // installation's.
    setupVersion();
    removeSaveLeftovers();
    load();

    // The unique connections keep a second initialization in the same process from hooking up the
    // same slots twice.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // The event loop is over at both; the second comes after the window's last writes.
        connect(
            application, &QCoreApplication::aboutToQuit, this, &SettingsComponent::flushSaves, Qt::UniqueConnection);
        connect(application, &QObject::destroyed, this, &SettingsComponent::flushSaves, Qt::UniqueConnection);
    }

    delete m_audioController;
    m_audioController = new AudioSettingsController(this);
    QVariantMap devicetype;
    devicetype.insert(QStringLiteral("devicetype"), value(QStringLiteral("audio"), QStringLiteral("devicetype")));
    // Runs after load, so the hidden flags follow the output kind the user saved and not the
    // schema's default.
    m_audioController->valuesUpdated(devicetype);
    // Connected only now, so the first evaluation sets the flags without telling the page.
    connect(m_audioController, &AudioSettingsController::settingsUpdated, this, &SettingsComponent::groupUpdate);
    return true;
}

void SettingsComponent::componentPostInitialize()
{
    // The methods are given by name as strings. Renaming cycleSettingCommand or setSettingCommand
    // means changing the string too, and the compiler will not point out a mismatch.
    InputComponent::Get().registerHostCommand(QStringLiteral("cycle_setting"), this, "cycleSettingCommand");
    InputComponent::Get().registerHostCommand(QStringLiteral("set_setting"), this, "setSettingCommand");
}

// Gives null for an unknown name and logs nothing; callers decide whether that is an error or, as
// in setValues, a reason to add a section.
SettingsSection* SettingsComponent::findSection(const QString& sectionID) const
{
    return m_sections.value(sectionID, nullptr);
}

QString SettingsComponent::configurationFilePath() { return Paths::dataDir(QStringLiteral("orvellemediaplayer.conf")); }

QString SettingsComponent::storageFilePath() { return Paths::dataDir(QStringLiteral("storage.json")); }

// ---- Schema -------------------------------------------------------------------------------------

bool SettingsComponent::loadDescription() { return loadDescriptionFrom(g_descriptionPath); }

// Replaces the whole schema, so the values in memory go with the old sections; load has to follow
// to bring back the saved ones. A false return leaves the sections parsed before the bad element
// in place.
bool SettingsComponent::loadDescriptionFrom(const QString& path)
{
    // What was due belongs to the sections that are about to go (a store started again in one process).
    dropPendingSaves();
    // The controller listens to the "audio" section that is about to go.
    delete m_audioController;
    // Set to null because componentInitialize and the destructor delete this pointer again.
    m_audioController = nullptr;
    qDeleteAll(m_sections);
    m_sections.clear();
    // Stays -1 when the schema has no "__meta__" entry. A file without a version reads as 0, does
    // not match, and is set aside.
    m_settingsVersion = -1;

    QJsonParseError error;
    const QJsonDocument document = Utils::OpenJsonDocument(path, &error);
    if (document.isNull()) {
        qCritical() << "Failed to read settings description:" << error.errorString();
        // An unreadable schema throws, while a readable one of the wrong shape returns false
        // below.
        throw FatalException(QStringLiteral("Failed to read settings description!"));
    }

    if (!document.isArray()) {
        qCritical() << "The object needs to be an array";
        return false;
    }

    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            qCritical() << "Hoped to find sections in the root array, but they where not JSON objects";
            return false;
        }
        const QJsonObject object = element.toObject();
        if (!object.contains(QStringLiteral("section"))) {
            qCritical() << "A section needs to contain the section keyword.";
            return false;
        }
        // "__meta__" is no section: it only carries the schema's version, which the versions of
        // both files are compared with.
        if (object.value(QStringLiteral("section")).toString() == QLatin1String("__meta__"))
            m_settingsVersion = object.value(QStringLiteral("version")).toInt(0);
        else
            parseSection(object);
    }
    return true;
}

// Builds a section with its settings and adds it to the map. A section without a "values" array is
// logged and skipped, and the remaining ones are still read.
void SettingsComponent::parseSection(const QJsonObject& object)
{
    const QString id = object.value(QStringLiteral("section")).toString();
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isArray()) {
        qCritical() << "section object:" << id << "did not contain a values array";
        return;
    }

    auto* section = new SettingsSection(
        id, quint8(platformMaskFromObject(object)), object.value(QStringLiteral("order")).toInt(-1), this);
    // Attached while the section is still empty, before any setting is registered in it.
    section->setByteCounter(&m_storedBytes);
    section->setHidden(object.value(QStringLiteral("hidden")).toBool(false));
    // Decides which file the section lives in: sectionsObject picks sections by this flag, and
    // saveSection marks the matching file as due.
    section->setStorage(object.value(QStringLiteral("storage")).toBool(false));

    // The index counts the declarations taken, so skipped entries leave no gap in the order.
    int index = 0;
    for (const QJsonValue& element : values.toArray()) {
        if (!declaresSetting(element))
            continue;
        // The setting starts as a child of the store; registerSetting moves it to the section or
        // disposes of it when its key is already taken.
        registerSetting(section, settingFromObject(element.toObject(), index, this));
        ++index;
    }

    // When two sections share an id the later one wins as a whole; their settings are not merged.
    // The earlier one lives on until the event loop deletes it, which is why the destructor looks
    // through the children and not just the map.
    if (SettingsSection* earlier = m_sections.value(id, nullptr))
        earlier->deleteLater();
    m_sections.insert(id, section);
}

// "platforms" wins when both keys are present, and with neither the entry is meant for each
// platform. Excluding "oe" gives 63 & ~12 = 51. An unknown name adds no bit: under "platforms"
// alone it means nowhere, under "platforms_excluded" it excludes nothing.
int SettingsComponent::platformMaskFromObject(const QJsonObject& object)
{
    auto maskOf = [](const QJsonValue& value) {
        // A single name may stand without a list; anything that is not a string reads as an empty
        // name and gives 0.
        if (!value.isArray())
            return platformFromString(value.toString());
        // The names in a list are combined, so "osx" and "linux" give 1 | 2 = 3. Elements that are
        // not strings add nothing.
        int mask = 0;
        for (const QJsonValue& name : value.toArray()) {
            if (name.isString())
                mask |= platformFromString(name.toString());
        }
        return mask;
    };

    if (object.contains(QStringLiteral("platforms")))
        return maskOf(object.value(QStringLiteral("platforms")));
    if (object.contains(QStringLiteral("platforms_excluded")))
        return 63 & ~maskOf(object.value(QStringLiteral("platforms_excluded")));
    return 63;
}

// One bit per platform, with "oe" covering both of its variants (4 + 8 = 12). A new platform needs
// a free bit, and the 63 that stands for all of them has to grow here, in platformMaskFromObject,
// addChoicesForThisPlatform and addPageSection. Masks are stored as quint8, so they must stay
// below 256. Names are case-sensitive.
int SettingsComponent::platformFromString(const QString& name)
{
    static const QMap<QString, int> masks {
        { QStringLiteral("osx"), 1 },
        { QStringLiteral("linux"), 2 },
        { QStringLiteral("oe_x86"), 4 },
        { QStringLiteral("oe_rpi"), 8 },
        { QStringLiteral("oe"), 12 },
        { QStringLiteral("windows"), 16 },
        { QStringLiteral("freebsd"), 32 },
        { QStringLiteral("any"), 63 },
    };
    return masks.value(name, 0);
}

// ---- Files --------------------------------------------------------------------------------------

void SettingsComponent::setupVersion()
{
    // Records once which version was first seen here, in QSettings and not in the two JSON files.
    // A version already recorded is kept as it is, and saveSettings refuses to write while there
    // is none.
    QSettings settings;
    m_oldestPreviousVersion = settings.value(QStringLiteral("oldestPreviousVersion")).toString();
    if (!m_oldestPreviousVersion.isEmpty())
        return;

    // A configuration file without a recorded version comes from a run that did not record one, so
    // it counts as "legacy". With no file either, this is a first start and the running version is
    // recorded.
    m_oldestPreviousVersion
        = QFile::exists(configurationFilePath()) ? QStringLiteral("legacy") : Version::GetVersionString();
    settings.setValue(QStringLiteral("oldestPreviousVersion"), m_oldestPreviousVersion);
}

// Each failure gives an empty object. Its version then reads as 0, which differs from the schema's
// version and so leads loadConfHeld to set the file aside.
QJsonObject SettingsComponent::readJsonFile(const QString& path)
{
    const QFileInfo info(path);
    // A missing file is normal at a first start, so nothing is logged here.
    if (!info.exists())
        return QJsonObject();

    // A FIFO would block the start for good and a huge file would not fit in memory: neither is a
    // settings file, so both count as unreadable and are set aside.
    if (!info.isFile()) {
        qCritical() << "Could not open" << path << "due to" << QStringLiteral("not a regular file");
        return QJsonObject();
    }
    if (info.size() > g_maximumFileSize) {
        qCritical() << "Could not open" << path << "due to" << QStringLiteral("larger than 64 MiB");
        return QJsonObject();
    }

    QJsonParseError error;
    const QJsonDocument document = Utils::OpenJsonDocument(path, &error);
    if (document.isNull()) {
        qCritical() << "Could not open" << path << "due to" << error.errorString();
        return QJsonObject();
    }
    // A document whose root is an array also gives an empty object, and so ends like an unreadable
    // file.
    return document.object();
}

void SettingsComponent::load()
{
    // What was written and is not saved yet would be overwritten by the files' older values: it is
    // saved first, into each file that nobody else has changed since; a file edited meanwhile is read as
    // its editor left it (a reload is asked for to take such edits), and what is due is saved after.
    m_saveTimer.stop();
    if (m_settingsSaveDue && stampOf(configurationFilePath()) == m_settingsStamp)
        saveSettings();
    if (m_storageSaveDue && stampOf(storageFilePath()) == m_storageStamp)
        saveStorage();
    // Listeners of the values loaded from the first file may write settings; neither file is written
    // until both are read, or the storage file would be replaced before it was read and the
    // configuration file written half loaded.
    holdSaves();
    // The configuration file is read first and the storage file second, both under the hold taken
    // above.
    loadConf(configurationFilePath(), false);
    loadConf(storageFilePath(), true);
    // Writes what became due meanwhile: a fresh file in place of one set aside, changes made by
    // listeners, and anything that was still due at the start.
    releaseSaves();
}

// A counter and not a flag, because holds nest: load takes one and loadConf another inside it.
// Each call needs its releaseSaves, or nothing is written again.
void SettingsComponent::holdSaves() { ++m_savesHeld; }

void SettingsComponent::releaseSaves()
{
    // Only the last release writes. Inside load the count goes from 2 to 1 when loadConf ends, and
    // the flush waits for load's own release.
    if (--m_savesHeld > 0)
        return;
    // Each file once, whatever asked for it in between.
    flushSaves();
}

// Writes at once whatever is due. It is safe to call with nothing due, as the destructor and both
// application signals may do in turn.
void SettingsComponent::flushSaves()
{
    m_saveTimer.stop();
    // The due flags stay set, and the last releaseSaves comes back here for them.
    if (m_savesHeld > 0)
        return;
    if (m_settingsSaveDue)
        saveSettings();
    if (m_storageSaveDue)
        saveStorage();
}

// Marks one of the files as due: true for the storage file, false for the configuration file.
// During a hold the timer is not started, since the release writes anyway.
void SettingsComponent::scheduleSave(bool storage)
{
    (storage ? m_storageSaveDue : m_settingsSaveDue) = true;
    // Started by the first write and not pushed back by later ones, so a flood is saved every
    // SaveDelayMs and a kill loses at most that much.
    if (m_savesHeld == 0 && !m_saveTimer.isActive())
        m_saveTimer.start();
}

// Forgets what is due without writing it. For use when the sections that held those values are
// being thrown away.
void SettingsComponent::dropPendingSaves()
{
    m_saveTimer.stop();
    m_settingsSaveDue = false;
    m_storageSaveDue = false;
}

// Runs before the files are loaded. The set-aside copies lie beside the files with a "broken"
// suffix, so that word is passed on as one to keep.
void SettingsComponent::removeSaveLeftovers()
{
    // Only this user's program writes these files, and a second instance never gets this far: a
    // temporary save file at a start is a killed run's.
    const QStringList kept { QStringLiteral("broken") };
    for (const QString& path : { configurationFilePath(), storageFilePath() }) {
        for (const QString& removed : Utils::removeSaveLeftovers(path, kept))
            qInfo() << "Removed what an interrupted save left:" << removed;
    }
}

// Wraps loadConfHeld so that its early return still passes through the release. Called alone it
// writes at its end; called from load, the outer hold defers that.
void SettingsComponent::loadConf(const QString& path, bool storage)
{
    holdSaves();
    loadConfHeld(path, storage);
    releaseSaves();
}

void SettingsComponent::loadConfHeld(const QString& path, bool storage)
{
    (storage ? m_storageStamp : m_settingsStamp) = stampOf(path);
    // The stamp is taken before the file is read. If someone edits the file in between, the stamp
    // no longer matches, and a later load reads that edit instead of writing over it.
    const QJsonObject object = readJsonFile(path);
    const int version = object.value(QStringLiteral("version")).toInt(0);

    const LoadAction action = loadActionFor(version, m_settingsVersion);
    // No section is filled from such a file: the values in memory stay as they are and are written
    // out as its replacement.
    if (action == LoadAction::SetAside) {
        setConfAside(path, storage, version);
        return;
    }
    loadSections(object.value(QStringLiteral("sections")).toObject(), storage);
    // Comes after the sections are filled, because the steps rewrite loaded values. It runs once
    // per file with that file's version but may touch any section, so a step must give the same
    // result when it is applied twice.
    migrate(action);
}

// Compares exact pairs and does not chain steps: file 6 with schema 7 is migrated, but file 5 with
// schema 7 is set aside. Raising the schema's version therefore needs a pair here for each older
// version still to be read, and a matching step in migrate.
SettingsComponent::LoadAction SettingsComponent::loadActionFor(int fileVersion, int schemaVersion)
{
    if (fileVersion == 4 && schemaVersion == 6)
        return LoadAction::LoadFrom4To6;
    if (fileVersion == 5 && schemaVersion == 6)
        return LoadAction::LoadFrom5To6;
    if (fileVersion == 6 && schemaVersion == 7)
        return LoadAction::LoadFrom6To7;
    if (fileVersion == schemaVersion)
        return LoadAction::Load;
    return LoadAction::SetAside;
}

// Moves the file out of the way and replaces it with one written from memory.
void SettingsComponent::setConfAside(const QString& path, bool storage, int version)
{
    const QString broken = path + QStringLiteral(".broken");
    // Only a real file is set aside; without one the copies stay as they are. Earlier copies move one
    // name further and the oldest goes: a second round keeps the first copy, which may be the last of the
    // user's settings.
    if (QFile::exists(path)) {
        // Starts at the oldest name so that no copy is overwritten before it has moved on. With
        // three copies, .broken.1 goes to .broken.2, then .broken to .broken.1, and the file
        // itself then takes .broken. A rename whose source does not exist fails and changes
        // nothing.
        for (int n = KeptBrokenCopies - 1; n > 0; --n)
            std::rename(QFile::encodeName(brokenName(path, n - 1)).constData(),
                QFile::encodeName(brokenName(path, n)).constData());
        std::rename(QFile::encodeName(path).constData(), QFile::encodeName(broken).constData());
        restrictToOwner(broken);
    }
    // Version 0 stands for a missing, unreadable or versionless file, so it gets a message of its
    // own.
    if (version != 0)
        qCritical() << "Config version is" << version << "but" << m_settingsVersion << "expected. Moving old config to"
                    << broken;
    else
        qCritical() << "Could not read config file.";

    // Under loadConf's hold this only marks the file as due; it is written when the last hold
    // ends.
    if (storage)
        saveStorage();
    else
        saveSettings();
}

// Values go straight to the sections, past writeRefusal, so the checks made on the page's writes
// do not apply here. This is how a file-only setting gets its value. No save is scheduled either,
// as the values come from the file.
void SettingsComponent::loadSections(const QJsonObject& sections, bool storage)
{
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        SettingsSection* section = sectionToLoad(it.key(), storage);
        if (!section)
            continue;
        // A section that is not an object reads as an empty one, and its settings keep their
        // defaults.
        const QJsonObject values = it.value().toObject();
        for (auto value = values.constBegin(); value != values.constEnd(); ++value)
            section->setValue(value.key(), Utils::JsonToVariant(value.value()));
    }
}

SettingsSection* SettingsComponent::sectionToLoad(const QString& sectionID, bool storage)
{
    if (SettingsSection* section = findSection(sectionID))
        return section;
    // An unknown section in the configuration file is logged and dropped, so it is gone from the
    // file after the next save.
    if (!storage) {
        qCritical() << "Trying to load section:" << sectionID << "from config file, but we don't want that.";
        return nullptr;
    }
    // The page's own sections exist only in the storage file; loading it brings them back.
    return addPageSection(sectionID);
}

// Adds an empty section for each platform, without a place in the order, hidden from the section
// lists and kept in the storage file. The id must not be in use: the insert would push an existing
// section out of the map without deleting it.
SettingsSection* SettingsComponent::addPageSection(const QString& sectionID)
{
    auto* section = new SettingsSection(sectionID, 63, -1, this);
    section->setByteCounter(&m_storedBytes);
    section->setHidden(true);
    section->setStorage(true);
    m_sections.insert(sectionID, section);
    return section;
}

void SettingsComponent::migrate(LoadAction action)
{
    // The steps write through the sections, so listeners hear of them, and save nothing: the file keeps
    // its version until it is next written.
    auto rewrite = [this](const QString& sectionID, const QString& key, const QVariant& from, const QString& to) {
        // Replaces a value only when it is still the given old one, so another choice by the user
        // survives the migration.
        SettingsSection* section = findSection(sectionID);
        if (section && section->value(key) == from)
            section->setValue(key, to);
    };
    switch (action) {
    case LoadAction::LoadFrom4To6:
        // These two are set whatever they were before, unlike the steps that go through rewrite.
        if (SettingsSection* main = findSection(QStringLiteral("main"))) {
            main->setValue(QStringLiteral("webMode"), QStringLiteral("desktop"));
            main->setValue(QStringLiteral("layout"), QStringLiteral("desktop"));
        }
        rewrite(QStringLiteral("video"), QStringLiteral("hardwareDecoding"), QStringLiteral("disabled"),
            QStringLiteral("copy"));
        break;
    case LoadAction::LoadFrom5To6:
        rewrite(QStringLiteral("video"), QStringLiteral("hardwareDecoding"), QStringLiteral("enabled"),
            QStringLiteral("copy"));
        break;
    case LoadAction::LoadFrom6To7:
        rewrite(QStringLiteral("main"), QStringLiteral("autodetectCertBundle"), QStringLiteral("false"),
            QStringLiteral("true"));
        break;
    // Listed by name and without a default branch, so the compiler can warn when a new action has
    // no step here.
    case LoadAction::Load:
    case LoadAction::SetAside:
        break;
    }
}

// Gathers the sections of one file as they are in memory. The version written is the schema's, so
// a migrated file carries the new version from its next save on.
QJsonObject SettingsComponent::sectionsObject(bool storage) const
{
    QJsonObject sections;
    for (const SettingsSection* section : m_sections) {
        if (section->isStorage() == storage)
            sections.insert(section->sectionID(), QJsonObject::fromVariantMap(section->allValues()));
    }
    QJsonObject object;
    object.insert(QStringLiteral("sections"), sections);
    object.insert(QStringLiteral("version"), double(m_settingsVersion));
    return object;
}

// Writes the configuration file now or, during a hold, marks it as due for releaseSaves.
void SettingsComponent::saveSettings()
{
    if (m_savesHeld > 0) {
        m_settingsSaveDue = true;
        return;
    }
    m_settingsSaveDue = false;
    // Still empty when setupVersion has not run, as in a store destroyed before it was
    // initialized. Writing then would replace the user's file with bare defaults.
    if (m_oldestPreviousVersion.isEmpty()) {
        qCritical() << "Not writing settings: uninitialized.\n";
        return;
    }
    // The new stamp is taken only after a successful write, so load can tell this program's own
    // write from someone else's edit.
    if (writeJsonFile(configurationFilePath(), sectionsObject(false), true))
        m_settingsStamp = stampOf(configurationFilePath());
}

// Works like saveSettings, but writes compact JSON and does not depend on the recorded version.
void SettingsComponent::saveStorage()
{
    if (m_savesHeld > 0) {
        m_storageSaveDue = true;
        return;
    }
    m_storageSaveDue = false;
    if (writeJsonFile(storageFilePath(), sectionsObject(true), false))
        m_storageStamp = stampOf(storageFilePath());
}

// Identifies a file's state without reading it. Device and inode change when the file is replaced
// by another, size and time when it is edited in place. A missing file gives the default stamp.
SettingsComponent::FileStamp SettingsComponent::stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    // Joins seconds and nanoseconds into one number: 2 s and 5 ns give 2000000005. The cast comes
    // first so that the product is computed in 64 bits.
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// Marks the whole file the section belongs to, since a save rewrites that file with each of its
// sections.
void SettingsComponent::saveSection(const SettingsSection* section) { scheduleSave(section->isStorage()); }

bool SettingsComponent::writeJsonFile(const QString& path, const QJsonObject& object, bool indented)
{
    const QByteArray data = QJsonDocument(object).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    // The files hold the web client's tokens: the user's alone, whatever the old file allowed.
    if (!Utils::safelyWriteFile(path, data, true)) {
        qCritical() << "Could not write" << path;
        return false;
    }
    return true;
}

// ---- Reading and writing ------------------------------------------------------------------------

QVariant SettingsComponent::value(const QString& sectionID, const QString& key) const
{
    // An unknown section is logged and gives an invalid variant, which callers here turn into an
    // empty string or false.
    const SettingsSection* section = findSection(sectionID);
    if (!section) {
        qCritical() << "Section" << sectionID << "is unknown";
        return QVariant();
    }
    return section->value(key);
}

// Drops the result. The host commands call writeValue instead, because they report a change only
// when it was accepted.
void SettingsComponent::setValue(const QString& sectionID, const QString& key, const QVariant& value)
{
    writeValue(sectionID, key, value);
}

// The checked way to write one value: find the section, ask writeRefusal, set, then schedule a
// save if something changed. Returns false when the write was refused, and true also when the
// value was already the same.
bool SettingsComponent::writeValue(const QString& sectionID, const QString& key, const QVariant& value)
{
    SettingsSection* section = findSection(sectionID);
    if (!section) {
        qCritical() << "Section" << shown(sectionID) << "is unknown";
        return false;
    }
    const QString refusal = writeRefusal(section, key, value);
    if (!refusal.isEmpty()) {
        refuse(sectionID, key, refusal);
        return false;
    }
    // The old value is copied before the write, and the setting is looked up again afterwards
    // because the key may be new. Without a setting on either side the write counts as a change.
    const SettingsValue* before = section->setting(key);
    const QVariant old = before ? before->value() : QVariant();
    if (!section->setValue(key, value))
        return false;
    // A write that changes nothing leaves the file as it is (it holds every value already).
    const SettingsValue* after = section->setting(key);
    if (!before || !after || old != after->value())
        saveSection(section);
    return true;
}

// Gives the reason a single write is refused, or an empty string. For a file-only setting
// SettingsRule alone answers, before any size is worked out.
QString SettingsComponent::writeRefusal(const SettingsSection* section, const QString& key, const QVariant& value) const
{
    const SettingsValue* setting = section->setting(key);
    if (setting && setting->isFileOnly())
        return SettingsRule::refusal(setting, value);
    const qint64 after = SettingsRule::fileBytes(key, value);
    const QString refusal = valueRefusal(setting, key, value, after);
    if (!refusal.isEmpty())
        return refusal;

    // What the key takes up now, or 0 when it is new or has no valid value.
    const qint64 before = setting && setting->value().isValid() ? SettingsRule::fileBytes(key, setting->value()) : 0;
    // Only a growing write is held against the total, so a store that is already over the limit
    // can still be cut down. Replacing 100 bytes by 300 checks the stored total plus 200.
    if (after > before && m_storedBytes - before + after > SettingsRule::MaximumTotalBytes)
        return tooLargeReason();
    return QString();
}

// Adjusts the page's map in place so that it can be handed to the section as a whole. Single bad
// values are logged and put right; false means the whole map would take too much room, and the
// section is then left alone.
bool SettingsComponent::fitSectionValues(const SettingsSection* section, QVariantMap& values) const
{
    // The loop has no step of its own because erase already returns the next entry.
    for (auto it = values.begin(); it != values.end();) {
        const SettingsValue* setting = section->setting(it.key());
        // The page hands back whole sections: what is stored as it stands changes nothing.
        const QString refusal
            = setting && setting->value() == it.value() ? QString() : valueRefusal(setting, it.key(), it.value());
        if (refusal.isEmpty()) {
            ++it;
            continue;
        }
        refuse(section->sectionID(), it.key(), refusal);
        // A refused value is replaced by the stored one and not removed, since a key missing from
        // the map would be reset. For a key the section does not hold there is nothing to keep, so
        // that entry goes.
        if (setting) {
            it.value() = setting->value();
            ++it;
        } else {
            it = values.erase(it);
        }
    }
    // Left out of the map, they would be reset.
    for (const QString& key : fileOnlyKeys(section)) {
        if (!values.contains(key))
            values.insert(key, section->value(key));
    }

    // Adds up what the section will take afterwards: the section itself, the values in the map
    // and, below, the defaults that come back for declared settings the map leaves out.
    qint64 after = SettingsRule::sectionBytes(section->sectionID());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        after += SettingsRule::fileBytes(it.key(), it.value());
    for (const QString& key : section->keys()) {
        const SettingsValue* setting = section->setting(key);
        if (!values.contains(key) && setting->hasDescription() && setting->defaultValue().isValid())
            after += SettingsRule::fileBytes(key, setting->defaultValue());
    }
    const qint64 before = section->bytes();
    // The same rule as for a single write, with the section's present bytes swapped for the new
    // ones: at 10000 stored, a section growing from 500 to 700 is checked as 10200.
    if (after > before && m_storedBytes - before + after > SettingsRule::MaximumTotalBytes) {
        qWarning() << "Refused to change" << shown(section->sectionID()) << qUtf8Printable("- " + tooLargeReason());
        return false;
    }
    return true;
}

// Puts the section back to its defaults except for the file-only values, which the page must not
// change by a reset either. The save is scheduled even when nothing differed.
void SettingsComponent::resetSection(SettingsSection* section)
{
    section->resetValuesExcept(fileOnlyKeys(section));
    saveSection(section);
}

// Schedules no save: this replaces the choices offered for a setting, not its value.
void SettingsComponent::updatePossibleValues(const QString& sectionID, const QString& key, const QVariantList& list)
{
    SettingsSection* section = findSection(sectionID);
    if (!section) {
        qCritical() << "Section" << sectionID << "is unknown";
        return;
    }
    section->updatePossibleValues(key, list);
    qDebug() << "Updated possible values for:" << key << "to" << list;
}

void SettingsComponent::setValues(const QVariantMap& options)
{
    // The type of "value" decides what "key" means. With a map, null or nothing, it names a
    // section to replace or reset; with a string, it names one value in the "webclient" section.
    // Other types are logged and ignored.
    const QString key = options.value(QStringLiteral("key")).toString();
    const QVariant value = options.value(QStringLiteral("value"));

    if (isMap(value) || isNullOrMissing(value)) {
        SettingsSection* section = findSection(key);
        // A section of the page's own, kept in the storage file.
        if (!section) {
            QString refusal = SettingsRule::nameRefusal(key);
            // Even an empty section takes room in the file, so adding one is checked against the
            // total before it is created.
            if (refusal.isEmpty() && m_storedBytes + SettingsRule::sectionBytes(key) > SettingsRule::MaximumTotalBytes)
                refusal = tooLargeReason();
            if (!refusal.isEmpty()) {
                qWarning() << "Refused to add the section" << shown(key) << qUtf8Printable("- " + refusal);
                return;
            }
            section = addPageSection(key);
        }
        if (isNullOrMissing(value)) {
            resetSection(section);
            return;
        }
        // A copy, because fitSectionValues edits it before the section takes it over.
        QVariantMap values = value.toMap();
        if (!fitSectionValues(section, values))
            return;
        section->setValues(values);
        saveSection(section);
    } else if (value.userType() == QMetaType::QString) {
        // Goes through setValue, so a single string meets the same refusals as any other write.
        setValue(QStringLiteral("webclient"), key, value);
    } else {
        qWarning() << "the values sent was not a map, string or empty value. it will be ignored";
    }
}

QVariant SettingsComponent::orderedSections() const
{
    // Follows the map and does not sort by the sections' order, unlike settingDescriptions.
    QJsonArray list;
    for (const SettingsSection* section : m_sections) {
        if (!section->isHidden())
            list.append(QJsonObject::fromVariantMap(section->sectionOrder()));
    }
    return Utils::JsonToVariant(list);
}

// Looks the name up in three steps: empty gives each section's values under its id, a known
// section gives its own values, and anything else is read as a key of "webclient". A section
// therefore hides a "webclient" key of the same name.
QVariant SettingsComponent::allValues(const QString& section) const
{
    if (section.isEmpty()) {
        QVariantMap all;
        for (const SettingsSection* each : m_sections)
            all.insert(each->sectionID(), each->allValues());
        return all;
    }
    if (const SettingsSection* found = findSection(section))
        return found->allValues();
    if (const SettingsSection* webclient = findSection(QStringLiteral("webclient")))
        return webclient->value(section);
    return QVariant();
}

QVariant SettingsComponent::allValues() const { return allValues(QString()); }

void SettingsComponent::removeValue(const QString& sectionOrKey)
{
    // Resolves the name as allValues does: a section of that name is reset as a whole, otherwise a
    // single key of "webclient" is.
    if (SettingsSection* section = findSection(sectionOrKey)) {
        resetSection(section);
        return;
    }
    if (SettingsSection* webclient = findSection(QStringLiteral("webclient"))) {
        webclient->resetValue(sectionOrKey);
        scheduleSave(true);
    } else {
        scheduleSave(false);
    }
}

void SettingsComponent::resetToDefaultAll()
{
    // qAsConst keeps the loop from detaching the map. File-only values survive here too, since
    // resetSection spares them.
    for (SettingsSection* section : qAsConst(m_sections))
        resetSection(section);
}

void SettingsComponent::resetToDefault(const QString& sectionID)
{
    if (SettingsSection* section = findSection(sectionID))
        resetSection(section);
}

QVariantList SettingsComponent::settingDescriptions() const
{
    QList<const SettingsSection*> visible;
    for (const SettingsSection* section : m_sections) {
        if (!section->isHidden())
            visible.append(section);
    }
    // Sections with an equal order keep their place from the map. One whose schema entry gives no
    // order has -1 and so comes before those with 0 or more.
    std::stable_sort(visible.begin(), visible.end(),
        [](const SettingsSection* a, const SettingsSection* b) { return a->order() < b->order(); });

    QJsonArray list;
    for (const SettingsSection* section : visible)
        list.append(QJsonObject::fromVariantMap(section->descriptions()));
    return Utils::JsonToVariant(list).toList();
}

// ---- Host commands ------------------------------------------------------------------------------

void SettingsComponent::cycleSettingCommand(const QString& args)
{
    // Accepts exactly one dot. A key that contains a dot itself, as in audio.passthrough.ac3,
    // gives three parts and is rejected; setSettingCommand splits at the first dot and can reach
    // it.
    const QStringList parts = args.split(QLatin1Char('.'));
    if (parts.size() != 2) {
        qCritical() << "Setting must be in the form section.name but got:" << args;
        return;
    }
    const QString& sectionID = parts.at(0);
    const QString& key = parts.at(1);
    SettingsSection* section = findSection(sectionID);
    if (!section) {
        qCritical() << "Section" << sectionID << "is unknown";
        return;
    }

    const QVariantList choices = section->possibleValues(key);
    // Without a list of choices only an on/off setting can be cycled. Its default tells the type,
    // not the current value, which may be stored in another form.
    if (choices.isEmpty()) {
        if (section->defaultValue(key).userType() != QMetaType::Bool) {
            qCritical() << "Setting" << args << "is unknown or is not cycleable.";
            return;
        }
        const bool state = !section->value(key).toBool();
        if (!writeValue(sectionID, key, state))
            return;
        const QString text = state ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
        qDebug() << "Setting" << args << "to " << text.toUtf8().constData();
        emit SystemComponent::Get().settingsMessage(key, text);
        return;
    }

    const QVariant current = section->value(key);
    // Stays 0 when the current value is not among the choices, so cycling then starts with the
    // first one.
    int next = 0;
    for (int i = 0; i < choices.size(); ++i) {
        if (choices.at(i).toMap().value(QStringLiteral("value")) == current) {
            // Wraps at the end: with three choices, index 2 leads to 3 % 3 = 0. The list is not
            // empty here, so the division is defined.
            next = (i + 1) % choices.size();
            break;
        }
    }
    const QVariantMap choice = choices.at(next).toMap();
    qDebug() << "Setting" << args << "to" << choice.value(QStringLiteral("value"));
    // A refused write ends here, so no message announces a change that did not happen.
    if (!writeValue(sectionID, key, choice.value(QStringLiteral("value"))))
        return;
    emit SystemComponent::Get().settingsMessage(key, choice.value(QStringLiteral("title")).toString());
}

void SettingsComponent::setSettingCommand(const QString& args)
{
    // Only the first blank separates name and value; later ones belong to the value, as in a
    // quoted string with spaces.
    const int blank = args.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        qCritical() << "No value provided to settings set command.";
        return;
    }
    const QString name = args.left(blank);
    const QString valueText = args.mid(blank + 1);

    // The first dot ends the section's name, so "audio.passthrough.ac3" means the key
    // "passthrough.ac3" in "audio". A dot at the very end leaves no key and is rejected.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) {
        qCritical() << "Setting must be in the form section.name but got:" << name;
        return;
    }
    const QString sectionID = name.left(dot);
    const QString key = name.mid(dot + 1);
    if (!findSection(sectionID)) {
        qCritical() << "Section" << sectionID << "is unknown";
        return;
    }

    // The value is wrapped in an object so that a bare number, true or quoted string can be parsed
    // as part of a whole document: true becomes {"value": true}. Text that is not valid JSON, such
    // as an unquoted word, gives an empty document without a "value".
    const QByteArray wrapped = "{\"value\": " + valueText.toUtf8() + "}";
    const QJsonDocument document = QJsonDocument::fromJson(wrapped);
    const QVariant value = Utils::JsonToVariant(document.object().value(QStringLiteral("value")));

    std::printf("val: '%s'\n", valueText.toUtf8().constData());
    // Flushed at once, since standard output is buffered when it goes to a pipe or a file.
    std::fflush(stdout);

    if (!value.isValid()) {
        qCritical() << "Invalid settings value:" << valueText << "(if it's a string, make sure to quote it)";
        return;
    }

    qDebug() << "Setting" << name << "to" << value;
    if (!writeValue(sectionID, key, value))
        return;
    emit SystemComponent::Get().settingsMessage(key, value.toString());
}

// ---- Start-up values ----------------------------------------------------------------------------

void SettingsComponent::setCommandLineValues(const QStringList& names)
{
    qDebug() << "Command line values:" << names;

    const QString main = QStringLiteral("main");
    // The names are applied in turn, so the last of two opposites wins: "fullscreen" followed by
    // "windowed" ends up windowed. Unknown names are ignored. The values go through setValue, so
    // they are saved and still hold at the next start.
    for (const QString& name : names) {
        if (name == QLatin1String("fullscreen"))
            setValue(main, QStringLiteral("fullscreen"), true);
        else if (name == QLatin1String("windowed"))
            setValue(main, QStringLiteral("fullscreen"), false);
        else if (name == QLatin1String("desktop"))
            setValue(main, QStringLiteral("layout"), QStringLiteral("desktop"));
        else if (name == QLatin1String("tv"))
            setValue(main, QStringLiteral("layout"), QStringLiteral("tv"));
        else if (name == QLatin1String("force-external-webclient"))
            setValue(main, QStringLiteral("forceExternalWebclient"), true);
    }
}

// The setting holds either a URL, returned unchanged, or the word "bundled", which is replaced by
// the address of the page shipped with the extension.
QString SettingsComponent::getWebClientUrl(bool desktop) const
{
    Q_UNUSED(desktop)
    QString url = value(QStringLiteral("path"), QStringLiteral("startupurl_desktop")).toString();
    if (url == QLatin1String("bundled"))
        url = bundledWebClientUrl();
    qDebug() << "Using web-client URL: " << url;
    return url;
}

// The file name is appended directly, so the extension path has to end with a slash.
QString SettingsComponent::bundledWebClientUrl()
{
    // The extension path is absolute, so the URL carries four slashes.
    return QStringLiteral("file:///") + Paths::webExtensionPath(QStringLiteral("extension"))
        + QStringLiteral("find-webclient.html");
}

// Treats the word "bundled" as getWebClientUrl does, but gives a plain path and not a URL.
QString SettingsComponent::getExtensionPath() const
{
    const QString path = value(QStringLiteral("path"), QStringLiteral("startupurl_extension")).toString();
    if (path == QLatin1String("bundled"))
        return Paths::webExtensionPath(QStringLiteral("extension"));
    return path;
}

QString SettingsComponent::getClientName() const
{
    // The device-name setting exists only on some platforms; elsewhere the server sees the computer's
    // name rather than no name at all.
    const SettingsSection* system = findSection(QStringLiteral("system"));
    // Tested before the value is read, so a platform without the setting does not depend on what
    // an unknown section or key would give.
    if (!system || !system->hasValue(QStringLiteral("systemname")))
        return Utils::ComputerName();

    const QString name = value(QStringLiteral("system"), QStringLiteral("systemname")).toString();
    // The program's own name says nothing about the device, so it counts as no choice and the
    // computer's name is used.
    if (name == QLatin1String("OrvelleMediaPlayer"))
        return Utils::ComputerName();
    return name;
}

// A missing value reads as false, so certificate errors are ignored only when the setting says so.
bool SettingsComponent::ignoreSSLErrors() const
{
    return value(QStringLiteral("main"), QStringLiteral("ignoreSSLErrors")).toBool();
}

// The migration from version 6 stores the text "true" here and not a boolean; toBool reads both as
// true.
bool SettingsComponent::autodetectCertBundle() const
{
    return value(QStringLiteral("main"), QStringLiteral("autodetectCertBundle")).toBool();
}
