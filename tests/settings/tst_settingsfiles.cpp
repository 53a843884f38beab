/*
 * Checks how the settings store reads, migrates, sets aside and saves its configuration file and
 * its storage file, over first starts, later starts, reloads and sudden kills. A typical test
 * makes a fresh home, writes file content by hand, starts or reloads the store, and compares both
 * memory and disk. Changes made through the store reach the disk later, by a timer, so tests
 * either flush them or wait in a QTRY macro that runs the event loop. Two tests go beyond this
 * process: one runs the real program, the other starts this executable again as a child that saves
 * until it is killed, which is why main() is written by hand.
 */
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "settingstesthelpers.h"
#include "shared/version.h"
#include "programrunner.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>

using namespace SettingsTest;

namespace {
// Set for the child of the crash test.
const char* const g_saveLoopVariable = "ORVELLE_SETTINGS_SAVE_LOOP";

// The same object serves all tests in this process. A new "start" is another componentInitialize()
// on it, so values in memory can outlive the files unless a test sets up its home again.
SettingsComponent& store() { return SettingsComponent::Get(); }

// Returns the permission bits of a path, or -1 when it cannot be examined, which equals none of
// the expected modes.
int fileMode(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask removes the file type, so a regular file and a directory compare with plain modes
    // such as 0600 and 0700.
    return int(info.st_mode & 0777);
}

// Joins the text without checking it, so the sections can be any bytes. For example config(7,
// "{}") gives {"sections": {}, "version": 7}.
QByteArray config(int version, const QByteArray& sections)
{
    return "{\"sections\": " + sections + ", \"version\": " + QByteArray::number(version) + "}";
}

// The geometry "g" differs from the default, which is empty. A test that reads "g" therefore knows
// that the file was loaded and not replaced by defaults.
const QByteArray g_goodStorage = R"({"sections":{"state":{"geometry":"g"}},"version":7})";

// Saves in a loop until it is killed, in the home the parent test hands down.
int saveLoop(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setApplicationNames();
    // The exit code 1 appears only when the store cannot start; after that the loop has no end and
    // the process has to be killed.
    if (!store().componentInitialize())
        return 1;

    // Makes the storage file several kilobytes long. With the number appended below, its content
    // also differs from one round to the next.
    const QString blob(4096, QLatin1Char('x'));
    for (int i = 0;; ++i) {
        // Both this and the cache value change with i, so the configuration file has something new
        // to save in each round as well as the storage file.
        store().setValue("main", "alwaysOnTop", i % 2 == 0);
        store().setValue("video", "cache", QVariantList { 10.0, 75.0, 150.0, 500.0 }.at(i % 4));
        store().setValues({ { "key", "webclient" },
            { "value", QVariantMap { { "counter", double(i) }, { "blob", blob + QString::number(i) } } } });
        // What the save timer does, without an event loop to run it.
        store().flushSaves();
        // Printed after the flush, so "saved 20" means that the saves of rounds 0 to 20 are done.
        if (i % 10 == 0) {
            std::printf("saved %d\n", i);
            // Standard output is a pipe here and therefore buffered in blocks. Without the flush
            // the parent would wait for lines that are still in the child.
            std::fflush(stdout);
        }
    }
}
}

// The order of the slots matters for the first one, and QtTest keeps the order of declaration.
// There is no init() slot: a test prepares its own home, since many need particular files in place
// before the start.
class TestSettingsFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setApplicationNames(); }

    void noConfigurationBeforeVersionMarker();
    void firstRun();
    void markerIsLegacyForExistingAccount();
    void setAside_data();
    void setAside();
    void brokenCopyIsNeverLostWithoutReplacement();
    void version6Migrates_data();
    void version6Migrates();
    void olderSteps_data();
    void olderSteps();
    void storageOnlySections();
    void unwantedConfigurationContent();
    void reloadKeepsWhatFilesLack();
    void reloadRewritesMissingFileFromMemory();
    void reloadHoldsBackListenersSaves_data();
    void reloadHoldsBackListenersSaves();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();
    void largeSectionLoadsOneKeyAtATime();
    void programKeepsEditsAcrossReloadAndExit();
    void filesAreOwnerOnly();
    void failedWriteIsReported();
    void killedWhileSavingLeavesWholeFiles();
    void setAsideKeepsEarlierCopies();
    void writesAreSavedSoonAndOnce();
    void floodIsSavedAsItGoes();
    void reloadSavesWhatIsDueFirst();
    void startRemovesInterruptedSaves();
};

// Runs first: the marker has not been read by this process yet.
void TestSettingsFiles::noConfigurationBeforeVersionMarker()
{
    useFreshHome();
    // Loads the schema alone. The step that sets up the version is left out on purpose, which is
    // the state in which saveSettings() has to refuse.
    QVERIFY(store().loadDescription());
    QTest::ignoreMessage(QtCriticalMsg, "Not writing settings: uninitialized.\n");
    store().saveSettings();
    QVERIFY(!QFile::exists(confPath()));
    // The storage file has no such guard.
    store().saveStorage();
    QVERIFY(QFile::exists(storagePath()));
}

