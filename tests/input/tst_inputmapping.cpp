/*
 * Drives the input mapping the way a running program would: JSON maps are written to the user's
 * directory, loaded on top of the built-in ones, and the actions returned for a source and keycode
 * are compared with expected lists. Most checks follow the same path: write a file, announce the
 * warnings the load will print, load, then look up. Announcing comes first because QtTest fails a
 * test whose announced message never arrives, so each announcement is also a check. The tests
 * share one mapping object and one directory on disk, and both are made fresh before each test
 * function and each data row. The last tests leave the loading to the file watcher and wait for
 * its signal instead of loading themselves.
 */
#include "input/inputmapping.h"

#include "core/utils.h"

#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>

#include <dirent.h>
#include <sys/stat.h>

namespace {
// The order matters: builtInDirectoryOrder compares this list as it stands with what the resource
// directory yields. Code that needs another order has to sort a copy, as exampleCopies does.
const QStringList g_builtInFiles = {
    "roku.json",
    "wiimote.json",
    "LIRC.json",
    "xbox-controller-mac.json",
    "apple-media-keys.json",
    "xbox-controller-linux.json",
    "xbox-controller-windows.json",
    "cec.json",
    "apple-remote.json",
    "keyboard.json",
    "dualshock4-usb.json",
    "dualshock4-xbox-emulate.json",
    "dualshock4.json",
};

// Computed at each call, so nothing here asks the test environment for its directory while static
// objects are still being set up.
QString userDir() { return TestEnvironment::dataDir() + "/inputmaps"; }

// Creates missing parent directories and replaces an existing file. The file is closed when the
// function returns, so a load that follows sees the whole contents. A failed check in here returns
// from this helper alone: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(contents);
}

// QVariantMap keeps its keys sorted and unique, so the mapping is written in ascending key order
// whatever order the caller used, and a duplicate key can't be expressed. Tests that need
// duplicates or broken JSON write the raw text themselves.
QByteArray mapJson(const QString& name, const QString& idmatcher, const QVariantMap& mapping)
{
    QVariantMap map { { "name", name }, { "idmatcher", idmatcher }, { "mapping", mapping } };
    return QJsonDocument::fromVariant(map).toJson();
}

// The pair comes back from a lookup as a single map entry in the action list, so expected values
// wrap it in a QVariantList with one element.
QVariantMap shortLong(const QString& shortAction, const QString& longAction)
{
    return { { "short", shortAction }, { "long", longAction } };
}

// The built-in maps warn about the one map without an idmatcher at every load.
void expectBuiltInWarning()
{
    // One announcement covers one message, so this has to be called again before each load. The
    // inner quotes belong to the text, since a QString streamed to the log is printed with quotes.
    QTest::ignoreMessage(
        QtWarningMsg, "Missing element 'idmatcher' from mapping file: \":/inputmaps/dualshock4-xbox-emulate.json\"");
}
}

class TestInputMapping : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row, but after the
    // matching _data function. Files that a _data function puts under userDir() would therefore be
    // gone when its rows run.
    void init();

    void builtInDirectoryOrder();
    void keyboardMap_data();
    void keyboardMap();
    void otherMaps_data();
    void otherMaps();
    void exampleCopies();
    void loadLogLines();

    void userMapReplacesBuiltInByName();
    void twoMapsForOneSource();
    void onlyJsonFilesDirectlyInTheDirectory();
    void readsWhatQtReads_data();
    void readsWhatQtReads();
    void lastDuplicateCounts();
    void brokenFiles_data();
    void brokenFiles();
    void badKeyIsSkippedAlone();
    void badIdmatcherSkipsTheFile();
    void captureSubstitution_data();
    void captureSubstitution();
    void anchorsDoNotGroupAnAlternation();
    void costlyPatterns_data();
    void costlyPatterns();
    void builtInPatternsAreNotRefused();
    void hostileMapsAreRefused_data();
    void hostileMapsAreRefused();
    void patternsShareOneBudget();
    void resultsAreCachedUntilTheNextLoad();

    void watcherReloads_data();
    void watcherReloads();
    void exampleCopiesDoNotTriggerAReload();

private:
    // Replaced by init, so tables, cached answers and watched paths don't carry over from one row
    // to the next.
    std::unique_ptr<InputMapping> m_mapping;
};

void TestInputMapping::init()
{
    // The directory has to be emptied before the load below, or maps written by the previous row
    // would be read again.
    QDir(userDir()).removeRecursively();
    m_mapping = std::make_unique<InputMapping>();
    expectBuiltInWarning();
    // The load reports success although one built-in map is rejected with a warning: a bad file
    // costs that file and not the load.
    QVERIFY(m_mapping->loadMappings());
}

void TestInputMapping::builtInDirectoryOrder()
{
    // The load order of the built-in maps is the order the resource directory yields them.
    QStringList files;
    // QDirIterator gives entries in the order the directory holds them, while QDir::entryList
    // would sort them by name and hide the order being tested.
    QDirIterator it(":/inputmaps");
    while (it.hasNext()) {
        it.next();
        files << it.fileName();
    }
    QCOMPARE(files, g_builtInFiles);

    // And the loader keeps that order: a source that both the Roku and the keyboard map serve gets
    // the Roku map's action first, roku.json coming first, where a sorted list would put keyboard.json.
    QCOMPARE(m_mapping->mapToAction("roku Keyboard", "Home"), (QVariantList { "home", "step_backward" }));
}

