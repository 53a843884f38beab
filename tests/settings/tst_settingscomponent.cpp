/*
 * Drives the one settings store of the process through its public calls and compares the outcome
 * with the value read back, the signals sent, the settings message and the JSON on disk. The store
 * keeps its state between calls, so init() starts it afresh before a test function or data row
 * runs. Functions ending in _data supply the rows for the function of the same name. Expected log
 * lines are announced before the call that causes them, and signal spies are created after the
 * preparing writes so that they count the tested call alone. The last test puts a real QWebChannel
 * in front of the store, with PageTransport playing the page.
 */
#include "core/utils.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "settingstesthelpers.h"
#include "shared/paths.h"
#include "system/systemcomponent.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

#include <unistd.h>

#include <cstdio>

using namespace SettingsTest;

namespace {
// Returns the shared instance by reference. A value written through it stays visible to later
// calls until a load, a reset or a fresh start changes it.
SettingsComponent& store() { return SettingsComponent::Get(); }

// Runs the call with the process's standard output sent to a file and returns what it printed.
template <typename Call> QByteArray capturedStdout(Call call)
{
    // The temporary file deletes itself when it goes out of scope, so its content has to be read
    // before the function returns.
    QTemporaryFile capture;
    // When no file can be opened the call is not run at all. The text returned has no line
    // starting with "val:", so setSetting() then sees no printed value.
    if (!capture.open())
        return "cannot capture";
    // Text still waiting in the stdio buffer would otherwise be written after the switch and end
    // up in the capture.
    std::fflush(stdout);
    // Keeps a second descriptor on the real standard output. dup2() then replaces the descriptor
    // in place, so whatever writes to standard output is caught without knowing about it.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    call();
    // Has to come before the descriptor is switched back: output still buffered here would go to
    // the real standard output and be missing from the capture.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the capture file, and the writes moved that
    // offset to the end. Going back to the start lets readAll() return them.
    capture.seek(0);
    return capture.readAll();
}

// Returns the stored values of "main". A missing file, section or key does not stop the chain,
// since toObject() on an absent value gives an empty object; the caller then sees an empty map.
QVariantMap mainSectionInFile()
{
    return savedObject(confPath()).value("sections").toObject().value("main").toObject().toVariantMap();
}

// The page's side of the web channel, speaking its JSON messages directly.
class PageTransport : public QWebChannelAbstractTransport {
public:
    using QWebChannelAbstractTransport::QWebChannelAbstractTransport;
    // The channel calls this for replies and for signal notices alike. They are kept in order of
    // arrival, because a reply comes in while request() is still inside its emit.
    void sendMessage(const QJsonObject& message) override { m_received.append(message); }

    // Sends one message and returns the reply that carries the same id. It needs no event loop:
    // the channel handles the signal as a direct call, so the reply is already in m_received when
    // the emit returns.
    QJsonObject request(QJsonObject message)
    {
        // The counter is raised before use, so ids start at 1 and differ between requests. An old
        // reply left in m_received therefore cannot be taken for the answer to a new message.
        message.insert("id", ++m_id);
        emit messageReceived(message, this);
        // Other messages are in the list as well, so both the type and the id have to match.
        // qAsConst keeps the loop from detaching the shared list.
        for (const QJsonObject& reply : qAsConst(m_received)) {
            if (reply.value("type").toInt() == 10 && reply.value("id").toInt() == m_id)
                return reply;
        }
        // With no matching reply the caller gets an empty object, whose "data" is undefined. A
        // comparison with an expected value then fails instead of hanging.
        return QJsonObject();
    }

    // The first method of that name the channel announced for the object.
    int methodIndex(const QString& object, const QString& name)
    {
        // The announcement is asked for at first use and kept. An object registered on the channel
        // after that is not found through this transport.
        if (m_objects.isEmpty())
            m_objects = request({ { "type", 3 } }).value("data").toObject();
        // A method entry is an array with the name first and the index second. An unknown object
        // yields an empty list, so the loop is skipped and the result is -1, as for an unknown
        // method.
        for (const QJsonValue& method : m_objects.value(object).toObject().value("methods").toArray()) {
            if (method.toArray().at(0).toString() == name)
                return method.toArray().at(1).toInt();
        }
        return -1;
    }

