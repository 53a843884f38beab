/*
 * Checks how the settings store turns a JSON schema into sections, values, choices and page
 * descriptions, first with the schema it loads by default and then with small ones written inline.
 * Inline schemas go through loadSchema(), which writes them to a temporary file and passes its
 * path to the store; results are read back through findSection() and the helpers below. The store
 * is one shared object, so a test that reads sections has to load its own schema first. The
 * expected choices and lists hold for a build whose platform is "osx", mask bit 1.
 */
#include "core/fatalexception.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "settings/settingsvalue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Sections loaded by one test function or data row stay in this shared store until the next load
// replaces them.
SettingsComponent& store() { return SettingsComponent::Get(); }

// Keeps the order in which descriptions() lists the values, so callers check the sorting as well
// as what is left out. The section must be loaded, because the pointer from findSection() is used
// directly.
QStringList describedKeys(const QString& sectionID)
{
    QStringList keys;
    const QVariantMap description = store().findSection(sectionID)->descriptions();
    for (const QVariant& value : description.value("settings").toList())
        keys << value.toMap().value("key").toString();
    return keys;
}

// Searches the page's list for the key and returns the first match. A key the page does not list
// gives an empty map, from which every field reads as an empty string.
QVariantMap describedValue(const QString& sectionID, const QString& key)
{
    const QVariantMap description = store().findSection(sectionID)->descriptions();
    for (const QVariant& value : description.value("settings").toList()) {
        if (value.toMap().value("key") == key)
            return value.toMap();
    }
    return QVariantMap();
}

// Returns the choices as variants with their types intact, which lets a caller check that a number
// arrived as a double and not as an integer.
QVariantList choiceValues(const QString& sectionID, const QString& key)
{
    QVariantList values;
    for (const QVariant& choice : store().findSection(sectionID)->possibleValues(key))
        values << choice.toMap().value("value");
    return values;
}

// Walks the same list as choiceValues(), so title n belongs to value n.
QStringList choiceTitles(const QString& sectionID, const QString& key)
{
    QStringList titles;
    for (const QVariant& choice : store().findSection(sectionID)->possibleValues(key))
        titles << choice.toMap().value("title").toString();
    return titles;
}
}

// Qt Test runs a slot ending in _data first, then calls the slot of the same name once for each
// row. A new row therefore needs no new test function.
class TestSettingsSchema : public QObject {
    Q_OBJECT
private slots:
    void builtInSections_data();
    void builtInSections();
    void builtInDefaults_data();
    void builtInDefaults();
    void builtInChoicesOnThisPlatform();
    void builtInDescriptions();

    void platformMasks_data();
    void platformMasks();
    void platformNames_data();
    void platformNames();
    void syntheticValues();
    void syntheticSections();
    void readerFailures_data();
    void readerFailures();
    void unreadableSchemaIsFatal();

private:
    bool loadSchema(const QByteArray& json);
    // One directory serves all tests and is removed with the test object. Each loadSchema() call
    // overwrites the same file in it.
    QTemporaryDir m_dir;
};

// Returns false when the file cannot be opened for writing and also when the store rejects the
// schema. Text that does not parse as JSON leaves here as a FatalException instead.
bool TestSettingsSchema::loadSchema(const QByteArray& json)
{
    const QString path = m_dir.filePath("schema.json");
    QFile file(path);
    // Truncate matters because the name is reused: a short schema must not keep the tail of a
    // longer one before it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(json);
    // Closing flushes the buffered bytes, so the store reads the complete text when it opens the
    // path.
    file.close();
    return store().loadDescriptionFrom(path);
}

// Rows follow the schema's sections. Here the hidden ones have order -1 and the visible ones a
// positive order, which may have gaps: "subtitles" is 4 and "other" is 6.
void TestSettingsSchema::builtInSections_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("storage");
    QTest::newRow("state") << "state" << -1 << true << true;
    QTest::newRow("main") << "main" << 1 << false << false;
    QTest::newRow("audio") << "audio" << 2 << false << false;
    QTest::newRow("video") << "video" << 3 << false << false;
    QTest::newRow("subtitles") << "subtitles" << 4 << false << false;
    QTest::newRow("path") << "path" << -1 << true << false;
    QTest::newRow("cec") << "cec" << -1 << true << false;
    QTest::newRow("appleremote") << "appleremote" << -1 << true << false;
    QTest::newRow("system") << "system" << -1 << true << false;
    QTest::newRow("other") << "other" << 6 << false << false;
}

