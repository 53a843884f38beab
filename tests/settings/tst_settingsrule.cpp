// What the page, the host commands and key maps may write into a setting, on every road into the
// store: a value that does not fit its setting as the built-in schema declares it is refused with one
// warning and the stored value stays; settings only the configuration file changes keep their values
// through every reset; all stored values together stay far below what a start reads.
#include "input/inputcomponent.h"
#include "messagerecorder.h"
#include "settings/settingscomponent.h"
#include "settings/settingsrule.h"
#include "settings/settingssection.h"
#include "settingstesthelpers.h"
#include "system/systemcomponent.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace SettingsTest;

namespace {
// Each test works on this one shared instance, so what a test writes would still be there for the
// next one if init() did not start afresh.
SettingsComponent& store() { return SettingsComponent::Get(); }

// The three ways a value is written in valuesFitTheirSettings(). Each must give the same verdict
// on the same value.
enum class Road { SetValue, SetValues, SetSetting };

// The sides are QVariants so that a row can mix number types: 800.0 is a whole number held as a
// double and must fit, 800.5 must not.
QVariantMap rectangle(const QVariant& x, const QVariant& y, const QVariant& width, const QVariant& height)
{
    return { { "x", x }, { "y", y }, { "width", width }, { "height", height } };
}

// The "set_setting" argument's JSON text of a value.
QString jsonText(const QVariant& value)
{
    // A JSON document holds only an array or an object at its top, so the value goes into a
    // one-element array and the two brackets are cut off again: true becomes [true] and then true,
    // while the text "true" keeps its quotes and stays a text.
    const QByteArray array
        = QJsonDocument(QJsonArray { QJsonValue::fromVariant(value) }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Counts only the warnings since the mark that report a refused change, so other warnings do not
// disturb the tests. Callers compare with an exact number, which also catches a refusal that warns
// twice.
int refusals(int mark)
{
    int count = 0;
    for (const QString& warning : MessageRecorder::warningsSince(mark))
        count += warning.startsWith("Refused to change") ? 1 : 0;
    return count;
}
}

class TestSettingsRule : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first init(). The recorder has to be in place before any write, because
    // refusals() counts from what it has recorded.
    void initTestCase()
    {
        setApplicationNames();
        MessageRecorder::install();
    }
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // values written by another. If the start fails, the row fails here and its body is not run.
    void init() { QVERIFY(startFresh()); }

    void valuesFitTheirSettings_data();
    void valuesFitTheirSettings();
    void fileOnlySettingsKeepTheirValues_data();
    void fileOnlySettingsKeepTheirValues();
    void cycleNeverReachesFileOnlySettings();
    void choicesFilledAtRunTime();
    void bloatIsRefusedAndEverythingStays();
    void boundCoversWhatTheFilesTake();
};

void TestSettingsRule::valuesFitTheirSettings_data()
{
    // The road is carried as an int and cast back in the test, so the enum needs no registration
    // as a metatype.
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("fits");

    // The NUL is appended as a QChar because a string literal converted to QString would end at
    // it.
    const QString nul = QString("/etc/passwd") + QChar(0);
    // Exactly as many ASCII characters as the limit has bytes. The row using it expects a refusal,
    // so a text of this length is already too large.
    const QString huge(SettingsRule::MaximumValueBytes, QLatin1Char('x'));
    // The key is a QString rather than a literal because the row with the overlong key builds it
    // at run time.
    struct Row {
        const char* name;
        const char* section;
        QString key;
        QVariant value;
        bool fits;
    };
    // A row fixes the type of its value as well as the content: 500.0 fits the cache setting,
    // while "150" is refused for being text. Numbers are mostly written as doubles, the type a
    // JSON number has. The key "extra" stands for a setting with no declared type or choices, so
    // lists and maps fit there, but control characters are still refused at any depth and in map
    // keys. For showPowerOptions, ignoreSSLErrors and startupurl_extension, even a value of the
    // right type is refused.
    const QList<Row> rows {
        { "boolean", "main", "fullscreen", true, true },
        { "boolean as text", "main", "fullscreen", "true", false },
        { "boolean as number", "main", "fullscreen", 1.0, false },
        { "boolean as list", "main", "alwaysOnTop", QVariantList { true }, false },
        { "listed number", "video", "cache", 500.0, true },
        { "unlisted number", "video", "cache", 100000.0, false },
        { "listed number as text", "video", "cache", "150", false },
        { "listed text", "video", "aspect", "zoom", true },
        { "unlisted text", "video", "aspect", "odd", false },
        { "listed text of another kind", "subtitles", "size", "18", false },
        { "default of a listed setting", "audio", "device", "auto", true },
        { "device the engine does not list", "audio", "device", "alsa/file:FILE=|touch /tmp/x", false },
        { "number within its range", "video", "audio_delay.normal", -250.0, true },
        { "number past its range", "video", "audio_delay.24hz", 301.0, false },
        { "number below its range", "video", "refreshrate.delay", -1.0, false },
        { "number as text", "video", "refreshrate.delay", "5", false },
        { "number without range", "cec", "hdmiport", 3.0, true },
        { "text", "video", "debug.force_vo", "gpu", true },
        { "text with a line feed", "video", "debug.force_vo", "gpu\nx", false },
        { "text with NUL", "main", "userWebClient", QString("a") + QChar(0) + "b", false },
        { "text with DEL", "main", "userWebClient", QString("a") + QChar(0x7f), false },
        { "text as number", "video", "debug.force_vo", 5.0, false },
        { "lines", "other", "other_conf", "volume-max=150\r\nsub-delay=0.5\n", true },
        { "lines with NUL", "other", "other_conf", QString("a=1\n") + QChar(0), false },
        { "lines with ESC", "other", "other_conf", QString("a=1\n") + QChar(0x1b), false },
        { "http start address", "path", "startupurl_desktop", "http://127.0.0.1:8096/web/index.html", true },
        { "https start address", "path", "startupurl_desktop", "https://media.example/web/", true },
        { "bundled start address", "path", "startupurl_desktop", "bundled", true },
        { "file start address", "path", "startupurl_desktop", "file:///etc/passwd", false },
        { "data start address", "path", "startupurl_desktop", "data:text/html,<script>x</script>", false },
        { "chrome start address", "path", "startupurl_desktop", "chrome://crash", false },
        { "javascript start address", "path", "startupurl_desktop", "javascript:alert(1)", false },
        { "blob start address", "path", "startupurl_desktop", "blob:http://media.example/1", false },
        { "start address without host", "path", "startupurl_desktop", "http:///etc/passwd", false },
        { "start address with a line feed", "path", "startupurl_desktop", "http://media.example/\nx", false },
        { "extension path", "path", "startupurl_extension", "/tmp/", false },
        { "extension path cut by NUL", "path", "startupurl_extension", nul, false },
        { "extension path as its default", "path", "startupurl_extension", "bundled", false },
        { "power options", "main", "showPowerOptions", false, false },
        { "certificate checks", "main", "ignoreSSLErrors", true, false },
        { "rectangle", "state", "geometry", rectangle(10, -20, 800.0, 600.0), true },
        { "rectangle of fractions", "state", "geometry", rectangle(10, 20, 800.5, 600), false },
        { "rectangle without a size", "state", "geometry", QVariantMap { { "x", 1 }, { "y", 2 } }, false },
        { "rectangle as text", "state", "geometry", "g", false },
        { "free list", "main", "extra", QVariantList { 1.0, "a b", QVariantMap { { "k", true } } }, true },
        { "free text with CR", "main", "extra", "a\rb", false },
        { "free map with a control in a key", "main", "extra", QVariantMap { { "k\n", 1 } }, false },
        { "free map with a control deep inside", "main", "extra",
            QVariantMap { { "k", QVariantList { QVariantList { "\t" } } } }, false },
        { "free number too large", "main", "extra", 1e300, false },
        { "free number infinite", "main", "extra", std::numeric_limits<double>::infinity(), false },
        { "key with a control", "main", "ex\ntra", "x", false },
        { "key too long", "main", QString(SettingsRule::MaximumNameLength + 1, QLatin1Char('k')), "x", false },
        { "value too large", "main", "extra", huge, false },
    };
    // The text becomes the first half of the row's name, so a failure shows which road let the
    // value through or turned it away.
    const QList<QPair<Road, const char*>> roads { { Road::SetValue, "setValue" }, { Road::SetValues, "setValues" },
        { Road::SetSetting, "set_setting" } };
    // Every row runs once on each road, except for the two combinations skipped below.
    for (const auto& road : roads) {
        for (const Row& row : rows) {
            // JSON has no infinity; a host command's text cannot carry it.
            if (road.first == Road::SetSetting
                && (row.value.userType() == QMetaType::Double && !std::isfinite(row.value.toDouble())))
                continue;
            // The page handing back a section as it is stored changes nothing and is no refusal.
            if (road.first == Road::SetValues
                && QLatin1String(row.name) == QLatin1String("extension path as its default"))
                continue;
            QTest::addRow("%s: %s", road.second, row.name)
                << int(road.first) << row.section << row.key << row.value << row.fits;
        }
    }
}

void TestSettingsRule::valuesFitTheirSettings()
{
    QFETCH(int, road);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, fits);