    // As qwebchannel.js does: a full signature by its index, a plain name by name, which lets the
    // channel pick the overload by the arguments.
    QJsonValue invoke(const QString& object, const QString& method, const QJsonArray& args)
    {
        // For example "cycleSettingCommand(QString)" ends in a bracket and is sent as a number,
        // while "value" is sent as text. A signature that was not announced is sent as -1.
        const QJsonValue id = method.endsWith(')') ? QJsonValue(methodIndex(object, method)) : QJsonValue(method);
        return request({ { "type", 6 }, { "object", object }, { "method", id }, { "args", args } }).value("data");
    }

private:
    // Grows for the life of the transport; nothing is taken out after a reply has been found.
    QList<QJsonObject> m_received;
    // Object descriptions by registered name, empty until methodIndex() is first called.
    QJsonObject m_objects;
    // The id of the latest request, 0 before the first.
    int m_id = 0;
};
}

// QtTest calls the private slots as test functions, with init() ahead of every data row too, so a
// row cannot depend on what the row before it wrote.
class TestSettingsComponent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setApplicationNames(); }
    // A failed check in init() makes QtTest skip the test function, so no test runs on a store
    // that did not start.
    void init() { QVERIFY(startFresh()); }

    void cycleSetting_data();
    void cycleSetting();
    void cycleTwiceReturns();
    void setSetting_data();
    void setSetting();
    void hostCommandsExist();

    void pageWritesWebclientSection();
    void pageTextWithoutWebclientSection();
    void pageReplacesSection();
    void pageResetsSectionWithNull();
    void pageValueOfOtherKind();
    void sectionLists();
    void allValuesAndResets();
    void updatePossibleValues();
    void commandLineValuesPersist();
    void webClientUrl();
    void extensionPathAndClientName();
    void certificateChecksOnlyFromTheFile();
    void overTheWebChannel();
};

// A row either has a failure text, and then the expected value and title stay unused, or it has
// none and describes the state after exactly one cycle. An invalid QVariant marks a value that is
// not looked at.
void TestSettingsComponent::cycleSetting_data()
{
    QTest::addColumn<QString>("presetKey"); // "section.key" written before, or empty
    QTest::addColumn<QVariant>("presetValue");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("failure"); // the critical message, or empty
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("title");

    // No preset: the fresh value is false, so one cycle gives true, and the title for a switch is
    // "Enabled" or "Disabled" rather than the value.
    QTest::newRow("toggle on") << "" << QVariant() << "main.alwaysOnTop"
                               << "" << QVariant(true) << "Enabled";
    QTest::newRow("toggle off") << "main.alwaysOnTop" << QVariant(true) << "main.alwaysOnTop"
                                << "" << QVariant(false) << "Disabled";
    // The fresh value is "normal", as the "bare word" row of setSetting_data() shows, and "zoom"
    // is the choice that follows it.
    QTest::newRow("next choice") << "" << QVariant() << "video.aspect"
                                 << "" << QVariant("zoom") << "Zoom";
    // "noscaling" is the last choice, so the cycle goes round to the first one, "custom", whose
    // title is "Default".
    QTest::newRow("wraps") << "video.aspect" << QVariant("noscaling") << "video.aspect"
                           << "" << QVariant("custom") << "Default";
    // A stored value that matches no choice has no successor, so the cycle starts at the first
    // choice: "odd" gives "custom".
    QTest::newRow("current not a choice") << "video.aspect" << QVariant("odd") << "video.aspect"
                                          << "" << QVariant("custom") << "Default";
    // Goes from the default of 75 to the next choice, 150. The expected value is a double because
    // that is how the store holds its numbers.
    QTest::newRow("number choices") << "" << QVariant() << "video.cache"
                                    << "" << QVariant(150.0) << "Large (150 MB)";
    // This command accepts exactly one dot. The key does exist, and setSettingCommand() reaches
    // it, but its three parts are refused here for their form.
    QTest::newRow("dotted key") << "" << QVariant() << "video.refreshrate.auto_switch"
                                << "Setting must be in the form section.name but got: \"video.refreshrate.auto_switch\""
                                << QVariant() << "";
    QTest::newRow("one part") << "" << QVariant() << "main"
                              << "Setting must be in the form section.name but got: \"main\"" << QVariant() << "";
    // "main." still splits into two parts, the second one empty, so it passes the check of the
    // form and fails later as an unknown key.
    QTest::newRow("empty key") << "" << QVariant() << "main."
                               << "Setting \"main.\" is unknown or is not cycleable." << QVariant() << "";
    // The section is looked up before the key, so the message names the section alone.
    QTest::newRow("unknown section") << "" << QVariant() << "nope.key"
                                     << "Section \"nope\" is unknown" << QVariant() << "";
    // Gives the same message as an unknown key, yet cycleSetting() expects no warning about a
    // missing default for this row.
    QTest::newRow("not cycleable") << "" << QVariant() << "main.forceFSScreen"
                                   << "Setting \"main.forceFSScreen\" is unknown or is not cycleable." << QVariant()
                                   << "";
    QTest::newRow("unknown key") << "" << QVariant() << "main.nope"
                                 << "Setting \"main.nope\" is unknown or is not cycleable." << QVariant() << "";
}