void TestSettingsFiles::firstRun()
{
    QVERIFY(startFresh());

    // Compact storage file with the one storage section of the schema.
    QCOMPARE(readBytes(storagePath()), QByteArray(R"({"sections":{"state":{"geometry":""}},"version":7})"));

    // The configuration file is indented by four blanks, while the storage file is written without
    // any.
    const QByteArray confBytes = readBytes(confPath());
    QVERIFY(confBytes.startsWith("{\n    \"sections\": {\n"));
    const QJsonObject conf = readObject(confPath());
    QCOMPARE(conf.value("version").toDouble(), 7.0);
    const QJsonObject sections = conf.value("sections").toObject();
    // keys() comes sorted. "state" is missing because it is a storage section and was found in the
    // other file above.
    QCOMPARE(sections.keys(),
        (QStringList { "appleremote", "audio", "cec", "main", "other", "path", "subtitles", "system", "video" }));
    // Every value, hidden ones and those of other platforms included, with its default.
    QCOMPARE(sections.value("main").toObject().value("useOpenGL"), QJsonValue(false));
    QCOMPARE(sections.value("audio").toObject().value("passthrough.truehd"), QJsonValue(false));
    QCOMPARE(sections.value("audio").toObject().value("channels"), QJsonValue("auto"));
    QCOMPARE(sections.value("video").toObject().value("cache"), QJsonValue(75));
    // The count must equal the number of keys the section knows, so a value left out of the file
    // would show up here.
    QCOMPARE(sections.value("main").toObject().size(), store().findSection("main")->keys().size());

    // Nothing existed, so nothing was set aside.
    QVERIFY(!QFile::exists(confPath() + ".broken"));
    QVERIFY(!QFile::exists(storagePath() + ".broken"));

    // An account with no earlier files records the running version as its oldest.
    QCOMPARE(QSettings().value("oldestPreviousVersion").toString(), Version::GetVersionString());
}

// Files that are there before the marker was written mean that the account is older than the
// marker, and it is recorded as "legacy".
void TestSettingsFiles::markerIsLegacyForExistingAccount()
{
    useFreshHome();
    QVERIFY(startWith(config(7, "{}"), g_goodStorage));
    QCOMPARE(QSettings().value("oldestPreviousVersion").toString(), QStringLiteral("legacy"));

    // Written once: a later start in the same account keeps it.
    QFile::remove(confPath());
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    // The configuration file is gone now, as in a new account, but the marker that exists decides.
    QVERIFY(store().componentInitialize());
    QCOMPARE(QSettings().value("oldestPreviousVersion").toString(), QStringLiteral("legacy"));
}

void TestSettingsFiles::setAside_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QStringList>("messages"); // regular expressions, in order

    // The paths are known once the case has its home.
    const QString broken = "%CONF%.broken\"";
    // "fullscreen" is not at its default here, so setAside() can tell whether anything was taken
    // over from the refused file.
    const QByteArray sections = R"({"main": {"fullscreen": true}})";
    // The schema expects 7, and 6 is the one older version that is migrated. Both an older and a
    // newer number lead to the file being moved away.
    QTest::newRow("version 5") << config(
        5, sections) << QStringList { "^Config version is 5 but 7 expected. Moving old config to " + broken + "$" };
    QTest::newRow("version 4") << config(
        4, sections) << QStringList { "^Config version is 4 but 7 expected. Moving old config to " + broken + "$" };
    QTest::newRow("version 8") << config(
        8, sections) << QStringList { "^Config version is 8 but 7 expected. Moving old config to " + broken + "$" };
    // A missing version counts as an unreadable file, not as a wrong version, so the message is
    // the general one.
    QTest::newRow("no version") << QByteArray("{\"sections\": " + sections + "}")
                                << QStringList { "^Could not read config file.$" };
    // 6.5 must not be cut down to 6 and then migrated.
    QTest::newRow("fractional version") << QByteArray("{\"sections\": " + sections + ", \"version\": 6.5}")
                                        << QStringList { "^Could not read config file.$" };
    // Valid JSON, but the top level has to be an object.
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringList { "^Could not read config file.$" };
    // Text that cannot be parsed gives two messages: the reason with the path, and then the
    // general one.
    QTest::newRow("garbage") << QByteArray("{\"sections\": {\"main\": ")
                             << QStringList { "^Could not open %CONF%\" due to \".+\"$",
                                    "^Could not read config file.$" };
}

void TestSettingsFiles::setAside()
{
    QFETCH(QByteArray, conf);
    QFETCH(QStringList, messages);

    useFreshHome();
    // An earlier copy already holds the name, so the test can follow it to the next one.
    writeBytes(confPath() + ".broken", "an older copy");
    // The loop works on a copy of the text because replace() changes it in place. The path is
    // escaped, since its dots would otherwise match any character in the pattern.
    for (QString message : messages)
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(message.replace("%CONF%", QRegularExpression::escape("\"" + confPath()))));
    QVERIFY(startWith(conf, g_goodStorage));

    // The file moved aside whole, the older copy one name further, and a file of defaults in its place.
    QCOMPARE(readBytes(confPath() + ".broken"), conf);
    QCOMPARE(readBytes(confPath() + ".broken.1"), QByteArray("an older copy"));
    // The refused file said true, so false shows that none of its values were used.
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
    const QJsonObject written = readObject(confPath());
    QCOMPARE(written.value("version").toDouble(), 7.0);
    QCOMPARE(written.value("sections").toObject().value("main").toObject().value("fullscreen"), QJsonValue(false));
    // The storage file was fine and is loaded.
    QCOMPARE(store().value("state", "geometry"), QVariant("g"));
}

// Neither file exists here, just the copies from an earlier run. With nothing to move aside, the
// start must leave those copies under their names.
void TestSettingsFiles::brokenCopyIsNeverLostWithoutReplacement()
{
    useFreshHome();
    writeBytes(confPath() + ".broken", "the only copy");
    writeBytes(storagePath() + ".broken", "the only storage copy");
    // Announced twice because both files are missing and each one logs the message.
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    QVERIFY(store().componentInitialize());
    QVERIFY(QFile::exists(confPath()));
    QCOMPARE(readBytes(confPath() + ".broken"), QByteArray("the only copy"));
    QCOMPARE(readBytes(storagePath() + ".broken"), QByteArray("the only storage copy"));
}

// The step turns false, whether stored as a boolean or as text, into the text "true". A stored
// true is left alone and stays a boolean, so the expected types differ between the rows.
void TestSettingsFiles::version6Migrates_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("boolean false") << QByteArray("false") << QVariant(QStringLiteral("true"));
    QTest::newRow("text false") << QByteArray("\"false\"") << QVariant(QStringLiteral("true"));
    QTest::newRow("boolean true") << QByteArray("true") << QVariant(true);
}