// Reloads the schema for each row, so the version and the full list of section names are checked
// again every time.
void TestSettingsSchema::builtInSections()
{
    QFETCH(QString, id);
    QFETCH(int, order);
    QFETCH(bool, hidden);
    QFETCH(bool, storage);

    QVERIFY(store().loadDescription());
    QCOMPARE(store().settingsVersion(), 7);
    // These names are in alphabetical order; the position on the page is tested separately through
    // order().
    QCOMPARE(store().sections().keys(),
        (QStringList {
            "appleremote", "audio", "cec", "main", "other", "path", "state", "subtitles", "system", "video" }));

    const SettingsSection* section = store().findSection(id);
    // QVERIFY leaves the function on failure, so the lines below never use a null section.
    QVERIFY(section);
    QCOMPARE(section->order(), order);
    QCOMPARE(section->isHidden(), hidden);
    QCOMPARE(section->isStorage(), storage);
    // 63 is 1+2+4+8+16+32, every platform bit set. The cast gives both sides the same type, which
    // QCOMPARE needs.
    QCOMPARE(section->platforms(), quint8(63));
}

// The expected column is a QVariant so that text, booleans and numbers fit in one table. Write
// numbers with a decimal point: QVariant(75) holds an int and would fail the type check, while
// QVariant(75.0) passes.
void TestSettingsSchema::builtInDefaults_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("geometry") << "state"
                              << "geometry" << QVariant(QString(""));
    QTest::newRow("webMode") << "main"
                             << "webMode" << QVariant("desktop");
    QTest::newRow("fullscreen") << "main"
                                << "fullscreen" << QVariant(false);
    QTest::newRow("logLevel") << "main"
                              << "logLevel" << QVariant("debug");
    QTest::newRow("useSystemVideoCodecs") << "main"
                                          << "useSystemVideoCodecs" << QVariant(false);
    QTest::newRow("showPowerOptions") << "main"
                                      << "showPowerOptions" << QVariant(true);
    QTest::newRow("channels") << "audio"
                              << "channels" << QVariant("auto");
    QTest::newRow("device") << "audio"
                            << "device" << QVariant("auto");
    QTest::newRow("refreshrate.delay") << "video"
                                       << "refreshrate.delay" << QVariant(3.0);
    QTest::newRow("hardwareDecoding") << "video"
                                      << "hardwareDecoding" << QVariant("copy");
    QTest::newRow("force_transcode_dovi") << "video"
                                          << "force_transcode_dovi" << QVariant(true);
    QTest::newRow("audio_delay.24hz") << "video"
                                      << "audio_delay.24hz" << QVariant(0.0);
    QTest::newRow("cache") << "video"
                           << "cache" << QVariant(75.0);
    QTest::newRow("default_playback_speed") << "video"
                                            << "default_playback_speed" << QVariant(1.0);
    QTest::newRow("border_size") << "subtitles"
                                 << "border_size" << QVariant(-1.0);
    QTest::newRow("font") << "subtitles"
                          << "font" << QVariant("sans-serif");
    QTest::newRow("startupurl_desktop") << "path"
                                        << "startupurl_desktop" << QVariant("bundled");
    QTest::newRow("hdmiport") << "cec"
                              << "hdmiport" << QVariant(0.0);
    QTest::newRow("emulatezdv") << "appleremote"
                                << "emulatezdv" << QVariant(true);
    QTest::newRow("systemname") << "system"
                                << "systemname" << QVariant("OrvelleMediaPlayer");
    QTest::newRow("other_conf") << "other"
                                << "other_conf" << QVariant(QString(""));
    // Readable although this platform's page never lists it.
    QTest::newRow("passthrough.truehd") << "audio"
                                        << "passthrough.truehd" << QVariant(false);
}