// Runs one cycle for the row. A refused command must leave no trace in messages or page updates;
// an accepted one must show up once in both, in the store and in the file.
void TestSettingsComponent::cycleSetting()
{
    QFETCH(QString, presetKey);
    QFETCH(QVariant, presetValue);
    QFETCH(QString, args);
    QFETCH(QString, failure);
    QFETCH(QVariant, expected);
    QFETCH(QString, title);

    // As a file holds it: a value that is none of the choices comes only from there.
    if (!presetKey.isEmpty())
        store().findSection(presetKey.section('.', 0, 0))->setValue(presetKey.section('.', 1), presetValue);

    // The spies start after the preset has been written, so its signals are not counted and a
    // count of 1 belongs to the command.
    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    // QtTest fails the test when an announced message does not arrive, so this checks the text as
    // well as keeping it out of the log.
    if (!failure.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, failure.toUtf8().constData());
    // Applies to the rows "main." and "main.nope": the section is known there and the lookup of
    // the key's default logs a warning first. "nope.key" fails earlier, at the section.
    if (args.endsWith(".") || args.endsWith(".nope"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Looking for defaultValue: "));

    store().cycleSettingCommand(args);

    if (!failure.isEmpty()) {
        QCOMPARE(messages.count(), 0);
        QCOMPARE(pageUpdates.count(), 0);
        return;
    }
    const QString section = args.section('.', 0, 0);
    // Takes everything after the first dot, so a key with dots of its own would stay whole.
    const QString key = args.section('.', 1);
    QCOMPARE(store().value(section, key), expected);
    QCOMPARE(messages.count(), 1);
    // The message names the key without its section.
    QCOMPARE(messages.at(0).at(0).toString(), key);
    QCOMPARE(messages.at(0).at(1).toString(), title);
    QCOMPARE(pageUpdates.count(), 1);
    QCOMPARE(pageUpdates.at(0).at(0).toString(), section);
    // The page is sent the changed key alone, not the whole section.
    QCOMPARE(pageUpdates.at(0).at(1).toMap(), (QVariantMap { { key, expected } }));
    // Saved.
    QCOMPARE(savedObject(confPath()).value("sections").toObject().value(section).toObject().value(key).toVariant(),
        expected);
}

// Checks that two quick cycles are reported one by one, even though they end where they began: the
// signals are not merged.
void TestSettingsComponent::cycleTwiceReturns()
{
    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    store().cycleSettingCommand("main.alwaysOnTop");
    store().cycleSettingCommand("main.alwaysOnTop");
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(false));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(0), (QList<QVariant> { "alwaysOnTop", "Enabled" }));
    QCOMPARE(messages.at(1), (QList<QVariant> { "alwaysOnTop", "Disabled" }));
    QCOMPARE(pageUpdates.count(), 2);
    // Going back to the default is sent as an explicit false, not as an empty map.
    QCOMPARE(pageUpdates.at(1).at(1).toMap(), (QVariantMap { { "alwaysOnTop", false } }));
}