void TestSettingsFiles::version6Migrates()
{
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, expected);

    const QByteArray conf = config(
        6, R"({"main": {"alwaysOnTop": true, "autodetectCertBundle": )" + stored + R"(}, "video": {"cache": 150}})");
    // Has to exist before the start, since the migration sends its signal while the file is being
    // loaded.
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    useFreshHome();
    QVERIFY(startWith(conf, g_goodStorage));

    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(true));
    QCOMPARE(store().value("video", "cache"), QVariant(150.0));
    const QVariant migrated = store().value("main", "autodetectCertBundle");
    // The type comes first because the text "true" and the boolean may compare as equal.
    QCOMPARE(migrated.userType(), expected.userType());
    QCOMPARE(migrated, expected);
    // Both forms are understood as true by the reader of the setting.
    QVERIFY(store().autodetectCertBundle());

    // The step writes through the section, so the page hears of it.
    bool reported = false;
    // Loading sends other updates too, so the list is searched for the migrated value instead of
    // being counted.
    for (const QList<QVariant>& update : pageUpdates) {
        const QVariant value = update.at(1).toMap().value("autodetectCertBundle");
        if (update.at(0) == "main" && value.userType() == QMetaType::QString && value == "true")
            reported = true;
    }
    // Must hold in both directions: a text result was reported, and an untouched boolean was not
    // reported as text.
    QCOMPARE(reported, expected.userType() == QMetaType::QString);

    // Nothing saved yet: the file still says 6. The next write brings it to 7.
    QCOMPARE(readBytes(confPath()), conf);
    // Any ordinary write will do; the whole file is then written with the new version and the
    // migrated value.
    store().setValue("main", "alwaysOnTop", false);
    QCOMPARE(savedObject(confPath()).value("version").toDouble(), 7.0);
    QCOMPARE(readObject(confPath()).value("sections").toObject().value("main").toObject().value("autodetectCertBundle"),
        QJsonValue::fromVariant(expected));
}

// The built-in schema never selects these steps; a schema of version 6 does.
void TestSettingsFiles::olderSteps_data()
{
    // "stored" is the hardwareDecoding text in the file and "decoding" the one expected after
    // loading. "webMode" is the expected value of both webMode and layout, which the file sets to
    // "tv".
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("decoding");
    QTest::addColumn<QString>("webMode");

    // The step for version 4 changes "disabled" to "copy" and takes both modes from "tv" back to
    // "desktop".
    QTest::newRow("4: disabled") << 4 << "disabled"
                                 << "copy"
                                 << "desktop";
    // "enabled" stays, which also shows that a version 4 file does not go on through the step for
    // version 5.
    QTest::newRow("4: enabled") << 4 << "enabled"
                                << "enabled"
                                << "desktop";
    // The step for version 5 treats the values the other way round: "enabled" becomes "copy" and
    // "disabled" stays. It leaves the modes at "tv".
    QTest::newRow("5: enabled") << 5 << "enabled"
                                << "copy"
                                << "tv";
    QTest::newRow("5: disabled") << 5 << "disabled"
                                 << "disabled"
                                 << "tv";
    // The file has the version of the test's schema, so no step runs.
    QTest::newRow("6: as it is") << 6 << "enabled"
                                 << "enabled"
                                 << "tv";
}

void TestSettingsFiles::olderSteps()
{
    QFETCH(int, version);
    QFETCH(QString, stored);
    QFETCH(QString, decoding);
    QFETCH(QString, webMode);

    useFreshHome();
    const QString schema = TestEnvironment::home() + "/schema.json";
    // "__meta__" carries the version that files are measured against, here 6 instead of the
    // built-in 7. The rest declares just the keys that the steps touch.
    writeBytes(schema, R"([{"section": "__meta__", "version": 6},
        {"section": "main", "values": [{"value": "webMode", "default": "desktop"}, {"value": "layout", "default": "desktop"}]},
        {"section": "video", "values": [{"value": "hardwareDecoding", "default": "copy"}]}])");
    // Replaces the schema in the shared store, so the start is done in single steps from here on
    // to keep this one in place.
    QVERIFY(store().loadDescriptionFrom(schema));
    store().setupVersion();
    writeBytes(confPath(),
        config(version,
            R"({"main": {"webMode": "tv", "layout": "tv"}, "video": {"hardwareDecoding": ")" + stored.toUtf8()
                + R"("}})"));
    store().loadConf(confPath(), false);

    QCOMPARE(store().value("video", "hardwareDecoding"), QVariant(decoding));
    QCOMPARE(store().value("main", "webMode"), QVariant(webMode));
    QCOMPARE(store().value("main", "layout"), QVariant(webMode));
    // Loading migrates the values in memory and leaves the file as it is, including its version.
    QCOMPARE(readObject(confPath()).value("version").toDouble(), double(version));

    // Puts the built-in schema back. The store is shared, and the tests that follow rely on all
    // its sections.
    QVERIFY(store().loadDescription());
}

void TestSettingsFiles::storageOnlySections()
{
    useFreshHome();
    QVERIFY(startWith(config(7, "{}"),
        R"({"sections":{"state":{"geometry":"g"},"webclient":{"token":"abc","count":2}},"version":7})"));
    // The schema does not declare this section. It comes into being because the storage file has
    // it, and becomes hidden storage just as when the page creates it.
    const SettingsSection* webclient = store().findSection("webclient");
    QVERIFY(webclient);
    QVERIFY(webclient->isHidden());
    QVERIFY(webclient->isStorage());
    QCOMPARE(webclient->value("token"), QVariant("abc"));
    // The file has a plain 2, and the store holds it as a double.
    QCOMPARE(webclient->value("count").userType(), int(QMetaType::Double));
    // Keys found in a file have values but no description, so the list of settings is empty.
    QVERIFY(webclient->descriptions().value("settings").toList().isEmpty());

    const QJsonObject rectangle { { "x", 1 }, { "y", 2 }, { "width", 300 }, { "height", 200 } };
    store().setValue("state", "geometry", rectangle.toVariantMap());
    // Changing "state" writes the whole storage file again, so the check includes "webclient",
    // which nobody touched.
    const QJsonObject sections = savedObject(storagePath()).value("sections").toObject();
    QCOMPARE(sections.value("webclient").toObject().value("token"), QJsonValue("abc"));
    QCOMPARE(sections.value("state").toObject().value("geometry"), QJsonValue(rectangle));
    // Storage sections never reach the configuration file.
    QVERIFY(!readObject(confPath()).value("sections").toObject().contains("webclient"));
    QVERIFY(!readObject(confPath()).value("sections").toObject().contains("state"));
}