    // An invalid QVariant stands for a key that is not stored. A refused write to a new key must
    // therefore leave it absent, not stored with an empty value. The section is used without a
    // null check, so a row may only name a section that exists after the start.
    const QVariant before = store().findSection(section)->hasValue(key) ? store().value(section, key) : QVariant();
    // Taken before the write because it serves twice: as the base of the section the page hands
    // back, and as the state a refusal must leave untouched.
    const QVariantMap sectionBefore = store().findSection(section)->allValues();
    // Spy and mark both have to exist before the write, or the message and the warning it causes
    // would be missed.
    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    const int mark = MessageRecorder::mark();

    switch (Road(road)) {
    case Road::SetValue:
        store().setValue(section, key, value);
        break;
    case Road::SetValues: {
        // The page hands back the whole section with the one value changed.
        QVariantMap values = sectionBefore;
        // Replaces the stored value or adds a new key. The other keys go back as they stand, and
        // for main and path that includes settings only the file may change. They must not add
        // refusals, since the total expected below is 0 or 1.
        values.insert(key, value);
        store().setValues({ { "key", section }, { "value", values } });
        break;
    }
    case Road::SetSetting:
        // Gives, for example, main.fullscreen true for the boolean and main.fullscreen "true" for
        // the text, so the command can tell the two apart.
        store().setSettingCommand(section + "." + key + " " + jsonText(value));
        break;
    }