// The command text is a name, a blank and a value in JSON. "printed" holds the lines written to
// standard output, and "reported" is the value text in the settings message.
void TestSettingsComponent::setSetting_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("reported");

    // Without a blank there is no value to look at, so the command stops before it prints
    // anything.
    QTest::newRow("no blank") << "main.fullscreen"
                              << "No value provided to settings set command." << QByteArray() << ""
                              << "" << QVariant() << "";
    // An empty key is refused here for its form, whereas the cycle command lets "main." through to
    // the key lookup.
    QTest::newRow("ends in the dot") << "main. true"
                                     << "Setting must be in the form section.name but got: \"main.\"" << QByteArray()
                                     << ""
                                     << "" << QVariant() << "";
    QTest::newRow("no dot") << "main true"
                            << "Setting must be in the form section.name but got: \"main\"" << QByteArray() << ""
                            << "" << QVariant() << "";
    QTest::newRow("unknown section") << "nope.key 1"
                                     << "Section \"nope\" is unknown" << QByteArray() << ""
                                     << "" << QVariant() << "";
    // The value is printed before it is parsed, so the line appears even though the command is
    // refused and the setting stays at "normal".
    QTest::newRow("bare word") << "video.aspect zoom"
                               << "Invalid settings value: \"zoom\" (if it's a string, make sure to quote it)"
                               << QByteArray("val: 'zoom'\n") << "video"
                               << "aspect" << QVariant("normal") << "";
    // The quotes belong to the JSON text: they are in the printed line but not in the stored
    // value.
    QTest::newRow("quoted text") << "video.aspect \"zoom\""
                                 << "" << QByteArray("val: '\"zoom\"'\n") << "video"
                                 << "aspect" << QVariant("zoom") << "zoom";
    // The first dot ends the section and the rest is the key: "video" and
    // "refreshrate.auto_switch".
    QTest::newRow("dotted key") << "video.refreshrate.auto_switch true"
                                << "" << QByteArray("val: 'true'\n") << "video"
                                << "refreshrate.auto_switch" << QVariant(true) << "true";
    // Parsed into the double 150.0, but reported without a decimal point, as "150".
    QTest::newRow("number") << "video.cache 150"
                            << "" << QByteArray("val: '150'\n") << "video"
                            << "cache" << QVariant(150.0) << "150";
    // The first blank alone separates name and value, so the blanks inside the list and inside "a
    // b" survive. A list has no text form, so the reported text is empty.
    QTest::newRow("list with blanks") << "main.extra [1, \"a b\"]"
                                      << "" << QByteArray("val: '[1, \"a b\"]'\n") << "main"
                                      << "extra" << QVariant(QVariantList { 1.0, "a b" }) << "";
}

// A row that names a section has its stored value compared even when the command fails, which is
// how "bare word" proves that the old value stays.
void TestSettingsComponent::setSetting()
{
    QFETCH(QString, args);
    QFETCH(QString, failure);
    QFETCH(QByteArray, printed);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    QFETCH(QString, reported);

    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    if (!failure.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, failure.toUtf8().constData());
    // QtTest prints its own messages there too.
    QByteArray valueLines;
    // Splitting removes the line ends, so each kept line gets its own back to match the expected
    // bytes. A row that prints nothing compares empty with empty.
    for (const QByteArray& line : capturedStdout([&] { store().setSettingCommand(args); }).split('\n')) {
        if (line.startsWith("val:"))
            valueLines += line + '\n';
    }
    QCOMPARE(valueLines, printed);

    if (!section.isEmpty()) {
        const QVariant value = store().value(section, key);
        QCOMPARE(value, expected);
        // Comparing two variants can convert between number types, so 150 and 150.0 may pass as
        // equal. The type is therefore checked separately.
        QCOMPARE(value.userType(), expected.userType());
    }
    if (failure.isEmpty()) {
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0), (QList<QVariant> { key, reported }));
        // The file has to hold the parsed value, not the text that was typed: the list row must be
        // stored as a JSON array.
        QCOMPARE(Utils::JsonToVariant(
                     savedObject(confPath()).value("sections").toObject().value(section).toObject().value(key)),
            expected);
    } else {
        QCOMPARE(messages.count(), 0);
    }
}