void TestSettingsFiles::unwantedConfigurationContent()
{
    QTest::ignoreMessage(
        QtCriticalMsg, "Trying to load section: \"webclient\" from config file, but we don't want that.");
    useFreshHome();
    // The first line is a comment, which strict JSON does not allow. The file must still load,
    // because users edit it by hand.
    QVERIFY(startWith("// written by hand\n"
            + config(
                7, R"({"webclient": {"token": "abc"}, "main": {"index": 5, "extraKey": "x", "fullscreen": true}})"),
        g_goodStorage));
    // The section is skipped as a whole, and the rest of the file is still used.
    QVERIFY(!store().findSection("webclient"));
    // Two undeclared keys are treated differently: "index" is dropped on loading, while "extraKey"
    // is kept in memory and written back.
    QVERIFY(!store().findSection("main")->hasValue("index"));
    QCOMPARE(store().value("main", "fullscreen"), QVariant(true));
    QCOMPARE(store().value("main", "extraKey"), QVariant("x"));

    // An undeclared key stays with its section in the file.
    store().setValue("main", "alwaysOnTop", true);
    const QJsonObject main = savedObject(confPath()).value("sections").toObject().value("main").toObject();
    QCOMPARE(main.value("extraKey"), QJsonValue("x"));
    QVERIFY(!main.contains("index"));
}

void TestSettingsFiles::reloadKeepsWhatFilesLack()
{
    useFreshHome();
    QVERIFY(startWith(config(7, R"({"main": {"fullscreen": true}})"), g_goodStorage));
    QCOMPARE(store().value("main", "fullscreen"), QVariant(true));
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));

    // Another writer changes the file; a reload picks it up, one key at a time.
    QProcess writer;
    // The text and the path are passed as arguments of the shell script, so their quotes need no
    // escaping. The "sh" after the script fills $0, which makes the text $1.
    writer.start("/bin/sh",
        { "-c", "printf '%s' \"$1\" > \"$2\"", "sh",
            QString::fromUtf8(config(7, R"({"main": {"alwaysOnTop": true, "disablemouse": false}})")), confPath() });
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitCode(), 0);

    // Attached before the reload so that it sees the signals the reload sends.
    QSignalSpy mainUpdates(store().findSection("main"), &SettingsSection::valuesUpdated);
    store().load();
    QCOMPARE(mainUpdates.count(), 1);
    // "disablemouse" is in the file too, but it already has that value in memory, so no signal is
    // sent for it.
    QCOMPARE(mainUpdates.at(0).at(0).toMap(), (QVariantMap { { "alwaysOnTop", true } }));
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(true));
    // The new file no longer mentions "fullscreen". The value in memory stays true instead of
    // falling back to the default.
    QCOMPARE(store().value("main", "fullscreen"), QVariant(true));
}

void TestSettingsFiles::reloadRewritesMissingFileFromMemory()
{
    useFreshHome();
    QVERIFY(startWith(config(7, R"({"main": {"fullscreen": true}})"), g_goodStorage));
    writeBytes(confPath() + ".broken", "the user's old copy");
    // Writing through the section goes around the component, so this change has no save waiting
    // that could create the file by itself.
    store().findSection("main")->setValue("alwaysOnTop", true); // in memory only

    QFile::remove(confPath());
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    // With the file missing, the reload writes a new one from memory, which still has both values,
    // and not from the defaults.
    store().load();

    const QJsonObject main = readObject(confPath()).value("sections").toObject().value("main").toObject();
    QCOMPARE(main.value("fullscreen"), QJsonValue(true));
    QCOMPARE(main.value("alwaysOnTop"), QJsonValue(true));
    // There was no file to move aside, so the older copy keeps its name and content.
    QCOMPARE(readBytes(confPath() + ".broken"), QByteArray("the user's old copy"));
}

void TestSettingsFiles::reloadHoldsBackListenersSaves_data()
{
    // The value that the edited file gives "fullscreen"; the start uses the opposite one.
    QTest::addColumn<bool>("fullscreen");
    // Entering full screen makes the window store its rectangle; leaving it makes it load it again.
    QTest::newRow("edited to full screen") << true;
    QTest::newRow("edited to windowed") << false;
}