    // A refusal must give exactly one warning, and a value that fits must give none.
    QCOMPARE(refusals(mark), fits ? 0 : 1);
    const QVariant after = store().findSection(section)->hasValue(key) ? store().value(section, key) : QVariant();
    if (fits) {
        // Either comparison is enough, because a value sent as JSON text may come back with
        // another number type, such as the int 10 of the rectangle as a double.
        QVERIFY(SettingsRule::sameValue(after, value) || after == value);
    } else {
        QCOMPARE(after, before);
        // Nothing else changed either.
        QCOMPARE(store().findSection(section)->allValues(), sectionBefore);
        // Looks at the file on disk as well as the memory: the state section is kept in the
        // storage file, the other sections used here in the configuration file. The expected map
        // is also taken through JSON, so both sides have the same number types.
        QCOMPARE(savedObject(section == "state" ? storagePath() : confPath())
                     .value("sections")
                     .toObject()
                     .value(section)
                     .toObject()
                     .toVariantMap(),
            QJsonObject::fromVariantMap(sectionBefore).toVariantMap());
    }
    // Only the host command is checked for messages: one when the value was taken, none when it
    // was refused.
    if (Road(road) == Road::SetSetting)
        QCOMPARE(messages.count(), fits ? 1 : 0);
}

// The user's file turned power actions and certificate checks off and named an extension folder; no road
// of the page changes that, resets included.
void TestSettingsRule::fileOnlySettingsKeepTheirValues_data()
{
    QTest::addColumn<QString>("call");
    // Each name selects a branch in the test. The last one, executeActions, is handled by the
    // final else, so a new name without a branch of its own would silently run that one.
    for (const char* call : { "setValue", "setValues with it", "setValues without it", "setValues null",
             "resetToDefault", "resetToDefaultAll", "removeValue", "set_setting", "executeActions" })
        QTest::newRow(call) << call;
}