// The rows pin down the built-in keyboard table. A keycode gets one list entry for each pattern
// that matches it, in table order, and an empty list when none does.
void TestInputMapping::keyboardMap_data()
{
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<QVariantList>("actions");

    // Two entries mean that two patterns matched: one passes the letter itself on, the other names
    // a command.
    QTest::newRow("P: letter and play_pause") << "P" << QVariantList { "P", "play_pause" };
    QTest::newRow("Shift+Q: letter then jump") << "Shift+Q" << QVariantList { "Q", "jump+Q" };
    QTest::newRow("T: letter and host command") << "T" << QVariantList { "T", "host:cycle_setting main.alwaysOnTop" };
    // Here a single pattern has a JSON list as its action. The list stays nested as one entry and
    // isn't spread into the result, unlike the two separate entries for P.
    QTest::newRow("Space: one list entry") << "Space" << QVariantList { QVariantList { "space", "play_pause" } };
    QTest::newRow("Esc: long/short entry") << "Esc" << QVariantList { shortLong("back", "exit") };
    QTest::newRow("Backspace: long/short entry") << "Backspace" << QVariantList { shortLong("back", "exit") };
    QTest::newRow("Left") << "Left" << QVariantList { "left" };
    QTest::newRow("Shift+Left") << "Shift+Left" << QVariantList { "left" };
    // Key patterns are anchored at both ends, so the pattern that serves Left doesn't find its
    // text at the end of Ctrl+Left.
    QTest::newRow("Ctrl+Left: nothing") << "Ctrl+Left" << QVariantList {};
    QTest::newRow("Return") << "Return" << QVariantList { "enter" };
    QTest::newRow("Enter") << "Enter" << QVariantList { "enter" };
    QTest::newRow("Alt+Return") << "Alt+Return" << QVariantList { "host:fullscreen" };
    QTest::newRow("Alt+Enter") << "Alt+Enter" << QVariantList { "host:fullscreen" };
    QTest::newRow("backslash") << "\\" << QVariantList { "host:fullscreen" };
    QTest::newRow("Shift+F11") << "Shift+F11" << QVariantList { "host:fullscreen" };
    QTest::newRow("Meta+Ctrl+F") << "Meta+Ctrl+F" << QVariantList { "host:fullscreen" };
    QTest::newRow("plus") << "+" << QVariantList { "increase_volume" };
    QTest::newRow("Shift++") << "Shift++" << QVariantList { "increase_volume" };
    QTest::newRow("equals") << "=" << QVariantList { "increase_volume" };
    QTest::newRow("minus") << "-" << QVariantList { "decrease_volume" };
    QTest::newRow("digit") << "7" << QVariantList { "7" };
    QTest::newRow("Shift+digit") << "Shift+7" << QVariantList { "7" };
    QTest::newRow("Shift+colon") << "Shift+:" << QVariantList { ":" };
    QTest::newRow("underscore") << "_" << QVariantList { "_" };
    // Matching respects case: "P" has two actions above, while "p" has none.
    QTest::newRow("lower case letter: nothing") << "p" << QVariantList {};
    QTest::newRow("Media Play") << "Media Play" << QVariantList { "play_pause" };
    QTest::newRow("Toggle Media Play/Pause") << "Toggle Media Play/Pause" << QVariantList { "play_pause" };
    QTest::newRow("Media Fast Forward") << "Media Fast Forward" << QVariantList { "seek_forward" };
    QTest::newRow("Back") << "Back" << QVariantList { "back" };
    QTest::newRow("Ctrl+Shift+A") << "Ctrl+Shift+A" << QVariantList { "host:cycle_setting main.alwaysOnTop" };
    QTest::newRow("Alt+Shift+S") << "Alt+Shift+S" << QVariantList { "decrease_subtitles_delay" };
    // No command is registered in this test, and the action text still comes back as written: a
    // lookup doesn't check whether anything can carry the action out.
    QTest::newRow("Ctrl+W: unregistered command") << "Ctrl+W" << QVariantList { "host:quit" };
    QTest::newRow("Ctrl+Alt+Shift+F1") << "Ctrl+Alt+Shift+F1" << QVariantList { "host:crash!" };
    QTest::newRow("Meta+Enter") << "Meta+Enter" << QVariantList { "host:toggleWebMode" };
    // P has a pattern of its own, but a key pattern must cover the keycode from start to end, so a
    // doubled P finds nothing.
    QTest::newRow("whole keycode only") << "PP" << QVariantList {};
}

void TestInputMapping::keyboardMap()
{
    QFETCH(QString, keycode);
    QFETCH(QVariantList, actions);
    QCOMPARE(m_mapping->mapToAction("Keyboard", keycode), actions);
}

void TestInputMapping::otherMaps_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<QVariantList>("actions");

    // The source "direct" bypasses the tables: the keycode is returned unchanged as the single
    // action.
    QTest::newRow("direct is the action") << "direct"
                                          << "host:reload" << QVariantList { "host:reload" };
    // With the keyboard table, P would give two actions. Here it comes back as itself, which shows
    // that no table was asked.
    QTest::newRow("direct ignores the maps") << "direct"
                                             << "P" << QVariantList { "P" };
    // The special source name is compared with its case. "Direct" goes through the idmatchers like
    // any other source, and none of them serves it.
    QTest::newRow("Direct is a source like others") << "Direct"
                                                    << "P" << QVariantList {};
    QTest::newRow("LIRC") << "LIRC"
                          << "KEY_OK" << QVariantList { "enter" };
    // In a regular expression the star applies to the C alone, so "LIRC*" accepts LIR without a C.
    // The idmatcher is also found behind "remote-", because sources are searched and not matched
    // from the start.
    QTest::newRow("LIRC* matches LIR") << "remote-LIR"
                                       << "KEY_EPG" << QVariantList { "home" };
    QTest::newRow("LIRC digit") << "LIRC"
                                << "KEY_NUMERIC_7" << QVariantList { "7" };
    QTest::newRow("CEC") << "CEC"
                         << "KEY_INFO" << QVariantList { "unknown" };
    QTest::newRow("roku letter") << "roku-1"
                                 << "Lit_q" << QVariantList { "jump+q" };
    QTest::newRow("wiimote") << "Wiimote"
                             << "KEY_BUTTON_10" << QVariantList { "enter" };
    QTest::newRow("media keys") << "AppleMediaKeys"
                                << "KEY_FAST" << QVariantList { "step_forward" };
    QTest::newRow("remote plain button") << "AppleRemote"
                                         << "1" << QVariantList { shortLong("up", "cycle_audio") };
    QTest::newRow("remote emulated button") << "AppleRemote"
                                            << "153-1" << QVariantList { "host:toggleDebug" };
    QTest::newRow("remote emulated suspend") << "AppleRemote"
                                             << "154-6" << QVariantList { "host:suspend" };
    // The source is served, as the rows above show, but no pattern of its table covers this
    // keycode, so the answer is empty.
    QTest::newRow("remote emulated gap") << "AppleRemote"
                                         << "152-1" << QVariantList {};
    // The three maps named "Xbox Controller" share the table of the last one loaded (windows).
    QTest::newRow("xbox linux source, windows table") << "Xbox One"
                                                      << "KEY_AXIS_3_UP" << QVariantList { "increase_volume" };
    // A source leads to a map name through its idmatcher, and the name leads to a table.
    // Idmatchers of equally named maps all stay in force while their tables replace each other, so
    // a source known from the mac map is answered from the windows table.
    QTest::newRow("xbox mac source, windows table") << "Xbox 360 Wired Controller"
                                                    << "KEY_BUTTON_9" << QVariantList { "" };
    QTest::newRow("xbox windows alternation") << "Microsoft PC-joystick driver"
                                              << "KEY_BUTTON_7" << QVariantList { "host:fullscreen" };
    // The map writes this key twice with different actions, and the later one is expected.
    QTest::newRow("xbox duplicate key: last value") << "XInput Controller"
                                                    << "KEY_BUTTON_3" << QVariantList { "search" };
    QTest::newRow("xbox duplicate axis: last value") << "XInput Controller"
                                                     << "KEY_AXIS_5_UP" << QVariantList { "" };
    QTest::newRow("dualshock4") << "Wireless Controller"
                                << "KEY_AXIS_5_UP" << QVariantList { "increase_volume" };
    QTest::newRow("dualshock4 long/short") << "Wireless Controller"
                                           << "KEY_BUTTON_12" << QVariantList { shortLong("home", "exit") };
    QTest::newRow("dualshock4 usb") << "PS4 Controller"
                                    << "KEY_AXIS_4_DOWN" << QVariantList { "seek_forward" };
    QTest::newRow("dualshock4 usb empty action") << "PS4 Controller"
                                                 << "KEY_BUTTON_8" << QVariantList { "" };
    QTest::newRow("unknown source") << "Nothing"
                                    << "KEY_OK" << QVariantList {};
}