// Listeners of section "main" write while a reload applies it, as the window does: it stores its
// rectangle in "state" and writes "fullscreen" back. Every edit of both files survives the reload.
void TestSettingsFiles::reloadHoldsBackListenersSaves()
{
    QFETCH(bool, fullscreen);
    useFreshHome();
    // Starting from the opposite value makes the edit a real change. With equal values the section
    // would send no signal and the listener would not run.
    QVERIFY(startWith(
        config(7, QByteArray(R"({"main": {"fullscreen": )") + (fullscreen ? "false" : "true") + "}}"), g_goodStorage));

    int listenerWrites = 0;
    QByteArray storageSeenByListener;
    const QMetaObject::Connection connection
        = connect(store().findSection("main"), &SettingsSection::valuesUpdated, this, [&](const QVariantMap& values) {
              if (!values.contains("fullscreen"))
                  return;
              // Updates of other keys have returned above. Writing back the value just received
              // below does not bring the listener here again, as the count of 1 shows.
              ++listenerWrites;
              store().setValue(
                  "state", "geometry", QVariantMap { { "x", 10 }, { "y", 20 }, { "width", 640 }, { "height", 480 } });
              store().setValue("main", "fullscreen", values.value("fullscreen"));
              // Read straight from the disk in the middle of the reload. A save made by the two
              // writes above would be visible in these bytes.
              storageSeenByListener = readBytes(storagePath());
          });

    // "webclient" is in the file but not in memory yet. If the store saved before reading this
    // file, the section would be lost.
    const QByteArray editedStorage
        = R"({"sections":{"state":{"geometry":"g"},"webclient":{"server":"http://media.example"}},"version":7})";
    // Changes one key in each of three sections, so an edit that is overwritten while "main" is
    // handled would be noticed in "video" or "subtitles".
    const QByteArray editedConf = config(7,
        QByteArray(R"({"main": {"fullscreen": )") + (fullscreen ? "true" : "false")
            + R"(}, "video": {"cache": 300}, "subtitles": {"size": 50}})");
    QVERIFY(writeBytes(confPath(), editedConf));
    QVERIFY(writeBytes(storagePath(), editedStorage));
    store().load();
    // The section lives on in the shared store, while the lambda refers to local variables. It has
    // to be detached before they go out of scope.
    disconnect(connection);

    QCOMPARE(listenerWrites, 1);
    // Nothing was written while the files were being read.
    QCOMPARE(storageSeenByListener, editedStorage);

    QCOMPARE(store().value("main", "fullscreen"), QVariant(fullscreen));
    QCOMPARE(store().value("video", "cache").toInt(), 300);
    QCOMPARE(store().value("subtitles", "size").toInt(), 50);
    QCOMPARE(store().value("webclient", "server"), QVariant("http://media.example"));

    // Written once both were read: the edits, and the listener's own write on top of the storage file.
    const QJsonObject conf = readObject(confPath()).value("sections").toObject();
    QCOMPARE(conf.value("main").toObject().value("fullscreen"), QJsonValue(fullscreen));
    QCOMPARE(conf.value("video").toObject().value("cache"), QJsonValue(300));
    QCOMPARE(conf.value("subtitles").toObject().value("size"), QJsonValue(50));
    const QJsonObject storage = readObject(storagePath()).value("sections").toObject();
    QCOMPARE(storage.value("webclient").toObject().value("server"), QJsonValue("http://media.example"));
    // The storage file is applied after the listener has run, so its "g" takes the place of the
    // rectangle.
    QCOMPARE(storage.value("state").toObject().value("geometry"), QJsonValue("g"));
    QVERIFY(!QFile::exists(storagePath() + ".broken"));

    // Saves are not held once the reload is over.
    store().setValue("video", "cache", 500);
    // Waits for the timer: the macro runs the event loop and reads the file again until the value
    // is there or the time is up.
    QTRY_COMPARE(
        readObject(confPath()).value("sections").toObject().value("video").toObject().value("cache"), QJsonValue(500));
}

void TestSettingsFiles::unreadableFileIsSetAside_data()
{
    // "kind" selects what is put in place of the storage file, and "reason" is the text expected
    // inside the message.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file";
    QTest::newRow("directory") << "directory"
                               << "not a regular file";
    QTest::newRow("over 64 MiB") << "large"
                                 << "larger than 64 MiB";
}

// Neither a FIFO (which would block the start for good) nor a file too large to read whole is read:
// each counts as unreadable, is set aside, and a regular file is written from memory in its place.
void TestSettingsFiles::unreadableFileIsSetAside()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    useFreshHome();
    // The other file is in order, so its value of 120 shows that one bad file does not keep the
    // good one from loading.
    QVERIFY(writeBytes(confPath(), config(7, R"({"video": {"cache": 120}})")));
    const QString path = storagePath();
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else {
        // Sparse: one byte over the bound, without writing 64 MiB.
        QVERIFY(writeBytes(path, g_goodStorage));
        QFile file(path);
        // 64 * 1024 * 1024 + 1 is 67,108,865 bytes. The file starts with valid content, so its
        // size is what gets it refused.
        QVERIFY(file.resize(qint64(64) * 1024 * 1024 + 1));
    }

    QTest::ignoreMessage(
        QtCriticalMsg, QString("Could not open \"%1\" due to \"%2\"").arg(path, reason).toUtf8().constData());
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    QVERIFY(store().componentInitialize());

    QCOMPARE(store().value("video", "cache").toInt(), 120);
    // QFileInfo examines the path without opening it; opening the FIFO to read would block.
    QVERIFY(QFileInfo(path + ".broken").exists());
    QVERIFY(QFileInfo(path).isFile());
    // The replacement holds the default, since a fresh home has nothing else in memory for this
    // section.
    QCOMPARE(readObject(path).value("sections").toObject().value("state").toObject().value("geometry"), QJsonValue(""));
}

// A reload writes a section's keys one at a time with the signals of single writes, in time that
// grows with the number of keys rather than its square (20,000 keys took minutes that way).
void TestSettingsFiles::largeSectionLoadsOneKeyAtATime()
{
    useFreshHome();
    QVERIFY(startWith(config(7, "{}"), g_goodStorage));

    const int keys = 20000;
    QJsonObject webclient;
    // The numbers are padded to five digits, so the sorted order of a JSON object is also the
    // order of the numbers. The checks of the first and last signal depend on it.
    for (int i = 0; i < keys; ++i)
        webclient.insert(QString("key%1").arg(i, 5, 10, QLatin1Char('0')), i);
    QJsonObject sections { { "state", QJsonObject { { "geometry", "g" } } }, { "webclient", webclient } };
    QVERIFY(writeBytes(storagePath(),
        QJsonDocument(QJsonObject { { "sections", sections }, { "version", 7 } }).toJson(QJsonDocument::Compact)));

    // The first load creates the section; the second, after every value changed, reports each key.
    store().load();
    SettingsSection* section = store().findSection("webclient");
    QVERIFY(section);
    // Adds 1 to each value, since a key that keeps its value would send no signal and the count
    // would fall short of 20,000.
    for (auto it = webclient.begin(); it != webclient.end(); ++it)
        it.value() = it.value().toInt() + 1;
    // JSON objects are values, so "sections" still holds the older copy until the changed one is
    // put in.
    sections.insert("webclient", webclient);
    QVERIFY(writeBytes(storagePath(),
        QJsonDocument(QJsonObject { { "sections", sections }, { "version", 7 } }).toJson(QJsonDocument::Compact)));

    // Attached after the first load, so that only the second one is counted and timed.
    QSignalSpy updates(section, &SettingsSection::valuesUpdated);
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    QElapsedTimer timer;
    timer.start();
    store().load();
    const qint64 elapsed = timer.elapsed();

    // One signal for each key, on the section and on the component, as if the keys had been
    // written one by one.
    QCOMPARE(updates.count(), keys);
    QCOMPARE(pageUpdates.count(), keys);
    // key00000 went from 0 to 1, and key19999 from 19,999 to 20,000, which equals "keys".
    QCOMPARE(updates.first().at(0).toMap(), (QVariantMap { { "key00000", 1 } }));
    QCOMPARE(updates.last().at(0).toMap(), (QVariantMap { { "key19999", keys } }));
    QCOMPARE(store().value("webclient", "key12345").toInt(), 12346);
    // Copying the section for every key takes minutes here; one key at a time, well under a second.
    QVERIFY2(elapsed < 30000, qPrintable(QString("%1 ms").arg(elapsed)));
}