void TestSettingsComponent::hostCommandsExist()
{
    // The input component finds host commands by method name with one text parameter.
    const QMetaObject* meta = store().metaObject();
    // indexOfMethod() sees signals, slots and invokable methods, and returns -1 for others.
    // Changing the parameter or making the command a plain method would still compile but fail
    // here.
    QVERIFY(meta->indexOfMethod("cycleSettingCommand(QString)") >= 0);
    QVERIFY(meta->indexOfMethod("setSettingCommand(QString)") >= 0);
    store().componentPostInitialize();
}

// Follows "webclient" from its creation by a map, through texts stored under other keys, to the
// removal of one key.
void TestSettingsComponent::pageWritesWebclientSection()
{
    QVERIFY(!store().findSection("webclient"));
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    // The page sends an object with a section id under "key" and the new content under "value". A
    // map for an id that is not known creates the section.
    store().setValues({ { "key", "webclient" }, { "value", QVariantMap { { "server", "http://host" } } } });
    const SettingsSection* webclient = store().findSection("webclient");
    QVERIFY(webclient);
    // Being hidden and being storage are separate properties; the second decides that the values
    // go to the storage file.
    QVERIFY(webclient->isHidden());
    QVERIFY(webclient->isStorage());
    QCOMPARE(pageUpdates.count(), 1);
    QCOMPARE(savedObject(storagePath()).value("sections").toObject().value("webclient").toObject().value("server"),
        QJsonValue("http://host"));

    // A text under a key that is no section id goes into "webclient".
    store().setValues({ { "key", "token" }, { "value", "abc" } });
    // Given a name that is not a section id, allValues() looks for a key in "webclient" and
    // returns its single value.
    QCOMPARE(store().allValues("token"), QVariant("abc"));
    QCOMPARE(savedObject(storagePath()).value("sections").toObject().value("webclient").toObject().value("token"),
        QJsonValue("abc"));
    // An empty text is a text too.
    store().setValues({ { "key", "empty" }, { "value", QString("") } });
    QCOMPARE(store().allValues("empty"), QVariant(QString("")));

    // "token" is no section id, so this removes that one key from "webclient". Given a section id,
    // the same call resets the whole section.
    store().removeValue("token");
    // The warning comes from the allValues() call below, which looks for the key that has just
    // been removed.
    QTest::ignoreMessage(QtWarningMsg, "Looking for value: \"token\" in section: \"webclient\" but it can't be found");
    QVERIFY(!store().allValues("token").isValid());
    QVERIFY(!savedObject(storagePath()).value("sections").toObject().value("webclient").toObject().contains("token"));
    QCOMPARE(store().allValues("server"), QVariant("http://host"));
    QVERIFY(!store().orderedSections().toList().contains(QVariantMap { { "key", "webclient" }, { "order", -1.0 } }));
}

// A text does not create "webclient" as a map does: while the section is absent, the text is
// dropped with a critical message.
void TestSettingsComponent::pageTextWithoutWebclientSection()
{
    QTest::ignoreMessage(QtCriticalMsg, "Section \"webclient\" is unknown");
    store().setValues({ { "key", "token" }, { "value", "abc" } });
    QVERIFY(!store().findSection("webclient"));
    QVERIFY(!store().allValues("token").isValid());
    // Nothing to remove; the configuration file is written all the same.
    QFile::remove(confPath());
    store().removeValue("token");
    // Saves are delayed by a timer. Writing at once lets the next line test for the file, whose
    // return proves that removeValue() asked for a save.
    store().flushSaves();
    QVERIFY(QFile::exists(confPath()));
}

// A map for an existing section replaces its content instead of being merged into it.
void TestSettingsComponent::pageReplacesSection()
{
    store().setValue("main", "alwaysOnTop", true);
    store().setValue("main", "extra", "x");
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    // "alwaysOnTop" is missing from the map, so it falls from true to its default. "extra" has no
    // default and disappears. Both declared changes arrive in a single page update, which does not
    // mention "extra".
    store().setValues({ { "key", "main" }, { "value", QVariantMap { { "fullscreen", true } } } });

    QCOMPARE(pageUpdates.count(), 1);
    QCOMPARE(pageUpdates.at(0).at(1).toMap(), (QVariantMap { { "alwaysOnTop", false }, { "fullscreen", true } }));
    QVERIFY(!store().findSection("main")->hasValue("extra"));
    QCOMPARE(mainSectionInFile().value("fullscreen"), QVariant(true));
    QVERIFY(!mainSectionInFile().contains("extra"));
}