void TestInputMapping::otherMaps()
{
    QFETCH(QString, source);
    QFETCH(QString, keycode);
    QFETCH(QVariantList, actions);
    QCOMPARE(m_mapping->mapToAction(source, keycode), actions);
}

// The load in init has already written the copies, so the first half only inspects them. The
// second half damages one, adds a stray file and loads again.
void TestInputMapping::exampleCopies()
{
    const QString examples = userDir() + "/examples";
    QStringList copies = QDir(examples).entryList(QDir::Files);
    QStringList expected = g_builtInFiles;
    // Both lists are sorted again with the same function because QDir::entryList ignores case by
    // default and QStringList::sort doesn't: the latter puts "LIRC.json" ahead of the lower-case
    // names.
    copies.sort();
    expected.sort();
    QCOMPARE(copies, expected);

    for (const QString& name : g_builtInFiles) {
        QFile copy(examples + "/" + name), original(":/inputmaps/" + name);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
        struct stat status;
        QCOMPARE(stat(QFile::encodeName(copy.fileName()).constData(), &status), 0);
        // The mask 07777 drops the file type and keeps the permission bits, so the comparison asks
        // for exactly rw-rw-r--. With the common umask of 022 a plainly created file would end up
        // as 0644 instead.
        QCOMPARE(status.st_mode & 07777, mode_t(0664));
    }

    // A copy the user changed is written anew, and the loader never reads the examples.
    writeFile(examples + "/keyboard.json", mapJson("Keyboard Generic", "Keyboard.*", { { "P", "edited" } }));
    // If the loader read this directory, the lookup of P below would contain "edited" or "extra".
    writeFile(examples + "/extra.json", mapJson("Extra", "Keyboard", { { "P", "extra" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Keyboard", "P"), (QVariantList { "P", "play_pause" }));
    QFile copy(examples + "/keyboard.json"), original(":/inputmaps/keyboard.json");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
}

// The announcements do the checking here: the test fails if either "Loading" line is missing or
// worded differently.
void TestInputMapping::loadLogLines()
{
    // Does nothing if the load in init has left the directory in place; otherwise it makes sure
    // there is a directory to load from.
    QDir().mkpath(userDir());
    QTest::ignoreMessage(QtInfoMsg, "Loading inputmaps from: \":/inputmaps\"");
    expectBuiltInWarning();
    QTest::ignoreMessage(QtInfoMsg, qPrintable("Loading inputmaps from: \"" + userDir() + "\""));
    m_mapping->loadMappings();
}

void TestInputMapping::userMapReplacesBuiltInByName()
{
    // Same name and idmatcher as the built-in media-key map: its table is replaced, and its idmatcher
    // moves to the end of the source order, behind the keyboard map's.
    writeFile(userDir() + "/media.json", mapJson("Apple Media Keys", "AppleMediaKeys.*", { { "P", "user" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();

    // The result holds the user's action alone, so nothing of the built-in table is mixed in.
    QCOMPARE(m_mapping->mapToAction("AppleMediaKeys", "P"), QVariantList { "user" });
    // The user map doesn't mention this key, and the built-in action for it is gone: a table is
    // replaced as a whole and not merged key by key.
    QCOMPARE(m_mapping->mapToAction("AppleMediaKeys", "KEY_PLAY"), QVariantList {});
    // Both idmatchers are found in this source. The built-in media-key map loads before the
    // keyboard map, so "user" would come first if the repeated idmatcher had kept its old place.
    QCOMPARE(m_mapping->mapToAction("AppleMediaKeys Keyboard", "P"), (QVariantList { "P", "play_pause", "user" }));
}

void TestInputMapping::twoMapsForOneSource()
{
    // The idmatcher is found in both "Remote X" and "Remote Y", whereas the "X$" of the second map
    // needs the X at the end of the source.
    writeFile(userDir() + "/one.json", mapJson("One", "Remote", { { "OK", "one" } }));
    // Within one table the actions follow the sorted keys: "." sorts before "K", so "O." comes
    // before "OK" and "two-any" precedes "two", whichever file is read first.
    writeFile(userDir() + "/two.json", mapJson("Two", "X$", { { "OK", "two" }, { "O.", "two-any" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();

    // The maps apply in the order their idmatchers were added, which is the order the file system
    // gives the directory's entries in: read here with the system's own calls, not Qt's listing.
    QVariantList expected;
    // A file system may return these two names in either order, so a fixed expectation would pass
    // on one machine and fail on another.
    DIR* directory = ::opendir(QFile::encodeName(userDir()).constData());
    QVERIFY(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (qstrcmp(entry->d_name, "one.json") == 0)
            expected << "one";
        else if (qstrcmp(entry->d_name, "two.json") == 0)
            expected << "two-any"
                     << "two";
    }
    ::closedir(directory);
    // One action from the first file and two from the second make three, which confirms that the
    // listing showed both files before the result is compared.
    QCOMPARE(expected.size(), 3);
    QCOMPARE(m_mapping->mapToAction("Remote X", "OK"), expected);
    // This source ends in Y, so the second map stays out and its two actions are missing.
    QCOMPARE(m_mapping->mapToAction("Remote Y", "OK"), QVariantList { "one" });
}

// The files that must be ignored all use the idmatcher "Remote" and the key "OK", so a single
// empty lookup at the end rules out each of them at once.
void TestInputMapping::onlyJsonFilesDirectlyInTheDirectory()
{
    // The suffix is compared with its case, so ".JSON" is not taken as a map.
    writeFile(userDir() + "/remote.JSON", mapJson("Upper", "Remote", { { "OK", "upper" } }));
    writeFile(userDir() + "/remote.json.txt", mapJson("Text", "Remote", { { "OK", "text" } }));
    writeFile(userDir() + "/sub/remote.json", mapJson("Sub", "Remote", { { "OK", "sub" } }));
    // A directory whose name ends like a map must not be taken for a file either.
    QDir().mkpath(userDir() + "/dir.json");
    // Hidden files too: editors keep their own copies under such names.
    writeFile(userDir() + "/.hidden.json", mapJson("Hidden", "Remote", { { "OK", "hidden" } }));
    // A counterpart that has to load. Without it the empty result for "Remote" would also be
    // reached if the user directory had not been read at all.
    writeFile(userDir() + "/visible.json", mapJson("Visible", "Other", { { "OK", "visible" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList {});
    QCOMPARE(m_mapping->mapToAction("Other", "OK"), QVariantList { "visible" });
    // Skipping a hidden file covers the watcher too: its path isn't registered, so an editor's
    // working copy isn't followed as a map.
    QVERIFY(!m_mapping->watchedPaths().contains(userDir() + "/.hidden.json"));
}

void TestInputMapping::readsWhatQtReads_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& name : g_builtInFiles) {
        // The windows map has duplicate keys, for which Qt's reader may keep a different value
        // (see lastDuplicateCounts), and the emulate map has no idmatcher, so loadMappingFile
        // would return false for it.
        if (!name.startsWith("xbox-controller-windows") && !name.startsWith("xbox-controller-linux")
            && !name.startsWith("dualshock4-xbox-emulate"))
            QTest::newRow(qPrintable(name)) << ":/inputmaps/" + name;
    }
    // Placed in the home directory and not in userDir(), which init clears between this function
    // and the rows that use the file.
    const QString tricky = TestEnvironment::home() + "/tricky.json";
    // Collects the awkward parts of the format in one file: a byte order mark, indented comment
    // lines, one of which hides a second name, a surrogate pair beside raw UTF-8, unknown
    // elements, an empty key and a CRLF line end. Backslashes are halved twice, once by C++ and
    // once by JSON, so the key written here as k\\\\+ is read as k\+.
    writeFile(tricky,
        "\xEF\xBB\xBF{\n"
        "  // a comment\n"
        "    // \"name\": \"commented\",\n"
        "  \"name\" : \"Uni\\u00e9 \\\"q\\\" \\ud83d\\ude00 \\/ \\t\\n\\\\ \xC3\xA9\",\n"
        "  \"idmatcher\":\"a\\\\b\", \"extra\": [1, -2.5e3, true, false, null, {}, [], \"\"],\n"
        "  \"mapping\": {\"k\\\\+\": {\"short\": \"s\", \"long\": [\"x\", 0.5]}, \"\": \"empty\"}\r\n"
        "}\n");
    QTest::newRow("escapes, numbers, nesting, comments") << tricky;
}

// Holds the mapping's own reader against the one in Utils, so the expected values needn't be
// spelled out.
void TestInputMapping::readsWhatQtReads()
{
    QFETCH(QString, path);
    QPair<QString, QVariantMap> result;
    QVERIFY(m_mapping->loadMappingFile(path, result));
    QJsonParseError error;
    const QVariantMap expected = Utils::JsonToVariant(Utils::OpenJsonDocument(path, &error).object()).toMap();
    // The whole tree is compared, so elements that mean nothing to the mapping, such as "extra" in
    // the tricky file, have to survive the reading with their types.
    QCOMPARE(result.second, expected);
    QCOMPARE(result.first, expected.value("name").toString());
}

void TestInputMapping::lastDuplicateCounts()
{
    // The windows controller map writes "KEY_BUTTON_3" and "KEY_AXIS_5_UP" twice; in an object of its
    // size Qt's own reader would keep the first "KEY_AXIS_5_UP". A duplicate "name" counts last, too.
    QFile original(":/inputmaps/xbox-controller-windows.json");
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The edits work on the raw text because parsing the file and writing it again would drop the
    // duplicates this test is about.
    QByteArray text = original.readAll();
    text.replace("\"name\": \"Xbox Controller\",", "\"name\": \"first\", \"name\": \"Dup\",");
    // The copy gets a source name that no built-in map answers to. The lookups below can then be
    // served by this file alone, and they fail if the replacement finds nothing to replace.
    text.replace("\"idmatcher\": \"XInput.*|Microsoft.*joystick driver\"", "\"idmatcher\": \"Dup\"");
    writeFile(userDir() + "/duplicates.json", text);
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Dup", "KEY_AXIS_5_UP"), QVariantList { "" });
    QCOMPARE(m_mapping->mapToAction("Dup", "KEY_BUTTON_3"), QVariantList { "search" });
    QCOMPARE(m_mapping->mapToAction("Dup", "KEY_AXIS_5_DOWN"), QVariantList { "increase_audio_delay" });
}

// Each warning carries a %1 for the path of the bad file, which brokenFiles fills in. The rows
// with a missing element leave out one element at a time, so a row can't pass because of a
// different fault.
void TestInputMapping::brokenFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("warning");

    const QByteArray broken = "{ \"name\": \"Broken\", ";
    QJsonParseError error;
    // Qt is asked for its own error text, so the expected warning follows the wording of the Qt
    // version in use.
    QJsonDocument::fromJson(broken, &error);
    QTest::newRow("does not parse") << broken
                                    << "Failed to parse input mapping file: \"%1\" , \"" + error.errorString() + "\"";
    QTest::newRow("empty file") << QByteArray() << "Failed to parse input mapping file: \"%1\" , \"illegal value\"";
    // Valid JSON, so parsing succeeds. The file is rejected one step later because the top level
    // is not an object.
    QTest::newRow("an array") << QByteArray("[1, 2]") << "Wrong format for file: \"%1\"";
    QTest::newRow("no name") << QByteArray(R"({"idmatcher": "Remote", "mapping": {}})")
                             << "Missing elements 'name' from mapping file: \"%1\"";
    QTest::newRow("no idmatcher") << QByteArray(R"({"name": "Bad", "mapping": {}})")
                                  << "Missing element 'idmatcher' from mapping file: \"%1\"";
    // The idmatcher stands on a line that is a comment and must not be picked up from there.
    QTest::newRow("idmatcher in a comment")
        << QByteArray("{\"name\": \"Bad\",\n  // \"idmatcher\": \"Remote\",\n\"mapping\": {}}")
        << "Missing element 'idmatcher' from mapping file: \"%1\"";
    QTest::newRow("no mapping") << QByteArray(R"({"name": "Bad", "idmatcher": "Remote"})")
                                << "Missing element 'mapping' from mapping file: \"%1\"";
    // A good map, but larger than any real one: not even read.
    QByteArray large = R"({"name": "Large", "idmatcher": "Remote", "mapping": {"OK": "large"}})";
    // Pads the text to 1024 * 1024 + 1 = 1048577 bytes, one more than allowed. Trailing spaces are
    // legal in JSON, so the size is the sole reason to refuse this file.
    large += QByteArray(1024 * 1024 + 1 - large.size(), ' ');
    QTest::newRow("over 1 MiB") << large << "Input mapping file is larger than 1 MiB: \"%1\"";
}

// A good map sits beside the bad one in each row, because the point is as much that the rest still
// loads as that the bad file is reported.
void TestInputMapping::brokenFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, warning);

    const QString bad = userDir() + "/bad.json";
    writeFile(bad, contents);
    // The leading comment line and the actions that aren't strings, 5 and true, must not keep the
    // file from loading.
    writeFile(userDir() + "/good.json",
        "// a comment line\n" + mapJson("Good", "Remote", { { "OK", "good" }, { "N", 5 }, { "B", true } }));

    expectBuiltInWarning();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(bad)));
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "good" });
    // The built-in keyboard map still answers, so a broken user file doesn't disturb what was
    // loaded before it.
    QCOMPARE(m_mapping->mapToAction("Keyboard", "H"), (QVariantList { "H", "home" }));

    QPair<QString, QVariantMap> result;
    // Reading the file directly warns a second time, and the first announcement was used up by the
    // load, so the message is announced again.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(bad)));
    QVERIFY(!m_mapping->loadMappingFile(bad, result));
    QVERIFY(m_mapping->loadMappingFile(userDir() + "/good.json", result));
    QCOMPARE(result.first, QString("Good"));
    QCOMPARE(result.second.value("idmatcher"), QVariant("Remote"));
}

void TestInputMapping::badKeyIsSkippedAlone()
{
    writeFile(userDir() + "/keys.json", mapJson("Keys", "Remote", { { "(", "broken" }, { "OK", "ok" } }));
    expectBuiltInWarning();
    // The warning quotes the pattern as it is compiled, with the anchors already added around the
    // "(" from the file.
    QTest::ignoreMessage(QtWarningMsg, "Could not compile pattern: \"^($\"");
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "ok" });
    // A key that doesn't compile is dropped. It isn't tried as plain text, so the literal keycode
    // "(" finds nothing.
    QCOMPARE(m_mapping->mapToAction("Remote", "("), QVariantList {});
}

void TestInputMapping::badIdmatcherSkipsTheFile()
{
    // Uses the name of the built-in keyboard map on purpose. The idmatcher has to be checked
    // before the table is stored, or this file would replace the keyboard table and then be
    // unreachable itself.
    writeFile(userDir() + "/bad.json", mapJson("Keyboard Generic", "Remote(", { { "OK", "ok" } }));
    expectBuiltInWarning();
    // No anchors appear in this pattern, unlike in the warning for a key: idmatchers are compiled
    // as written and may match any part of the source.
    QTest::ignoreMessage(QtWarningMsg, "Could not compile pattern: \"Remote(\"");
    m_mapping->loadMappings();
    // The built-in table of that name stays.
    QCOMPARE(m_mapping->mapToAction("Keyboard", "H"), (QVariantList { "H", "home" }));
    QCOMPARE(m_mapping->mapToAction("Remote(", "OK"), QVariantList {});
}

// The rows state which captured text each marker receives: %1 stands for the first capturing
// group, %2 for the second, and the action may use them in any order or repeatedly.
void TestInputMapping::captureSubstitution_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two groups in order") << "(.)-(.)"
                                         << "%1 then %2"
                                         << "a-b"
                                         << "a then b";
    QTest::newRow("two groups reversed") << "(.)-(.)"
                                         << "%2%1"
                                         << "a-b"
                                         << "ba";
    QTest::newRow("repeated marker") << "(.)"
                                     << "%1%1"
                                     << "x"
                                     << "xx";
    // Markers go by group number. The text of the first group, "a", is simply unused here and is
    // not moved into the lowest marker present.
    QTest::newRow("second group only") << "(.)(.)"
                                       << "x%2"
                                       << "ab"
                                       << "xb";
    // The text a group inserts is not read again as a marker.
    QTest::newRow("inserted marker stays") << "(%2)(b)"
                                           << "%1-%2"
                                           << "%2b"
                                           << "%2-b";
    // Only one group exists, so %3 has no text to receive and stays in the action as written.
    QTest::newRow("marker beyond the groups") << "(a)"
                                              << "%1%3"
                                              << "a"
                                              << "a%3";
    QTest::newRow("no group") << "a"
                              << "%1"
                              << "a"
                              << "%1";
    // The group (?:x) captures nothing and takes no number, which makes y the first group.
    QTest::newRow("non-capturing group") << "(?:x)(y)"
                                         << "%1"
                                         << "xy"
                                         << "y";
    QTest::newRow("percent sign") << "(a)"
                                  << "100% %1"
                                  << "a"
                                  << "100% a";
    // Markers have one or two digits: "%10" is the lowest marker left when "%1" is looked for.
    QTest::newRow("two-digit marker, one group") << "(a)"
                                                 << "x%10y"
                                                 << "a"
                                                 << "xay";
    QTest::newRow("one- and two-digit markers") << "(a)"
                                                << "%1 %10"
                                                << "a"
                                                << "a %10";
    // The first group fills %1. When the second is due, %21 is the lowest marker left, and it is
    // replaced whole, so its digit 1 doesn't remain: the result is "a-b" and not "a-b1".
    QTest::newRow("two-digit marker of the second group") << "(a)(b)"
                                                          << "%1-%21"
                                                          << "ab"
                                                          << "a-b";
}

void TestInputMapping::captureSubstitution()
{
    QFETCH(QString, pattern);
    QFETCH(QString, action);
    QFETCH(QString, keycode);
    QFETCH(QString, expected);

    writeFile(userDir() + "/capture.json", mapJson("Capture", "Remote", { { pattern, action } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", keycode), QVariantList { expected });
}

// The anchors are put around the text without a group, so "a|b" becomes "^a|b$", which reads as
// "starts with a" or "ends with b". That is why "axx" and "xxb" match while "xax" does not. A map
// that wants whole keycodes has to group its alternatives itself.
void TestInputMapping::anchorsDoNotGroupAnAlternation()
{
    writeFile(userDir() + "/alt.json", mapJson("Alt", "Remote", { { "a|b", "hit" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", "a"), QVariantList { "hit" });
    QCOMPARE(m_mapping->mapToAction("Remote", "axx"), QVariantList { "hit" });
    QCOMPARE(m_mapping->mapToAction("Remote", "xxb"), QVariantList { "hit" });
    QCOMPARE(m_mapping->mapToAction("Remote", "xax"), QVariantList {});
}

// An empty reason means that the pattern is accepted. Many rows come in pairs just at a bound and
// just past it, so a change in how atoms are counted shows up as a wrong answer on one side.
void TestInputMapping::costlyPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("reason");

    const QString nested = "a repetition of a group that holds a quantifier";
    const QString atoms = "larger than 1000 atoms once its counts are expanded";
    const QString repeated = "more than 20 optional or repeated atoms once its counts are expanded";
    QTest::newRow("plain") << "(Shift\\+)?([A-Z])" << QString();
    QTest::newRow("one count") << "x{1,20}" << QString();
    QTest::newRow("counts side by side") << "(a{2})(b{3})" << QString();
    // Making a group optional doesn't count as repeating it, so a varying count may stand inside.
    // The same content under a star or a count is refused further down.
    QTest::newRow("optional group holding a count") << "(x{2,5})?" << QString();
    QTest::newRow("optional group holding a star") << "(Shift\\+.*)?" << QString();
    QTest::newRow("alternatives under a star") << "(?:a|b|[cd])*" << QString();
    // The brace holds no number and is ordinary text, so the star belongs to the closing brace
    // alone and nothing is nested.
    QTest::newRow("brace that counts nothing") << "a{b}*" << QString();
    QTest::newRow("escaped group") << "\\(x{3}\\)*" << QString();
    // Inside a character class the parentheses are plain characters. The star repeats the class
    // "[)]" and not a group that contains x{3}.
    QTest::newRow("parentheses in a class") << "[(]x{3}[)]*" << QString();
    QTest::newRow("star inside a count") << "(x*){3}" << nested;
    QTest::newRow("star inside a star") << "(a?b*)*" << nested;
    QTest::newRow("count in a count") << "(x{1,1000}){1,1000}" << nested;
    QTest::newRow("count in a count, then more") << "(.{0,1000}){0,1000}x" << nested;
    // A fixed count can match in one way only, so repeating it is accepted. The refusals for
    // nesting concern inner parts whose length can vary.
    QTest::newRow("fixed count under a star") << "(x{2})*" << QString();
    QTest::newRow("fixed count under a plus") << "(?:a|b{2})+" << QString();
    QTest::newRow("fixed count of a fixed count") << "x{2}{3}" << QString();
    // The varying count lies two groups below the repetition and still has to be noticed, so the
    // property must be passed outward through each enclosing group.
    QTest::newRow("varying count deeper down") << "((a(b{2,4}))c)+" << nested;
    QTest::newRow("optional atom under a count") << "(ab?){2}" << nested;
    QTest::newRow("star of a star") << "a**" << nested;
    QTest::newRow("a star's group counted") << "(.*){1000}" << nested;
    QTest::newRow("a star's group counted, ten times") << QString("(.*){1000}").repeated(10) << nested;
    // Ninety repeats of 11 characters make 990, which stays under the length limit, so the row
    // reaches the counting. It exceeds the bound on repeated atoms as well, and the reason given
    // is the one about size.
    QTest::newRow("counts in a row") << QString("(.{0,1000})").repeated(90) << atoms;
    // Adds up to 500 + 250 + 2 * 125 = 1000 atoms, exactly the bound. The extra "e" in the next
    // row makes it 1001.
    QTest::newRow("counts in a row at the bound") << "a{500}b{250}(cd){125}" << QString();
    QTest::newRow("counts in a row past the bound") << "a{500}b{250}(cd){125}e" << atoms;
    // The inner group has 2 * 10 + 3 = 23 atoms, and 23 * 43 + 1 = 990 fits. With 44 copies in the
    // next row it is 23 * 44 = 1012 and too large.
    QTest::newRow("counts multiplied along the nesting") << "((ab){10}c{3}){43}x" << QString();
    QTest::newRow("counts multiplied past the bound") << "((ab){10}c{3}){44}" << atoms;
    // Alternatives are summed although only one of them can match at a time: 80 * 9 + 3 = 723
    // atoms. Under a count in the next row they become 9 * 112 = 1008.
    QTest::newRow("alternatives add up") << "(?:" + QString("abc|def|ghi|").repeated(80) + "jkl)" << QString();
    QTest::newRow("alternatives counted past the bound") << "(?:abc|def|ghi){112}" << atoms;
    // The optional copies number 10 + 9 + 1 = 20, which is still allowed. The "w*" in the next row
    // is the twenty-first.
    QTest::newRow("optional copies at the bound") << "x{0,10}y{0,9}z?" << QString();
    QTest::newRow("optional copies past the bound") << "x{0,10}y{0,9}z?w*" << repeated;
    QTest::newRow("stars in a row at the bound") << QString(".*").repeated(20) + "x" << QString();
    QTest::newRow("stars in a row past the bound") << QString(".*").repeated(21) + "x" << repeated;
    // A thousand copies of one atom would just fit the size bound, but nearly all of them are
    // optional, far more than 20.
    QTest::newRow("a long count") << "x{1,1000}" << repeated;
    QTest::newRow("100 groups deep") << QString(100, '(') + "x" + QString(100, ')') << QString();
    QTest::newRow("101 groups deep") << QString(101, '(') + "x" + QString(101, ')') << "nested deeper than 100 groups";
    // The length is reported and not the depth, so it is checked first, and a pattern this long is
    // turned down before its groups matter.
    QTest::newRow("20,000 groups deep") << QString(20000, '(') + QString(20000, ')') << "longer than 1000 characters";
    QTest::newRow("1,000 characters") << QString(1000, 'a') << QString();
    QTest::newRow("1,001 characters") << QString(1001, 'a') << "longer than 1000 characters";
}

void TestInputMapping::costlyPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, reason);
    QCOMPARE(CachedRegexMatcher::refusalReason(pattern), reason);
}

// Keeps the bounds honest from the other side: tightening them must not lock out a built-in map.
// Patterns are checked one by one first, then together in a real load, where the limits shared by
// all maps apply too.
void TestInputMapping::builtInPatternsAreNotRefused()
{
    for (const QString& name : g_builtInFiles) {
        QPair<QString, QVariantMap> map;
        if (name.startsWith("dualshock4-xbox-emulate"))
            continue;
        QVERIFY2(m_mapping->loadMappingFile(":/inputmaps/" + name, map), qPrintable(name));
        // The keys are taken as they stand in the file, without the anchors that the loader puts
        // around them.
        QStringList patterns = map.second.value("mapping").toMap().keys();
        patterns << map.second.value("idmatcher").toString();
        for (const QString& pattern : patterns)
            QVERIFY2(CachedRegexMatcher::refusalReason(pattern).isEmpty(), qPrintable(name + ": " + pattern));
    }

    // And as the loader meets them: a whole load refuses nothing.
    static int refusals;
    // Set apart from the declaration, because a static is initialised only once, while the count
    // has to start at zero each time the function runs.
    refusals = 0;
    static QtMessageHandler previous;
    // Qt accepts a plain function pointer here, so the lambda can't capture anything and has to
    // reach the counter and the earlier handler through statics.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith("Refusing pattern"))
            ++refusals;
        // Passing each message on is needed: the handler of QtTest sits behind this one and has to
        // see the built-in warning, or the announcement above would count as unfulfilled.
        previous(type, context, message);
    });
    expectBuiltInWarning();
    m_mapping->loadMappings();
    // Restored before the comparisons, since a failing QCOMPARE returns at once and would leave
    // this handler installed for the tests that follow.
    qInstallMessageHandler(previous);
    QCOMPARE(refusals, 0);
    // A load that read nothing would refuse nothing either, so a working key is looked up as well.
    QCOMPARE(m_mapping->mapToAction("Keyboard", "Ctrl+Shift+R"), QVariantList { "host:reload" });
}

void TestInputMapping::hostileMapsAreRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("idmatcher");
    QTest::addColumn<QString>("reason");

    const QString nested = "a repetition of a group that holds a quantifier";
    QTest::newRow("deep key") << QString(20000, '(') + "x" + QString(20000, ')') << "Remote"
                              << "longer than 1000 characters";
    // At 400 * 1024 = 409600 characters the file still stays below the 1 MiB limit, so it is read
    // and the refusal comes from the pattern itself.
    QTest::newRow("long key") << QString(400 * 1024, 'a') << "Remote"
                              << "longer than 1000 characters";
    QTest::newRow("nested counts in a key") << "(.{0,1000}){0,1000}x"
                                            << "Remote" << nested;
    // The alternative "Remote" is harmless on its own and would serve the source, so an empty
    // answer shows that the pattern was refused as a whole.
    QTest::newRow("nested counts in the idmatcher") << "OK"
                                                    << "(x{1,1000}){1,1000}|Remote" << nested;
    QTest::newRow("deep idmatcher") << "OK" << QString(101, '(') + "Remote" + QString(101, ')')
                                    << "nested deeper than 100 groups";
    QTest::newRow("a star's group counted, ten times") << QString("(.*){1000}").repeated(10) << "Remote" << nested;
    QTest::newRow("counts in a row") << QString("(.{0,1000})").repeated(90) << "Remote"
                                     << "larger than 1000 atoms once its counts are expanded";
    QTest::newRow("a star's group counted") << "(.*){1000}"
                                            << "Remote" << nested;
}

// A user map cannot freeze or crash the start: a refused key pattern is skipped with a warning that
// names the file and the pattern, and the rest of the map loads; a refused idmatcher skips the file.
void TestInputMapping::hostileMapsAreRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, idmatcher);
    QFETCH(QString, reason);

    const QString file = userDir() + "/hostile.json";
    writeFile(file, mapJson("Hostile", idmatcher, { { key, "hostile" }, { "Good", "good" } }));
    // "emote" is found inside "Remote", so this second file serves the same source under a
    // different idmatcher and must keep answering in each row.
    writeFile(userDir() + "/other.json", mapJson("Other", "emote", { { "Other", "other" } }));
    // Rows with the harmless key "OK" carry their refused pattern in the idmatcher; the others
    // carry it in the key.
    const QString refused = key == "OK" ? idmatcher : key;
    // Long patterns are cut in the warning: the first 80 characters are shown, followed by three
    // dots, so a key of 40001 characters takes 83 in the log.
    const QString shown = refused.size() > 80 ? refused.left(80) + "..." : refused;
    expectBuiltInWarning();
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QString("Refusing pattern \"%1\" in input mapping file: \"%2\" because it is \"%3\"")
                       .arg(shown, file, reason)));
    QElapsedTimer timer;
    timer.start();
    m_mapping->loadMappings();
    // Compiling these took seconds to minutes, or the whole stack.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString("%1 ms").arg(timer.elapsed())));

    // A refused key leaves its neighbour "Good" working. A refused idmatcher removes the way to
    // the whole table, so "Good" goes with it.
    const QVariantList good = key == "OK" ? QVariantList {} : QVariantList { "good" };
    QCOMPARE(m_mapping->mapToAction("Remote", "Good"), good);
    QCOMPARE(m_mapping->mapToAction("Remote", "Other"), QVariantList { "other" });

    // Keycodes that match nothing are looked up anew at every packet; matching such a pattern
    // against the longest keycode a socket client may send took seconds.
    timer.restart();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(m_mapping->mapToAction("Remote", QString(256, QLatin1Char('a' + i))), QVariantList {});
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString("%1 ms").arg(timer.elapsed())));
}