// The real program: the user edits keys that the window listens to in both files and sends SIGUSR1.
// The window stores its rectangle and writes "fullscreen" back while "main" is applied; every edit
// is still in the files after the reload and after the program has ended.
void TestSettingsFiles::programKeepsEditsAcrossReloadAndExit()
{
    useFreshHome();
    ProgramRunner program;
    program.start({ "--windowed" });
    QVERIFY(program.waitForLog("Component: taskbar inited"));

    // Files and signals are touched only once the program is responding, so the edit cannot fall
    // into its start.
    QVERIFY(program.waitForEventLoop());
    // Waits until the storage file has been written, because the test is about to read it, add to
    // it and write it back.
    QTRY_VERIFY_WITH_TIMEOUT(readObject(storagePath()).value("sections").toObject().contains("state"), 30000);

    // The edit is based on the program's own file, so values the test does not change stay as the
    // program wrote them.
    QJsonObject conf = readObject(confPath());
    QJsonObject sections = conf.value("sections").toObject();
    // Nested JSON objects are copies. The section is taken out, changed and put back, and the same
    // is done one level up before the file is written.
    auto edit = [&](const QString& section, const QString& key, const QJsonValue& value) {
        QJsonObject values = sections.value(section).toObject();
        values.insert(key, value);
        sections.insert(section, values);
    };
    edit("main", "fullscreen", true);
    edit("main", "alwaysOnTop", true);
    edit("video", "cache", 300);
    edit("subtitles", "size", 50);
    conf.insert("sections", sections);
    QVERIFY(writeBytes(confPath(), QJsonDocument(conf).toJson()));

    QJsonObject storage = readObject(storagePath());
    QJsonObject storageSections = storage.value("sections").toObject();
    // Adds a section the running program does not know yet, so saving from memory before the
    // reload would drop it.
    storageSections.insert("webclient", QJsonObject { { "server", "http://media.example" } });
    storage.insert("sections", storageSections);
    QVERIFY(writeBytes(storagePath(), QJsonDocument(storage).toJson(QJsonDocument::Compact)));

    // A result of 0 means that the signal was sent. That the program acted on it is seen from the
    // log line that follows.
    QCOMPARE(::kill(pid_t(program.pid()), SIGUSR1), 0);
    QVERIFY(program.waitForLog("Received SIGUSR1, reloading config file"));
    QVERIFY(program.waitForEventLoop());
    // The window followed the edit.
    QVERIFY(program.waitForLog("QWindow visibility set to QWindow::FullScreen"));
    // Gives the program another turn after the window change, since that change makes it write
    // settings again.
    QVERIFY(program.waitForEventLoop());

    // A failed check returns from this lambda, not from the test function, but the test is
    // recorded as failed all the same. "when" tells which of the two calls it was.
    auto checkFiles = [&](const char* when) {
        const QJsonObject conf = readObject(confPath()).value("sections").toObject();
        QVERIFY2(conf.value("main").toObject().value("fullscreen") == QJsonValue(true), when);
        QVERIFY2(conf.value("main").toObject().value("alwaysOnTop") == QJsonValue(true), when);
        QVERIFY2(conf.value("video").toObject().value("cache") == QJsonValue(300), when);
        QVERIFY2(conf.value("subtitles").toObject().value("size") == QJsonValue(50), when);
        const QJsonObject storage = readObject(storagePath()).value("sections").toObject();
        QVERIFY2(storage.value("webclient").toObject().value("server") == QJsonValue("http://media.example"), when);
        QVERIFY2(!QFile::exists(storagePath() + ".broken"), when);
    };
    checkFiles("after the reload");

    // Closes the program in the normal way, as settings are also saved at exit. The second look at
    // the files proves that no older values come back then.
    QVERIFY(program.closeMainWindow());
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
    checkFiles("after exit");
}

void TestSettingsFiles::filesAreOwnerOnly()
{
    useFreshHome();
    writeBytes(confPath(), config(7, "{}"));
    // Text that cannot be parsed, so the storage file is set aside and the mode of the copy can be
    // checked too.
    writeBytes(storagePath(), "not json");
    QFile::setPermissions(confPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QFile::setPermissions(storagePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // Makes sure that others really can read the file before the start; otherwise the later 0600
    // would prove nothing.
    QCOMPARE(fileMode(confPath()), 0604);

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not open .*storage.json\" due to"));
    QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
    QVERIFY(store().componentInitialize());
    // Causes a save of the configuration file, which was valid and therefore not replaced at the
    // start.
    store().setValue("main", "fullscreen", true);
    store().flushSaves();

    QCOMPARE(fileMode(confPath()), 0600);
    QCOMPARE(fileMode(storagePath()), 0600);
    // The set-aside copy holds the same data.
    QCOMPARE(fileMode(storagePath() + ".broken"), 0600);
    QCOMPARE(fileMode(TestEnvironment::dataDir()), 0700);
}