void TestSettingsRule::fileOnlySettingsKeepTheirValues()
{
    QFETCH(QString, call);
    useFreshHome();
    // alwaysOnTop and startupurl_desktop are also set away from their defaults, false and
    // "bundled". They are the counterpart: the branches check that these do go back, which shows
    // that the reset really ran.
    QVERIFY(startWith(R"({"version": 7, "sections": {
        "main": {"showPowerOptions": false, "ignoreSSLErrors": true, "alwaysOnTop": true},
        "path": {"startupurl_extension": "/the/users/own/", "startupurl_desktop": "https://media.example/"}}})",
        R"({"version": 7, "sections": {"state": {"geometry": ""}}})"));

    // All three values differ from their defaults, so a reset that reached one of them would show.
    // It is checked before the call, to prove that the file was read, and again after it.
    auto kept = [] {
        return store().value("main", "showPowerOptions") == QVariant(false)
            && store().value("main", "ignoreSSLErrors") == QVariant(true)
            && store().value("path", "startupurl_extension") == QVariant("/the/users/own/");
    };
    QVERIFY(kept());
    // Set after the start, so warnings from reading the files are not counted.
    const int mark = MessageRecorder::mark();
    if (call == "setValue") {
        store().setValue("main", "showPowerOptions", true);
        store().setValue("main", "ignoreSSLErrors", false);
        store().setValue("path", "startupurl_extension", "bundled");
        QCOMPARE(refusals(mark), 3);
    } else if (call == "setValues with it") {
        // Refusals are counted per setting, not per call: two in main and one in path make three.
        store().setValues({ { "key", "main" },
            { "value", QVariantMap { { "showPowerOptions", true }, { "ignoreSSLErrors", false } } } });
        store().setValues({ { "key", "path" }, { "value", QVariantMap { { "startupurl_extension", "/tmp/" } } } });
        QCOMPARE(refusals(mark), 3);
    } else if (call == "setValues without it") {
        // Handing back a section replaces it, so a setting left out returns to its default. The
        // settings only the file changes are the exception: leaving them out must not reset them.
        store().setValues({ { "key", "main" }, { "value", QVariantMap { { "fullscreen", true } } } });
        store().setValues({ { "key", "path" }, { "value", QVariantMap() } });
        QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
        QCOMPARE(store().value("path", "startupurl_desktop"), QVariant("bundled"));
    } else if (call == "setValues null") {
        // A QVariant holding nullptr is how Qt represents a JSON null, which is not the same as an
        // invalid QVariant. For a section it acts as a reset.
        store().setValues({ { "key", "main" }, { "value", QVariant::fromValue(nullptr) } });
        store().setValues({ { "key", "path" }, { "value", QVariant::fromValue(nullptr) } });
        QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
    } else if (call == "resetToDefault") {
        store().resetToDefault("main");
        store().resetToDefault("path");
        QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
        QCOMPARE(store().value("path", "startupurl_desktop"), QVariant("bundled"));
    } else if (call == "resetToDefaultAll") {
        store().resetToDefaultAll();
        QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
    } else if (call == "removeValue") {
        // Given the name of a section, removeValue() puts the section back to its defaults. With
        // another name it removes a single value, as bloatIsRefusedAndEverythingStays() does with
        // "big0".
        store().removeValue("main");
        store().removeValue("path");
        QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
    } else if (call == "set_setting") {
        store().setSettingCommand("main.showPowerOptions true");
        store().setSettingCommand("main.ignoreSSLErrors false");
        // The argument is JSON, so a text needs its quotes.
        store().setSettingCommand("path.startupurl_extension \"bundled\"");
        QCOMPARE(refusals(mark), 3);
    } else {
        store().componentPostInitialize();
        // The road of key maps: two set_setting and two cycle_setting commands, each of which must
        // be refused with its own warning.
        InputComponent::Get().executeActions(
            { "host:set_setting main.showPowerOptions true", "host:cycle_setting main.showPowerOptions",
                "host:cycle_setting main.ignoreSSLErrors", "host:set_setting path.startupurl_extension \"/tmp/\"" });
        QCOMPARE(refusals(mark), 4);
    }
    QVERIFY(kept());
    // The values must also still be written in the configuration file. If they were right only in
    // memory, the next start would lose them.
    const QJsonObject sections = savedObject(confPath()).value("sections").toObject();
    QCOMPARE(sections.value("main").toObject().value("showPowerOptions"), QJsonValue(false));
    QCOMPARE(sections.value("main").toObject().value("ignoreSSLErrors"), QJsonValue(true));
    QCOMPARE(sections.value("path").toObject().value("startupurl_extension"), QJsonValue("/the/users/own/"));
}