// Patterns each within the bounds of one add up over the maps: many keys with long counts, or many
// idmatchers (tried against every source) full of stars, are refused once together they pass the
// bounds of all maps; what came first still works.
void TestInputMapping::patternsShareOneBudget()
{
    // One such key has 990 + 1 + 3 = 994 atoms and passes alone, but 300 of them come to 298200,
    // against 100000 for all maps. The number is padded to three digits so that the sorted order
    // of the keys is also their numeric order: b000 is offered first and b299 last.
    QVariantMap keys;
    for (int i = 0; i < 300; ++i)
        keys.insert(QString("a{990}b%1").arg(i, 3, 10, QLatin1Char('0')), "counted");
    writeFile(userDir() + "/counts.json", mapJson("Counts", "Remote", keys));
    // Each idmatcher uses the full 20 stars a single pattern may have. All 25 together would need
    // 500, against 400 for all maps, and the built-in maps take their share of that first.
    for (int i = 0; i < 25; ++i) {
        writeFile(userDir() + QString("/stars%1.json").arg(i),
            mapJson(QString("Stars%1").arg(i), QString("Stars%1-").arg(i) + QString(".*").repeated(20) + "x",
                { { "OK", "stars" } }));
    }

    static QStringList refusals;
    // The list is static because the handler below can't capture, so it has to be emptied by hand.
    refusals.clear();
    static QtMessageHandler previous;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith("Refusing pattern"))
            refusals << message;
        previous(type, context, message);
    });
    expectBuiltInWarning();
    m_mapping->loadMappings();
    // Taken out again before the first check, for a failed check would leave the function with the
    // handler still in place.
    qInstallMessageHandler(previous);

    const int atoms = refusals.filter("because it is \"beyond the 100000 atoms all maps together may have\"").size();
    const int repeated = refusals
                             .filter("because it is \"beyond the 400 optional or repeated atoms all maps together "
                                     "may have\"")
                             .size();
    // About a hundred of the counted keys fit beside the built-in maps, and about seventeen of the
    // idmatchers.
    QVERIFY2(atoms >= 150 && atoms <= 220, qPrintable(QString::number(atoms)));
    // The files are read in directory order, so which idmatchers are refused isn't known
    // beforehand. The test checks how many there are and doesn't name them.
    QVERIFY2(repeated >= 7 && repeated <= 9, qPrintable(QString::number(repeated)));
    // The two kinds add up to the total, so no pattern was refused for a reason other than the
    // shared limits.
    QCOMPARE(refusals.size(), atoms + repeated);
    QCOMPARE(m_mapping->mapToAction("Remote", QString(990, 'a') + "b000"), QVariantList { "counted" });
    // The last key in sorted order came when the budget was spent, while b000 above got in.
    QCOMPARE(m_mapping->mapToAction("Remote", QString(990, 'a') + "b299"), QVariantList {});
    int answering = 0;
    // Adds one for each source that still gets its action. The dash after the number keeps the
    // sources apart: "Stars1-" is not the beginning of "Stars12-".
    for (int i = 0; i < 25; ++i)
        answering += m_mapping->mapToAction(QString("Stars%1-x").arg(i), "OK") == QVariantList { "stars" };
    QCOMPARE(answering, 25 - repeated);
    QCOMPARE(m_mapping->mapToAction("Keyboard", "Ctrl+Shift+R"), QVariantList { "host:reload" });
}