// Calls the two static file functions directly, without a store behind them.
void TestSettingsFiles::failedWriteIsReported()
{
    useFreshHome();
    // The folders do not exist, and writeJsonFile() does not create them: it logs the path and
    // returns false.
    const QString path = TestEnvironment::home() + "/missing/dir/file.json";
    QTest::ignoreMessage(QtCriticalMsg, QString("Could not write \"" + path + "\"").toUtf8().constData());
    QVERIFY(!SettingsComponent::writeJsonFile(path, QJsonObject { { "a", 1 } }, true));
    QVERIFY(!QFile::exists(path));

    const QString good = TestEnvironment::home() + "/file.json";
    QVERIFY(SettingsComponent::writeJsonFile(good, QJsonObject { { "a", 1 } }, false));
    // With false as the last argument the text has no blanks or line breaks.
    QCOMPARE(readBytes(good), QByteArray(R"({"a":1})"));
    QCOMPARE(SettingsComponent::readJsonFile(good), (QJsonObject { { "a", 1 } }));
    // A missing file reads as an empty object, so the caller cannot tell it from a file that holds
    // {}.
    QCOMPARE(SettingsComponent::readJsonFile(TestEnvironment::home() + "/none.json"), QJsonObject());
}

void TestSettingsFiles::killedWhileSavingLeavesWholeFiles()
{
    // Creates the home and both files in this process; the children then start in it and load
    // them.
    QVERIFY(startFresh());

    // Kill the saving child at a different point each round.
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        QProcessEnvironment environment = TestEnvironment::processEnvironment();
        // The value does not matter. main() tests whether the variable is set and then runs
        // saveLoop() instead of the tests.
        environment.insert(g_saveLoopVariable, "1");
        child.setProcessEnvironment(environment);
        // Only standard output is read here. Messages of the child are dropped so that they cannot
        // fill a pipe nobody empties.
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(10000));

        // Gives 10, 47, 84, 121, 158 and 195. The child reports every tenth save, so the wait ends
        // at 10, 50, 90, 130, 160 and 200.
        const int wanted = 10 + 37 * round;
        int saved = -1;
        QElapsedTimer timer;
        timer.start();
        while (saved < wanted && timer.elapsed() < 20000) {
            // Asks for a buffered line first, since waitForReadyRead() waits for new data and
            // would ignore one that has already arrived. After a timeout the loop checks the total
            // time again.
            if (!child.canReadLine() && !child.waitForReadyRead(1000))
                continue;
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                if (line.startsWith("saved "))
                    saved = line.mid(6).toInt();
            }
        }
        // Stops the round if the child died early or was too slow, since killing it would then
        // test nothing.
        QVERIFY2(saved >= wanted, qPrintable(QString("round %1: the child saved only up to %2").arg(round).arg(saved)));
        // The child reports between two saves; the kill must land anywhere within the next ones, so this
        // pause is the point of the test, not a wait for something.
        QThread::usleep(QRandomGenerator::global()->bounded(200u, 20000u));
        // On Unix this sends SIGKILL, which the child cannot handle, so it has no chance to finish
        // a save it has begun.
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        // Each file must be a complete document at this moment, either the older or the newer one.
        // The parser reports any half-written text.
        QJsonParseError error;
        const QJsonDocument conf = QJsonDocument::fromJson(readBytes(confPath()), &error);
        QVERIFY2(conf.isObject(), qPrintable(QString("round %1: %2").arg(round).arg(error.errorString())));
        QCOMPARE(conf.object().value("version").toDouble(), 7.0);
        QVERIFY(conf.object().value("sections").toObject().contains("video"));
        const QJsonDocument storage = QJsonDocument::fromJson(readBytes(storagePath()), &error);
        QVERIFY2(storage.isObject(), qPrintable(error.errorString()));
        QVERIFY(storage.object().value("sections").toObject().contains("state"));
        // A later child loads what the killed one left. Had that been damaged, its start would
        // have moved it to this name.
        QVERIFY(!QFile::exists(confPath() + ".broken"));
    }
}

// Each round that sets a file aside keeps the copies of the rounds before, up to the latest three.
void TestSettingsFiles::setAsideKeepsEarlierCopies()
{
    useFreshHome();
    for (int round = 1; round <= 4; ++round) {
        // This text is not JSON, so each start sets the file aside, and its number shows later
        // which copy is which.
        writeBytes(confPath(), "round " + QByteArray::number(round));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not open "));
        QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
        // In round 1 the storage file is missing as well and logs the same message. That start
        // writes one, so the later rounds log it once.
        if (round == 1)
            QTest::ignoreMessage(QtCriticalMsg, "Could not read config file.");
        QVERIFY(store().componentInitialize());
    }
    // Round 4 pushed the others back by one name: 3 is now ".broken.1" and 2 is ".broken.2". The
    // copy of round 1 is gone.
    QCOMPARE(readBytes(confPath() + ".broken"), QByteArray("round 4"));
    QCOMPARE(readBytes(confPath() + ".broken.1"), QByteArray("round 3"));
    QCOMPARE(readBytes(confPath() + ".broken.2"), QByteArray("round 2"));
    QVERIFY(!QFile::exists(confPath() + ".broken.3"));
    QCOMPARE(fileMode(confPath() + ".broken"), 0600);
}