void TestSettingsComponent::pageResetsSectionWithNull()
{
    store().setValue("main", "fullscreen", true);
    QSignalSpy updates(store().findSection("main"), &SettingsSection::valuesUpdated);
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);

    // A null pointer in a variant is a valid but null value, and it means a reset to the defaults.
    // The section's own signal is sent once for it, while the page update is not sent.
    store().setValues({ { "key", "main" }, { "value", QVariant::fromValue(nullptr) } });
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
    QCOMPARE(updates.count(), 1);
    QCOMPARE(pageUpdates.count(), 0);
    QCOMPARE(mainSectionInFile().value("fullscreen"), QVariant(false));

    store().setValue("main", "fullscreen", true);
    // With "value" left out the variant is invalid, which has the same effect as null.
    store().setValues({ { "key", "main" } });
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
}

// A number is neither map, text nor empty, so the message is ignored, and "webclient" is not
// created for it either.
void TestSettingsComponent::pageValueOfOtherKind()
{
    QTest::ignoreMessage(QtWarningMsg, "the values sent was not a map, string or empty value. it will be ignored");
    store().setValues({ { "key", "main" }, { "value", 3.0 } });
    QVERIFY(!store().findSection("webclient"));
}

void TestSettingsComponent::sectionLists()
{
    // The entries come sorted by id, and the position is in their "order" number: "audio" is first
    // in this list but has order 2. The descriptions below come in that order, which puts "audio"
    // second.
    const QVariantList ordered = store().orderedSections().toList();
    QStringList ids;
    for (const QVariant& entry : ordered)
        ids << entry.toMap().value("key").toString();
    QCOMPARE(ids, (QStringList { "audio", "main", "other", "subtitles", "video" }));
    QCOMPARE(ordered.at(0).toMap().value("order").userType(), int(QMetaType::Double));
    QCOMPARE(ordered.at(0).toMap().value("order"), QVariant(2.0));

    ids.clear();
    const QVariantList descriptions = store().settingDescriptions();
    for (const QVariant& entry : descriptions)
        ids << entry.toMap().value("key").toString();
    QCOMPARE(ids, (QStringList { "main", "audio", "video", "subtitles", "other" }));

    // Numbers in the descriptions reach the page as doubles as well.
    for (const QVariant& value : descriptions.at(2).toMap().value("settings").toList()) {
        // These are the settings of "video", entry 2 in the order just checked.
        if (value.toMap().value("key") == "cache")
            QCOMPARE(value.toMap().value("options").toList().at(0).toMap().value("value").userType(),
                int(QMetaType::Double));
    }
}

void TestSettingsComponent::allValuesAndResets()
{
    // Without a name the result covers the hidden sections too: ten here, against the five that
    // sectionLists() finds.
    const QVariantMap all = store().allValues().toMap();
    QCOMPARE(all.keys(),
        (QStringList {
            "appleremote", "audio", "cec", "main", "other", "path", "state", "subtitles", "system", "video" }));
    QCOMPARE(all.value("state").toMap(), (QVariantMap { { "geometry", "" } }));
    QCOMPARE(store().allValues("video").toMap().value("cache"), QVariant(75.0));

    store().setValue("main", "fullscreen", true);
    store().setValue("video", "cache", 150.0);
    store().setValue("state", "geometry", QVariantMap { { "x", 1 }, { "y", 2 }, { "width", 3 }, { "height", 4 } });
    QVERIFY(store().value("state", "geometry").toMap().contains("width"));

    // Created after the writes above, so the zero at the end of the test covers the resets: none
    // of them sends a page update.
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    store().resetToDefault("nope");
    store().resetToDefault("main");
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
    QCOMPARE(mainSectionInFile().value("fullscreen"), QVariant(false));
    // Resetting one section leaves the others as they were.
    QCOMPARE(store().value("video", "cache"), QVariant(150.0));

    // "video" is a section id, so the whole section goes back to its defaults and "cache" returns
    // from 150 to 75.
    store().removeValue("video");
    QCOMPARE(store().value("video", "cache"), QVariant(75.0));

    store().resetToDefaultAll();
    QCOMPARE(store().value("state", "geometry"), QVariant(""));
    // The exact bytes are read from disk next, so the delayed save has to run now.
    store().flushSaves();
    QCOMPARE(readBytes(storagePath()), QByteArray(R"({"sections":{"state":{"geometry":""}},"version":7})"));
    QCOMPARE(pageUpdates.count(), 0);
}