// The first half checks that a load discards earlier answers, the second uses the matcher directly
// to check its replacing rule and the size of its cache.
void TestInputMapping::resultsAreCachedUntilTheNextLoad()
{
    writeFile(userDir() + "/cache.json", mapJson("Cache", "Remote", { { "OK", "first" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    // This lookup also puts the answer into the cache. Without it the second load would have
    // nothing stale to discard.
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "first" });

    writeFile(userDir() + "/cache.json", mapJson("Cache", "Remote", { { "OK", "second" } }));
    expectBuiltInWarning();
    m_mapping->loadMappings();
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "second" });

    // Created with false, the matcher searches for its patterns anywhere in the text, so "ab"
    // satisfies both "a" and "b" below.
    CachedRegexMatcher matcher(false);
    QVERIFY(matcher.addMatcher("a", "first"));
    QVERIFY(matcher.addMatcher("b", "other"));
    // Adding a known pattern again replaces its value and moves it to the end, hence "other"
    // before "replaced" in the result. The user map that takes over a built-in idmatcher relies on
    // the same rule.
    QVERIFY(matcher.addMatcher("a", "replaced"));
    QCOMPARE(matcher.match("ab"), (QVariantList { "other", "replaced" }));
    QTest::ignoreMessage(QtDebugMsg, "No match for: \"c\"");
    QCOMPARE(matcher.match("c"), QVariantList {});
    // A pattern that doesn't compile is reported through the return value, and the matcher remains
    // usable afterwards.
    QVERIFY(!matcher.addMatcher("[", "broken"));

    // Texts of a client's choosing, each matching an unanchored pattern: the cache stays bounded and the
    // answers stay right.
    QVERIFY(matcher.addMatcher("LIRC", "remote"));
    for (int i = 0; i < 3 * CachedRegexMatcher::MaximumCachedInputs; ++i) {
        const QVariantList answer = matcher.match("LIRC" + QString::number(i));
        if (answer != QVariantList { "remote" })
            QFAIL(qPrintable("wrong answer for input " + QString::number(i)));
        // Checked after each new text and not just at the end, so the limit may not be exceeded
        // even for a moment between two lookups.
        QVERIFY(matcher.cachedInputCount() <= CachedRegexMatcher::MaximumCachedInputs);
    }
    // By now three times as many texts as the cache may hold have passed through. Whether this one
    // is still cached or is matched anew, the answer has to be the same.
    QCOMPARE(matcher.match("ab"), (QVariantList { "other", "replaced" }));
}