void TestSettingsRule::cycleNeverReachesFileOnlySettings()
{
    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    const int mark = MessageRecorder::mark();
    // Cycling a boolean would flip it, so both settings are checked below to still have their
    // defaults, true and false.
    store().cycleSettingCommand("main.showPowerOptions");
    store().cycleSettingCommand("main.ignoreSSLErrors");
    QCOMPARE(refusals(mark), 2);
    QCOMPARE(messages.count(), 0);
    QCOMPARE(store().value("main", "showPowerOptions"), QVariant(true));
    QCOMPARE(store().value("main", "ignoreSSLErrors"), QVariant(false));

    // A value the file holds that is none of the choices steps to the first choice, which fits.
    store().findSection("video")->setValue("cache", 100000.0);
    store().cycleSettingCommand("video.cache");
    QCOMPARE(store().value("video", "cache"), QVariant(10.0));
    // The spy has been counting since the start of the test, so this single message belongs to the
    // cache step and the two refused cycles sent none.
    QCOMPARE(messages.count(), 1);
}

// The engine's devices and the screens arrive at run time; until then only the default fits.
void TestSettingsRule::choicesFilledAtRunTime()
{
    const int mark = MessageRecorder::mark();
    store().setValue("audio", "device", "alsa/default");
    QCOMPARE(refusals(mark), 1);
    QCOMPARE(store().value("audio", "device"), QVariant("auto"));

    // From here on the list holds only alsa/default. "auto" is not in it but is still accepted
    // below, because the default of a setting always fits.
    store().updatePossibleValues(
        "audio", "device", { QVariantMap { { "value", "alsa/default" }, { "title", "Default ALSA" } } });
    store().setValue("audio", "device", "alsa/default");
    QCOMPARE(store().value("audio", "device"), QVariant("alsa/default"));
    store().setValue("audio", "device", "alsa/file:FILE=|touch /tmp/x");
    QCOMPARE(store().value("audio", "device"), QVariant("alsa/default"));
    store().setValue("audio", "device", "auto");
    QCOMPARE(store().value("audio", "device"), QVariant("auto"));
    // One refusal from before the list arrived and one for the device that is not in it. The
    // writes of alsa/default and auto add none.
    QCOMPARE(refusals(mark), 2);
}