void TestSettingsComponent::updatePossibleValues()
{
    QSignalSpy groups(&store(), &SettingsComponent::groupUpdate);
    const QVariantList devices { QVariantMap { { "value", "auto" }, { "title", "Auto" } },
        QVariantMap { { "value", "coreaudio/1" }, { "title", "Speakers" } } };
    store().updatePossibleValues("audio", "device", devices);
    QCOMPARE(store().findSection("audio")->possibleValues("device"), devices);
    QCOMPARE(groups.count(), 1);
    QCOMPARE(groups.at(0).at(0).toString(), QStringLiteral("audio"));
    // The signal carries the full description of the section, not just the choices that changed.
    QCOMPARE(groups.at(0).at(1).toMap(), store().findSection("audio")->descriptions());

    // Choices are never saved.
    QVERIFY(!readBytes(confPath()).contains("coreaudio/1"));

    QTest::ignoreMessage(QtCriticalMsg, "Section \"nope\" is unknown");
    store().updatePossibleValues("nope", "device", devices);
    // Still 1: an unknown section is logged and sends no group update.
    QCOMPARE(groups.count(), 1);
}

void TestSettingsComponent::commandLineValuesPersist()
{
    // The options are applied in order and a later one wins: "fullscreen" followed by "windowed"
    // leaves false, and the reversed order further down leaves true.
    store().setCommandLineValues({ "fullscreen", "terminal", "windowed", "tv", "force-external-webclient" });
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
    QCOMPARE(store().value("main", "layout"), QVariant("tv"));
    QCOMPARE(store().value("main", "forceExternalWebclient"), QVariant(true));

    // A later start reads them back from the configuration file, written at the end of the run.
    store().flushSaves();
    // Starting the same store a second time plays the part of a later run.
    QVERIFY(store().componentInitialize());
    QCOMPARE(store().value("main", "layout"), QVariant("tv"));
    QCOMPARE(store().value("main", "forceExternalWebclient"), QVariant(true));

    store().setCommandLineValues({ "windowed", "fullscreen", "desktop" });
    QCOMPARE(store().value("main", "fullscreen"), QVariant(true));
    QCOMPARE(mainSectionInFile().value("layout"), QVariant("desktop"));
}

void TestSettingsComponent::webClientUrl()
{
    const QString url = store().getWebClientUrl(true);
    // The local path begins with a slash of its own, so the joined address has four slashes after
    // the colon; the next two checks pin that number.
    QCOMPARE(url, "file:///" + Paths::webExtensionPath("extension") + "find-webclient.html");
    QVERIFY(url.startsWith("file:////"));
    QVERIFY(!url.startsWith("file://///"));
    QCOMPARE(store().getWebClientUrl(false), url);

    store().setValue("path", "startupurl_desktop", "https://example.invalid/web/");
    QCOMPARE(store().getWebClientUrl(true), QStringLiteral("https://example.invalid/web/"));
}

void TestSettingsComponent::extensionPathAndClientName()
{
    QCOMPARE(store().getExtensionPath(), Paths::webExtensionPath("extension"));
    // A local path comes from the user's own file.
    QVERIFY(writeBytes(
        confPath(), R"({"version": 7, "sections": {"path": {"startupurl_extension": "/somewhere/else/"}}})"));
    // load() takes the path from the file, which the test has just written by hand.
    store().load();
    QCOMPARE(store().getExtensionPath(), QStringLiteral("/somewhere/else/"));

    // With no "systemname" set, the computer's name serves as the client name; a set text replaces
    // it.
    QCOMPARE(store().getClientName(), Utils::ComputerName());
    store().setValue("system", "systemname", "Living Room");
    QCOMPARE(store().getClientName(), QStringLiteral("Living Room"));
    store().setValue("system", "systemname", "orvellemediaplayer");
    QCOMPARE(store().getClientName(), QStringLiteral("orvellemediaplayer"));

    QVERIFY(store().autodetectCertBundle());
}