void TestSettingsSchema::builtInDefaults()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    QVERIFY(store().loadDescription());
    const QVariant value = store().findSection(section)->defaultValue(key);
    // Numbers are doubles, whole or not.
    QCOMPARE(value.userType(), expected.userType());
    // QVariant's equality converts between number types, so an integer 3 would equal 3.0 here. The
    // type comparison before this line is what tells them apart.
    QCOMPARE(value, expected);
    // Nothing has been written since the load, so value() has to answer with the default.
    QCOMPARE(store().findSection(section)->value(key), expected);
}

// Compares whole lists, so an added choice, a lost one or a changed order fails. Titles and values
// are checked apart because a title may differ from the value that is stored, as in "Enabled
// (Old)" for "osx_compat".
void TestSettingsSchema::builtInChoicesOnThisPlatform()
{
    QVERIFY(store().loadDescription());
    QCOMPARE(choiceValues("video", "hardwareDecoding"), (QVariantList { "enabled", "osx_compat", "copy", "disabled" }));
    QCOMPARE(choiceTitles("video", "hardwareDecoding"),
        (QStringList { "Enabled (Modern)", "Enabled (Old)", "Copy", "Disabled" }));
    QCOMPARE(choiceValues("video", "cache"), (QVariantList { 10.0, 75.0, 150.0, 500.0 }));
    // The list comparison above would also accept integers, so the type of one element is checked
    // on its own.
    QCOMPARE(choiceValues("video", "cache").at(0).userType(), int(QMetaType::Double));
    QCOMPARE(choiceTitles("video", "aspect"),
        (QStringList {
            "Default", "Normal", "Zoom", "Force 4:3", "Force 16:9", "Force 16:9 if 4:3", "Stretch", "No Scale" }));
    QCOMPARE(choiceTitles("audio", "channels"),
        (QStringList { "Auto", "Stereo", "5.1 Surround Sound", "7.1 Surround Sound" }));
    QCOMPARE(choiceTitles("main", "logLevel"),
        (QStringList { "trace", "debug", "info", "warn", "error", "fatal", "disable" }));
    QCOMPARE(choiceValues("subtitles", "size"), (QVariantList { -1.0, 18.0, 24.0, 32.0, 42.0, 60.0 }));
    QCOMPARE(choiceTitles("subtitles", "color").size(), 8);
    // Compares two settings with each other instead of with a fixed list: their titles may change,
    // but only together.
    QCOMPARE(choiceTitles("subtitles", "border_color"), choiceTitles("subtitles", "background_color"));
}

// Looks at the page's view of the schema: which keys are listed and in what order, then single
// fields, and finally that values missing from the page remain in the section.
void TestSettingsSchema::builtInDescriptions()
{
    QVERIFY(store().loadDescription());

    // The page's lists on this platform: only "windows"/"linux"/"oe" values and hidden ones are left out.
    QCOMPARE(describedKeys("main"),
        (QStringList { "fullscreen", "alwaysOnTop", "forceFSScreen", "checkForUpdates", "enableInputRepeat" }));
    QCOMPARE(describedKeys("audio"),
        (QStringList {
            "devicetype", "channels", "device", "normalize", "exclusive", "passthrough.ac3", "passthrough.dts" }));
    QCOMPARE(describedKeys("other"), QStringList { "other_conf" });
    QVERIFY(!describedKeys("video").contains("audio_delay.normal"));
    QVERIFY(describedKeys("video").contains("default_playback_speed"));
    QCOMPARE(describedKeys("video").first(), QStringLiteral("refreshrate.auto_switch"));

    QCOMPARE(describedValue("main", "fullscreen").value("displayName").toString(), QStringLiteral("Full Screen"));
    QVERIFY(!describedValue("main", "fullscreen").value("help").toString().isEmpty());
    QVERIFY(describedValue("video", "prefer_transcode_to_h265").value("help").toString().isEmpty());
    QCOMPARE(describedValue("other", "other_conf").value("inputType").toString(), QStringLiteral("textarea"));
    QCOMPARE(describedValue("other", "other_conf").value("displayName").toString(),
        QStringLiteral("Manual MPV Configuration"));
    // Looks for a real tab character in the help text, not for a backslash followed by a letter.
    QVERIFY(describedValue("subtitles", "ass_style_override").value("help").toString().contains('\t'));

    // The three passthrough options the platform mask keeps from the page still exist and are stored.
    const QVariantMap audio = store().findSection("audio")->allValues();
    for (const char* key : { "passthrough.eac3", "passthrough.dts-hd", "passthrough.truehd" })
        QVERIFY2(audio.contains(key), key);
}