// The page's own sections and long values: each write past the bound is refused, and what was stored
// before, in both files, comes back at the next start.
void TestSettingsRule::bloatIsRefusedAndEverythingStays()
{
    // Small values stored before the flood, one in the page's section and one in main. They are
    // the ones that must survive it and the restart.
    store().setValues({ { "key", "webclient" },
        { "value", QVariantMap { { "token", "the user's token" }, { "channels", "5.1" } } } });
    store().setValue("main", "alwaysOnTop", true);

    // Each chunk is 512 KiB, small enough to pass as a single value. All 40 would come to 20 MiB,
    // so it is the bound on the total that has to stop them.
    const QString chunk(512 * 1024, QLatin1Char('y'));
    int accepted = 0;
    int mark = MessageRecorder::mark();
    for (int i = 0; i < 40; ++i) {
        // The key names no section, so the value is stored under that key in webclient, which is
        // where the next line looks for it.
        store().setValues({ { "key", QString("big%1").arg(i) }, { "value", chunk } });
        accepted += store().findSection("webclient")->hasValue(QString("big%1").arg(i)) ? 1 : 0;
    }
    // 10 to 15 chunks are 5 to 7.5 MiB. The lower limit shows that the bound leaves real room, the
    // upper one that it takes effect well before the 40 are through.
    QVERIFY2(accepted >= 10 && accepted < 16, qPrintable(QString::number(accepted)));
    QCOMPARE(refusals(mark), 40 - accepted);
    QVERIFY(store().storedBytes() <= SettingsRule::MaximumTotalBytes);

    // Whole sections, many small keys, and a section of its own: the same bound.
    mark = MessageRecorder::mark();
    // 20000 values of 200 characters are about 4 MB. Each is tiny, but the chunks above have left
    // room for less than about one more chunk, so the whole does not fit.
    QVariantMap many;
    for (int i = 0; i < 20000; ++i)
        many.insert(QString("key%1").arg(i), QString(200, QLatin1Char('z')));
    store().setValues({ { "key", "pagesection" }, { "value", many } });
    // The section is refused as a whole with one warning. It is not filled up to the bound, which
    // would leave the page with half of its data.
    QCOMPARE(refusals(mark), 1);
    // The section itself exists after the refusal; it just has no keys.
    QVERIFY(store().findSection("pagesection")->keys().isEmpty());
    // Shrinking is always allowed.
    store().removeValue("big0");
    QVERIFY(!store().findSection("webclient")->hasValue("big0"));

    // Writes any waiting changes now, so that the file size and the restart below see the final
    // state.
    store().flushSaves();
    QVERIFY(QFileInfo(storagePath()).size() < SettingsRule::MaximumTotalBytes);
    QVERIFY(!QFile::exists(storagePath() + ".broken"));

    // The next start reads everything back.
    QVERIFY(store().componentInitialize());
    QCOMPARE(store().value("webclient", "token"), QVariant("the user's token"));
    QCOMPARE(store().value("webclient", "channels"), QVariant("5.1"));
    QCOMPARE(store().value("webclient", "big1"), QVariant(chunk));
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(true));
    QVERIFY(!QFile::exists(storagePath() + ".broken"));
    QVERIFY(!QFile::exists(confPath() + ".broken"));
}

// The count of stored bytes is at least what the files take, whatever the values look like.
void TestSettingsRule::boundCoversWhatTheFilesTake()
{
    // Builds a list nested about 200 levels deep. The text in each level holds two quotes and a
    // backslash, which JSON writes as two characters each: 9 characters become 12, and 14 with the
    // enclosing quotes.
    QVariant deep = QVariantList { "leaf" };
    for (int i = 0; i < 200; ++i)
        deep = QVariantList { deep, i, QVariantMap { { "k", "\"quoted\\\"" } } };
    store().setValue("main", "deep", deep);
    // The two characters of the text take two and three bytes in UTF-8, so counting characters
    // instead of bytes would come out too low.
    store().setValues(
        { { "key", "webclient" }, { "value", QVariantMap { { "deep", deep }, { "text", "\u00e9\u4e2d" } } } });
    // The worst case for escaping: 1000 quotes take 2000 bytes in the file, plus the two around
    // them.
    store().setValue("video", "debug.force_vo", QString(1000, QLatin1Char('"')));
    store().flushSaves();
    // Both files are added up because storedBytes() covers the whole store. The flush has to come
    // first, or the sizes would be those of an earlier state.
    const qint64 written = QFileInfo(confPath()).size() + QFileInfo(storagePath()).size();
    QVERIFY2(written <= store().storedBytes(),
        qPrintable(QString("%1 written, %2 counted").arg(written).arg(store().storedBytes())));

    // Resets give the bytes back.
    const qint64 counted = store().storedBytes();
    store().resetToDefaultAll();
    QVERIFY(store().storedBytes() < counted);
}

// Runs the tests under a QCoreApplication, without a display. The moc file has to be included
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsRule)
#include "tst_settingsrule.moc"