// A write is on disk a moment later, and writes that arrive together cost one save.
void TestSettingsFiles::writesAreSavedSoonAndOnce()
{
    QVERIFY(startFresh());
    // An empty map is enough to create the section, which must exist before single keys are
    // written to it.
    store().setValues({ { "key", "webclient" }, { "value", QVariantMap() } });

    QElapsedTimer elapsed;
    elapsed.start();
    // The event loop does not run during these writes, so a save timer cannot fire between them. A
    // slow total would mean that the writes themselves go to disk.
    for (int i = 0; i < 20000; ++i)
        store().setValue("webclient", "counter", double(i));
    store().setValue("main", "alwaysOnTop", true);
    // One save each costs a whole file and its commit; 20,000 of them took many seconds.
    QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));

    auto storedCounter = [] {
        return readObject(storagePath()).value("sections").toObject().value("webclient").toObject().value("counter");
    };
    // Running the event loop lets the timer fire. Only the last value, 19999, has to reach the
    // file, since the values before it were replaced in memory.
    QTRY_COMPARE_WITH_TIMEOUT(storedCounter(), QJsonValue(19999), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        readObject(confPath()).value("sections").toObject().value("main").toObject().value("alwaysOnTop"),
        QJsonValue(true), 5000);
}

// A steady flood of writes does not hold the save back: the file follows while the flood goes on.
void TestSettingsFiles::floodIsSavedAsItGoes()
{
    QVERIFY(startFresh());
    int written = 0;
    QTimer flood;
    // Ten writes fall into one save delay. If each write started the delay again, it would not run
    // out while the flood lasts.
    flood.setInterval(SettingsComponent::SaveDelayMs / 10);
    connect(&flood, &QTimer::timeout, this, [&] { store().setValue("main", "extra", double(++written)); });
    flood.start();
    // Reads the value from the disk; 0 means that nothing has been saved yet, since the flood
    // starts counting at 1.
    auto stored = [] {
        return readObject(confPath()).value("sections").toObject().value("main").toObject().value("extra").toInt();
    };
    QTRY_VERIFY_WITH_TIMEOUT(stored() > 0, 5000);
    const int first = stored();
    // One save might happen just once at the beginning. A second, higher value shows that the file
    // keeps following.
    QTRY_VERIFY_WITH_TIMEOUT(stored() > first, 5000);
    // Confirms that both saves were seen during the flood and not after it.
    QVERIFY(flood.isActive());
    flood.stop();
    // No more writes come now, so the file must catch up with the last number given out.
    QTRY_COMPARE_WITH_TIMEOUT(stored(), written, 5000);
}

// A reload reads the files; what was written and not saved yet goes into a file nobody else changed
// first, so it is not lost to the file's older value.
void TestSettingsFiles::reloadSavesWhatIsDueFirst()
{
    QVERIFY(startFresh());
    // The event loop does not run between these writes and the reload, so both saves are still
    // waiting when load() is called.
    store().setValue("main", "alwaysOnTop", true);
    store().setValues({ { "key", "webclient" }, { "value", QVariantMap { { "token", "new" } } } });
    store().load();
    // The file still had false from the fresh start. Reading it before saving would have brought
    // that back.
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(true));
    QCOMPARE(store().value("webclient", "token"), QVariant("new"));
    // Read without any waiting, so the value must have been written by load() itself.
    QCOMPARE(readObject(confPath()).value("sections").toObject().value("main").toObject().value("alwaysOnTop"),
        QJsonValue(true));
    QCOMPARE(readObject(storagePath()).value("sections").toObject().value("webclient").toObject().value("token"),
        QJsonValue("new"));
}

// A killed run's temporary save files go at the next start; nothing else does, no link is followed and
// no other user's file is touched.
void TestSettingsFiles::startRemovesInterruptedSaves()
{
    useFreshHome();
    QVERIFY(writeBytes(confPath(), config(7, "{}")));
    QVERIFY(writeBytes(storagePath(), g_goodStorage));
    const QString dir = TestEnvironment::dataDir() + "/";
    // A leftover has the name of one of the two files, a dot, and six letters or digits.
    const QStringList leftovers { "storage.json.qzsfhU", "orvellemediaplayer.conf.A1b2C3" };
    // Most of these miss the pattern by one detail: seven characters, three, another file name, no
    // dot, or a hyphen. "storage.json.broken" does fit, with six letters, and has to be left out
    // of the removal because it is the user's copy.
    const QStringList others { "storage.json.broken", "storage.json.1234567", "storage.json.abc", "other.json.qzsfhU",
        "storage.jsonXqzsfhU", "storage.json.qz-fhU" };
    for (const QString& name : leftovers + others)
        QVERIFY(writeBytes(dir + name, "left"));
    // Lies outside the data folder and is reached through the link below, so it shows whether
    // removing or opening went through the link.
    const QString victim = TestEnvironment::home() + "/victim";
    QVERIFY(writeBytes(victim, "precious"));
    QVERIFY(QFile::link(victim, dir + "storage.json.Link12"));
    // The endings "Link12" and "Other1" both fit the pattern. What keeps these entries is being a
    // link and belonging to another user.
    QVERIFY(writeBytes(dir + "storage.json.Other1", "another user's"));
    // Changing a file's owner takes root. For other users the file stays their own and can be
    // removed as a leftover, so the check at the end is left out.
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(QFile::encodeName(dir + "storage.json.Other1").constData(), 65534, 65534), 0);

    QVERIFY(store().componentInitialize());
    for (const QString& name : leftovers)
        QVERIFY2(!QFile::exists(dir + name), qPrintable(name));
    for (const QString& name : others)
        QVERIFY2(QFile::exists(dir + name), qPrintable(name));
    // The link itself must stay too, not just the file it points to.
    QVERIFY(QFileInfo(dir + "storage.json.Link12").isSymLink());
    QCOMPARE(readBytes(victim), QByteArray("precious"));
    if (root)
        QVERIFY(QFile::exists(dir + "storage.json.Other1"));
    // The real storage file has the same beginning of the name as the leftovers; its value shows
    // that it was kept and loaded.
    QCOMPARE(store().value("state", "geometry"), QVariant("g"));
}

// Gives the executable its two roles: the test run, and the child of the crash test that saves in
// a loop.
int main(int argc, char** argv)
{
    // Decided before the application object is made, because saveLoop() makes its own and a
    // process may have just one.
    if (qEnvironmentVariableIsSet(g_saveLoopVariable))
        return saveLoop(argc, argv);

    QCoreApplication app(argc, argv);
    TestSettingsFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsfiles.moc"