// The masks are sums of the bits tested in platformNames_data(): osx 1, linux 2, oe_x86 4, oe_rpi
// 8, windows 16, freebsd 32. A plain string and a list are both accepted for either key.
void TestSettingsSchema::platformMasks_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<int>("mask");
    // With neither key present, the object applies to every platform.
    QTest::newRow("nothing") << QByteArray("{}") << 63;
    QTest::newRow("only osx") << QByteArray(R"({"platforms": "osx"})") << 1;
    // linux 2 + windows 16 = 18.
    QTest::newRow("only list") << QByteArray(R"({"platforms": ["linux", "windows"]})") << 18;
    QTest::newRow("only oe") << QByteArray(R"({"platforms": "oe"})") << 12;
    // An unknown name adds no bit, and the result does not fall back to 63. An object that names
    // only unknown platforms therefore applies nowhere.
    QTest::newRow("only unknown") << QByteArray(R"({"platforms": ["beos"]})") << 0;
    // An empty list differs from a missing key: it gives 0, where "{}" gives 63.
    QTest::newRow("only empty list") << QByteArray(R"({"platforms": []})") << 0;
    // The 2 in the list is skipped as a non-string; it is not taken as a mask, so only osx counts.
    QTest::newRow("non-strings ignored") << QByteArray(R"({"platforms": ["osx", 2, null]})") << 1;
    // Exclusion starts from all platforms and removes bits: "oe" covers 4+8, and 63-12 = 51.
    QTest::newRow("excluded text") << QByteArray(R"({"platforms_excluded": "oe"})") << 51;
    QTest::newRow("excluded list") << QByteArray(R"({"platforms_excluded": ["oe"]})") << 51;
    // 63 - 1 (osx) - 8 (oe_rpi) = 54, so oe_x86 keeps its bit.
    QTest::newRow("excluded two") << QByteArray(R"({"platforms_excluded": ["osx", "oe_rpi"]})") << 54;
    QTest::newRow("excluded any") << QByteArray(R"({"platforms_excluded": "any"})") << 0;
    // When both keys are present the exclusion is ignored. Otherwise osx would be added and
    // removed again, giving 0 instead of 1.
    QTest::newRow("platforms win") << QByteArray(R"({"platforms": "osx", "platforms_excluded": "osx"})") << 1;
}

// The mask functions are static and depend on their argument here, so this test and
// platformNames() load no schema.
void TestSettingsSchema::platformMasks()
{
    QFETCH(QByteArray, object);
    QFETCH(int, mask);
    // A syntax error in a row's JSON would give an empty object and so the mask 63. An unexpected
    // 63 can mean a mistyped row.
    QCOMPARE(SettingsComponent::platformMaskFromObject(QJsonDocument::fromJson(object).object()), mask);
}

// Each single platform has its own bit, while "oe" is the group 4+8 = 12 and "any" is all six
// bits, 63. Names match exactly, and one that is not known yields 0 instead of an error.
void TestSettingsSchema::platformNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mask");
    QTest::newRow("osx") << "osx" << 1;
    QTest::newRow("linux") << "linux" << 2;
    QTest::newRow("oe_x86") << "oe_x86" << 4;
    QTest::newRow("oe_rpi") << "oe_rpi" << 8;
    QTest::newRow("oe") << "oe" << 12;
    QTest::newRow("windows") << "windows" << 16;
    QTest::newRow("freebsd") << "freebsd" << 32;
    QTest::newRow("any") << "any" << 63;
    QTest::newRow("case matters") << "OSX" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestSettingsSchema::platformNames()
{
    QFETCH(QString, name);
    QFETCH(int, mask);
    QCOMPARE(SettingsComponent::platformFromString(name), mask);
}