void TestInputMapping::watcherReloads_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("add") << "add";
    QTest::newRow("remove") << "remove";
    QTest::newRow("atomic save") << "atomic";
    QTest::newRow("in-place edit") << "inplace";
}

void TestInputMapping::watcherReloads()
{
    QFETCH(QString, change);

    const QString path = userDir() + "/watched.json";
    // Adding needs the file to be absent at first. The other changes need it loaded and watched
    // beforehand, so that there is something to remove or replace.
    if (change != "add") {
        writeFile(path, mapJson("Watched", "Remote", { { "OK", "before" } }));
        expectBuiltInWarning();
        m_mapping->loadMappings();
        QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "before" });
        QVERIFY(m_mapping->watchedPaths().contains(path));
    }
    // The directory itself has to be watched, because a file that doesn't exist yet can't be.
    QVERIFY(m_mapping->watchedPaths().contains(userDir()));

    // Connected before the file is touched, so that the signal can't be missed.
    QSignalSpy reloaded(m_mapping.get(), &InputMapping::mappingChanged);
    QTest::ignoreMessage(QtInfoMsg, "Change to user input path, reloading mappings.");
    expectBuiltInWarning();

    QVariantList expected { "after" };
    const QByteArray after = mapJson("Watched", "Remote", { { "OK", "after" } });
    if (change == "add") {
        writeFile(path, after);
    } else if (change == "remove") {
        QVERIFY(QFile::remove(path));
        expected = {};
    } else if (change == "atomic") {
        // QSaveFile writes a temporary file and renames it over the old one on commit. The path
        // then names a different file, so a watch on the old file alone would go silent.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(after);
        QVERIFY(file.commit());
    } else {
        QFile file(path);
        // Opened for reading and writing without truncation. The directory's entries stay the same
        // in this case, so the watch on the file itself has to report the change.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Same length, so the file is changed in place without being truncated.
        const QByteArray contents = file.readAll().replace("before", "after!");
        // Reading has left the position at the end, and without the step back the new text would
        // be appended.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(contents), qint64(contents.size()));
        expected = { "after!" };
    }

    // More than one reload is acceptable here, and the first may come before the new text is
    // complete. That is why the answer is polled next instead of being compared once.
    QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_mapping->mapToAction("Remote", "OK"), expected, 10000);
    // After an atomic save the new file at this path has to be watched again, or the next edit
    // would go unnoticed. A removed file must have left the list.
    QCOMPARE(m_mapping->watchedPaths().contains(path), change != "remove");
}

void TestInputMapping::exampleCopiesDoNotTriggerAReload()
{
    // Every load rewrites the example copies, under the watched directory.
    QSignalSpy reloaded(m_mapping.get(), &InputMapping::mappingChanged);
    QTest::ignoreMessage(QtInfoMsg, "Change to user input path, reloading mappings.");
    expectBuiltInWarning();
    writeFile(userDir() + "/new.json", mapJson("New", "Remote", { { "OK", "new" } }));
    // Waiting runs the event loop, which delivers the watcher's notice. The test makes no load
    // call of its own after writing the file.
    QVERIFY(reloaded.wait(10000));
    QCOMPARE(m_mapping->mapToAction("Remote", "OK"), QVariantList { "new" });

    // A reload caused by the copies would show within a second.
    QVERIFY(!reloaded.wait(1500));
    // The total must be exactly one: creating the file and filling it count as one change, and the
    // copies written by that reload must not start another, or loading would never come to rest.
    QCOMPARE(reloaded.count(), 1);
}

// Provides a main function with a core application and no GUI, which is enough for the event loop
// that the watcher tests wait in.
QTEST_GUILESS_MAIN(TestInputMapping)
#include "tst_inputmapping.moc"