// Turning certificate checks off is the configuration file's alone: the page, host commands and key maps
// write through setValue and setValues, which refuse it and keep what the file said.
void TestSettingsComponent::certificateChecksOnlyFromTheFile()
{
    const QString refusal = "Refused to change \"main\" \"ignoreSSLErrors\" - only the configuration file changes it";
    QVERIFY(!store().ignoreSSLErrors());
    // One announcement covers one message, so it is repeated ahead of each of the three attempts.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
    store().setValue("main", "ignoreSSLErrors", true);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
    store().setValues({ { "key", "main" }, { "value", QVariantMap { { "ignoreSSLErrors", true } } } });
    QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
    store().setSettingCommand("main.ignoreSSLErrors true");
    QVERIFY(!store().ignoreSSLErrors());
    QVERIFY(!savedObject(confPath())
                 .value("sections")
                 .toObject()
                 .value("main")
                 .toObject()
                 .value("ignoreSSLErrors")
                 .toBool());

    // Set in the file, it holds; a section the page replaces keeps it (one that leaves it out resets it to
    // its default, which only turns the checks back on).
    QVERIFY(writeBytes(confPath(), R"({"version": 7, "sections": {"main": {"ignoreSSLErrors": true}}})"));
    store().load();
    QVERIFY(store().ignoreSSLErrors());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
    store().setValue("main", "ignoreSSLErrors", false);
    // The refusal is for the one key: its neighbour in the same section can still be written.
    store().setValue("main", "alwaysOnTop", true);
    QVERIFY(store().ignoreSSLErrors());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
    // The map is not rejected as a whole. The refused key keeps the file's value while
    // "alwaysOnTop" is applied.
    store().setValues(
        { { "key", "main" }, { "value", QVariantMap { { "alwaysOnTop", true }, { "ignoreSSLErrors", false } } } });
    QVERIFY(store().ignoreSSLErrors());
    QCOMPARE(store().value("main", "alwaysOnTop").toBool(), true);
}

void TestSettingsComponent::overTheWebChannel()
{
    QWebChannel channel;
    // "settings" is the name the page has to use in its calls. The channel does not own the store,
    // which outlives both local objects.
    channel.registerObject("settings", &store());
    PageTransport page;
    channel.connectTo(&page);

    store().setValue("main", "fullscreen", true);
    QCOMPARE(page.invoke("settings", "value", { "main", "fullscreen" }), QJsonValue(true));

    // JSON null from the page resets the section, and only native listeners hear of it.
    QSignalSpy pageUpdates(&store(), &SettingsComponent::sectionValueUpdate);
    page.invoke("settings", "setValues", { QJsonObject { { "key", "main" }, { "value", QJsonValue::Null } } });
    QCOMPARE(store().value("main", "fullscreen"), QVariant(false));
    QCOMPARE(pageUpdates.count(), 0);

    page.invoke("settings", "setValues",
        { QJsonObject { { "key", "webclient" }, { "value", QJsonObject { { "count", 3 } } } } });
    page.invoke("settings", "setValues", { QJsonObject { { "key", "token" }, { "value", "abc" } } });
    QCOMPARE(store().allValues("token"), QVariant("abc"));
    // The spy has run since before the reset: null added nothing, the map one update and the text
    // one more.
    QCOMPARE(pageUpdates.count(), 2);

    const QJsonObject all = page.invoke("settings", "allValues", {}).toObject();
    QCOMPARE(all.value("webclient").toObject().value("token"), QJsonValue("abc"));
    QCOMPARE(page.invoke("settings", "allValues", { "video" }).toObject().value("cache"), QJsonValue(75));
    QCOMPARE(page.invoke("settings", "settingDescriptions", {}).toArray().size(), 5);

    // The host commands are reachable as slots too.
    page.invoke("settings", "cycleSettingCommand(QString)", { "main.alwaysOnTop" });
    // The call above ended in a bracket and so went out by index, unlike the plain names used
    // before it.
    QCOMPARE(store().value("main", "alwaysOnTop"), QVariant(true));
}

// Runs the tests with a QCoreApplication, so no display is needed. The class has Q_OBJECT inside a
// .cpp file, which is why the generated .moc file has to be included at the end.
QTEST_GUILESS_MAIN(TestSettingsComponent)
#include "tst_settingscomponent.moc"