// Feeds the reader one section full of irregular entries and checks which survive, with which
// default and choices, and in which order.
void TestSettingsSchema::syntheticValues()
{
    // Must be set before the load that prints the warning. It also fails the test if the warning
    // never comes, so it proves that the duplicate is reported.
    QTest::ignoreMessage(QtWarningMsg, "\"Trying to register s.first multiple times\"");
    // Three entries are skipped: the one with no default, the one whose name is null, and the bare
    // string. "last" is kept although its default is null, so what counts is that the default key
    // is present, not what it holds.
    QVERIFY(loadSchema(R"([
        {"section": "s", "values": [
            {"value": "nodefault"},
            {"value": null, "default": 1},
            "not an object",
            {"value": "first", "default": 1, "help": "h", "display_name": "First"},
            {"value": "nowhere", "default": [{"value": 1, "platforms": "linux"}, {"value": 2, "platforms": []}]},
            {"value": "picked", "default": [{"value": "x", "platforms_excluded": "osx"}, {"value": "y"}, {"value": "z"}]},
            {"value": "choices", "default": "a", "possible_values": [
                ["a", "A"], ["b", "B", "not an object"], ["c", "C", {"platforms": "linux"}],
                ["d", "D", {"platforms_excluded": "linux"}], ["e"], "f", [1, "One", {}, "extra"]]},
            {"value": "first", "default": 2},
            {"value": "last", "default": null, "hidden": true}
        ]}
    ])"));
    // Without a "__meta__" entry the version is -1; a number from an earlier load does not carry
    // over.
    QCOMPARE(store().settingsVersion(), -1);
    SettingsSection* section = store().findSection("s");
    QVERIFY(section);
    QCOMPARE(section->keys(), (QStringList { "choices", "first", "last", "nowhere", "picked" }));

    // A default list with no entry for this platform leaves the default invalid.
    QVERIFY(!section->defaultValue("nowhere").isValid());
    QVERIFY(!section->value("nowhere").isValid());
    // Entries of a default list are tried in order and the first that fits wins: "x" excludes osx,
    // "y" has no limit and is taken, and "z" is not used although it would fit too.
    QCOMPARE(section->defaultValue("picked"), QVariant("y"));
    // The duplicate was refused; the first stays.
    QCOMPARE(section->defaultValue("first"), QVariant(1.0));
    QVERIFY(section->defaultValue("last").isNull());

    // "c" is for linux only, while "d" merely excludes linux and stays. ["e"] has no title and "f"
    // is not a list, so both are dropped. A third element that is not an object is ignored, as is
    // a fourth element, so "b" and 1 are kept.
    QCOMPARE(choiceValues("s", "choices"), (QVariantList { "a", "b", "d", 1.0 }));
    QCOMPARE(choiceTitles("s", "choices"), (QStringList { "A", "B", "D", "One" }));

    // Skipped elements do not count; the refused duplicate does.
    const QVariantList settings = section->descriptions().value("settings").toList();
    // Five values are registered, but "last" is hidden, which leaves four for the page.
    QCOMPARE(settings.size(), 4);
    QStringList order;
    for (const QVariant& setting : settings)
        order << setting.toMap().value("key").toString();
    // The page follows the order of the schema, while keys() above is alphabetical.
    QCOMPARE(order, (QStringList { "first", "nowhere", "picked", "choices" }));
    QCOMPARE(settings.at(0).toMap().value("displayName").toString(), QStringLiteral("First"));
    QCOMPARE(settings.at(0).toMap().value("help").toString(), QStringLiteral("h"));
}

// Covers the section level: the version entry, the optional keys and their fallbacks, hiding by
// platform, and two sections with one id.
void TestSettingsSchema::syntheticSections()
{
    QVERIFY(loadSchema(R"([
        {"section": "__meta__", "version": 9, "other": 1},
        {"section": "a", "order": 3, "hidden": true, "storage": true, "values": []},
        {"section": "b", "platforms": [], "values": [{"value": "x", "default": 1}]},
        {"section": "c", "platforms": "linux", "values": []},
        {"section": "d", "values": [{"value": "one", "default": 1}]},
        {"section": "d", "values": [{"value": "two", "default": 2}]}
    ])"));
    QCOMPARE(store().settingsVersion(), 9);
    // "__meta__" supplies the version and does not become a section.
    QCOMPARE(store().sections().keys(), (QStringList { "a", "b", "c", "d" }));
    QCOMPARE(store().findSection("a")->order(), 3);
    QVERIFY(store().findSection("a")->isStorage());
    QVERIFY(store().findSection("a")->isHidden());
    // A section that gives no order gets -1.
    QCOMPARE(store().findSection("b")->order(), -1);
    // "b" has no "hidden" key, but its empty platform list gives mask 0, which hides it. Such a
    // section is still loaded and can be found; "c", limited to linux, behaves the same way here.
    QVERIFY(store().findSection("b")->isHidden());
    QVERIFY(store().findSection("c")->isHidden());
    QVERIFY(!store().findSection("d")->isHidden());
    // A later section of the same id replaces the earlier one.
    QCOMPARE(store().findSection("d")->keys(), QStringList { "two" });
}

// Two kinds of failure are covered. A wrong root, a non-object element or a missing section
// keyword ends the load with false, keeping the sections read so far; a bad "values" entry costs
// only its own section and the load still returns true.
void TestSettingsSchema::readerFailures_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("sections");

    // The empty list also shows that sections from the previous load are gone, even though this
    // load fails.
    QTest::newRow("not an array") << QByteArray(R"({"section": "a", "values": []})") << false
                                  << "The object needs to be an array" << QStringList();
    // Reading stops at the 1, so "a" is kept and "b" is never reached.
    QTest::newRow("element not an object")
        << QByteArray(R"([{"section": "a", "values": []}, 1, {"section": "b", "values": []}])") << false
        << "Hoped to find sections in the root array, but they where not JSON objects" << QStringList { "a" };
    QTest::newRow("no section keyword") << QByteArray(
        R"([{"section": "a", "values": []}, {"values": []}, {"section": "b", "values": []}])")
                                        << false << "A section needs to contain the section keyword."
                                        << QStringList { "a" };
    // "a" is reported and skipped, and reading goes on to "b".
    QTest::newRow("values not an array") << QByteArray(
        R"([{"section": "a", "values": {}}, {"section": "b", "values": []}])")
                                         << true << "section object: \"a\" did not contain a values array"
                                         << QStringList { "b" };
    QTest::newRow("values missing") << QByteArray(R"([{"section": "a"}, {"section": "b", "values": []}])") << true
                                    << "section object: \"a\" did not contain a values array" << QStringList { "b" };
    // Standard JSON has no comments, so the reader has to cope with these lines itself, whether or
    // not they are indented.
    QTest::newRow("comment lines") << QByteArray(
        "// a comment\n[\n  // another\n  {\"section\": \"a\", \"values\": []}\n]")
                                   << true << QString() << QStringList { "a" };
}

void TestSettingsSchema::readerFailures()
{
    QFETCH(QByteArray, schema);
    QFETCH(bool, result);
    QFETCH(QString, message);
    QFETCH(QStringList, sections);

    // Registered before the load, this both silences the message and requires it. Rows without a
    // message register nothing.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, message.toUtf8().constData());
    QCOMPARE(loadSchema(schema), result);
    QCOMPARE(store().sections().keys(), sections);
}

// Text that cannot be parsed and a file that cannot be read throw, unlike the failures above,
// which only return false. Callers of the loader need to handle both.
void TestSettingsSchema::unreadableSchemaIsFatal()
{
    // A pattern is used because the text after the colon depends on the parser; the test only
    // requires that some detail is given in quotes.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to read settings description: \".+\"$"));
    // Caught by hand because QVERIFY_EXCEPTION_THROWN checks only the type, and here the
    // exception's message is compared too.
    try {
        loadSchema("[{\"section\": ");
        // Reached only if the load returned normally, in which case the test must not pass.
        QFAIL("no exception");
    } catch (const FatalException& e) {
        QCOMPARE(e.message(), QStringLiteral("Failed to read settings description!"));
    }

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Failed to read settings description:"));
    // No test creates this file, so the path lies in an existing directory but cannot be opened.
    QVERIFY_EXCEPTION_THROWN(store().loadDescriptionFrom(m_dir.filePath("missing.json")), FatalException);
}

// Provides main() with a QCoreApplication, so the test needs no display. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettingsSchema)
#include "tst_settingsschema.moc"
