/*
 * Drives a hand-built settings section through writes, resets and choice updates, and checks what
 * it stores, what its signals carry and what it lists for the page. Except for the platform check
 * at the end, tests begin with a fresh section from makeSection(), whose starting values
 * defaults() repeats, so the two must be changed together. Writes are announced by the section's
 * own valuesUpdated and then by sectionValueUpdate on the shared store, whereas resets use only
 * the first. The expected lists hold for a build whose platform bit is 1.
 */
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "settings/settingsvalue.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// A section as the schema reader would build it: three declared values and one for another platform.
std::unique_ptr<SettingsSection> makeSection()
{
    // 63 allows every platform; 2 is the section's order, which descriptions() checks again
    // through sectionOrder().
    auto section = std::make_unique<SettingsSection>(QStringLiteral("test"), 63, 2);
    // Builds one value and hands it to the section. Keys must be unique, since registerSetting()
    // refuses a second value with the same key.
    auto declare = [&](const QString& key, const QVariant& def, quint8 platforms, int index, bool hidden) {
        auto* value = new SettingsValue(key, def, platforms);
        value->setHasDescription(true);
        // A new SettingsValue starts out hidden, so a value meant for the page must have this set
        // to false.
        value->setHidden(hidden);
        value->setIndexOrder(index);
        value->setDisplayName(key.toUpper());
        section->registerSetting(value);
        return value;
    };
    // The index (fourth argument) decides the place on the page. Sorted by it the visible values
    // are flag, cache, text, which differs from both the order of declaration and the alphabet.
    declare(QStringLiteral("text"), QStringLiteral("a"), 63, 2, false);
    declare(QStringLiteral("flag"), false, 63, 0, false);
    // The one value with choices, and so the one whose description has an "options" entry.
    SettingsValue* cache = declare(QStringLiteral("cache"), 75.0, 63, 1, false);
    cache->addPossibleValue(QStringLiteral("Tiny"), 10.0);
    cache->addPossibleValue(QStringLiteral("Default"), 75.0);
    // Mask 2 does not contain this platform's bit, 1. The value stays off the page but can still
    // be read and written.
    declare(QStringLiteral("elsewhere"), 1.0, 2, 3, false);
    declare(QStringLiteral("secret"), QStringLiteral("s"), 63, 4, true);
    return section;
}

// Includes the hidden value and the other platform's value, because allValues() reports those too.
QVariantMap defaults()
{
    return { { "text", "a" }, { "flag", false }, { "cache", 75.0 }, { "elsewhere", 1.0 }, { "secret", "s" } };
}

// Works on its own copy of the map, so the caller's stays unchanged. Existing keys are overwritten
// and new ones added: with(defaults(), {cache: 150.0}) differs from the defaults in cache alone.
QVariantMap with(QVariantMap map, const QVariantMap& changes)
{
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Takes the section itself, not an ID, because these sections are built by hand and not looked up
// in the store.
QStringList describedKeys(const SettingsSection& section)
{
    QStringList keys;
    for (const QVariant& value : section.descriptions().value("settings").toList())
        keys << value.toMap().value("key").toString();
    return keys;
}
}

// Has no members: each slot builds what it needs, so the tests can run alone or in any order.
class TestSettingsValues : public QObject {
    Q_OBJECT
private slots:
    void emissions_data();
    void emissions();
    void signalOrder();
    void runtimeValueIsDeleted();
    void boolStaysBoolOnEqualText();
    void unknownKeys();
    void duplicateRegistrationKeepsFirst();
    void descriptions();
    void sectionHiddenByPlatform_data();
    void sectionHiddenByPlatform();
};

// Each row: values written before the spies start, one operation, then what both signals carried and
// what the section holds afterwards.
void TestSettingsValues::emissions_data()
{
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QVariantMap>("expectedUpdate"); // empty: no valuesUpdated at all
    QTest::addColumn<bool>("expectPageUpdate");
    QTest::addColumn<QVariantMap>("after");

    const QVariantMap none;
    // "index" is a refused key: setValue() returns false and nothing is stored or announced.
    QTest::newRow("index refused") << none << "setValue"
                                   << "index" << QVariant(1.0) << none << false << defaults();
    QTest::newRow("new value") << none << "setValue"
                               << "cache" << QVariant(150.0) << QVariantMap { { "cache", 150.0 } } << true
                               << with(defaults(), { { "cache", 150.0 } });
    QTest::newRow("same value again") << QVariantMap { { "flag", true } } << "setValue"
                                      << "flag" << QVariant(true) << none << false
                                      << with(defaults(), { { "flag", true } });
    // The text "false" counts as equal to the boolean false, so this is no change.
    QTest::newRow("text false on false") << none << "setValue"
                                         << "flag" << QVariant("false") << none << false << defaults();
    // A value that was never set is compared through its default, so writing 75.0 over an unset
    // 75.0 announces nothing. The next row shows the same for the integer 75.
    QTest::newRow("default while unset") << none << "setValue"
                                         << "cache" << QVariant(75.0) << none << false << defaults();
    QTest::newRow("default as integer") << none << "setValue"
                                        << "cache" << QVariant(75) << none << false << defaults();
    // setValues() takes the map as the complete state. "text" is missing from it and falls back
    // from "b" to "a", and that reset travels in the same update as the new flag.
    QTest::newRow("map lacks changed key")
        << QVariantMap { { "text", "b" } } << "setValues"
        << "" << QVariant(QVariantMap { { "flag", true } }) << QVariantMap { { "flag", true }, { "text", "a" } } << true
        << with(defaults(), { { "flag", true } });
    // A key created at run time has no schema default to return to. When the map lacks it, it is
    // removed without a signal.
    QTest::newRow("map lacks run-time key") << QVariantMap { { "extra", 1.0 } } << "setValues"
                                            << "" << QVariant(defaults()) << none << false << defaults();
    QTest::newRow("map with empty key") << none << "setValues"
                                        << "" << QVariant(with(defaults(), { { "", 1.0 } })) << none << false
                                        << defaults();
    // An argument that is not a map acts like an empty one, so all values return to their
    // defaults. Unlike resetValues(), this also tells the page.
    QTest::newRow("not a map") << QVariantMap { { "flag", true } } << "setValues"
                               << "" << QVariant("text") << QVariantMap { { "flag", false } } << true << defaults();
    // Writing an unknown key creates a value for it, and both signals report it.
    QTest::newRow("undeclared key") << none << "setValue"
                                    << "extra" << QVariant("x") << QVariantMap { { "extra", "x" } } << true
                                    << with(defaults(), { { "extra", "x" } });
    QTest::newRow("reset all at defaults") << none << "resetValues"
                                           << "" << QVariant() << none << false << defaults();
    // The update names only declared values that changed. "extra" disappears without being
    // mentioned, and the page signal is not sent.
    QTest::newRow("reset all") << QVariantMap { { "flag", true }, { "cache", 10.0 }, { "extra", 1.0 } } << "resetValues"
                               << "" << QVariant() << QVariantMap { { "flag", false }, { "cache", 75.0 } } << false
                               << defaults();
    QTest::newRow("reset one") << QVariantMap { { "flag", true }, { "cache", 10.0 } } << "resetValue"
                               << "flag" << QVariant() << QVariantMap { { "flag", false } } << false
                               << with(defaults(), { { "cache", 10.0 } });
    QTest::newRow("reset run-time key") << QVariantMap { { "extra", 1.0 } } << "resetValue"
                                        << "extra" << QVariant() << none << false << defaults();
    QTest::newRow("reset unknown key") << none << "resetValue"
                                       << "nope" << QVariant() << none << false << defaults();
    // The platform mask affects only what the page lists; writing the value works and is announced
    // as usual.
    QTest::newRow("other platform's value") << none << "setValue"
                                            << "elsewhere" << QVariant(2.0) << QVariantMap { { "elsewhere", 2.0 } }
                                            << true << with(defaults(), { { "elsewhere", 2.0 } });
    QTest::newRow("choices unknown key") << none << "updatePossibleValues"
                                         << "nope" << QVariant(QVariantList { 1.0 }) << none << false << defaults();
}

void TestSettingsValues::emissions()
{
    QFETCH(QVariantMap, before);
    QFETCH(QString, operation);
    QFETCH(QString, key);
    QFETCH(QVariant, argument);
    QFETCH(QVariantMap, expectedUpdate);
    QFETCH(bool, expectPageUpdate);
    QFETCH(QVariantMap, after);

    auto section = makeSection();
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QVERIFY(section->setValue(it.key(), it.value()));
    // Confirms the starting state, so that a failure further down points at the operation itself.
    QCOMPARE(section->allValues(), with(defaults(), before));

    QSignalSpy updates(section.get(), &SettingsSection::valuesUpdated);
    // This signal belongs to the shared store, not to the section, so the spy would also count
    // updates from any other section that changes during the row.
    QSignalSpy pageUpdates(&SettingsComponent::Get(), &SettingsComponent::sectionValueUpdate);
    QSignalSpy groupUpdates(&SettingsComponent::Get(), &SettingsComponent::groupUpdate);

    // A row's operation must match one of these names exactly; any other text runs nothing. Of the
    // keys in the table, "index" is the one setValue() refuses.
    if (operation == "setValue")
        QCOMPARE(section->setValue(key, argument), key != "index");
    else if (operation == "setValues")
        section->setValues(argument);
    else if (operation == "resetValues")
        section->resetValues();
    else if (operation == "resetValue")
        section->resetValue(key);
    else if (operation == "updatePossibleValues")
        section->updatePossibleValues(key, argument.toList());

    if (expectedUpdate.isEmpty()) {
        QCOMPARE(updates.count(), 0);
    } else {
        // Several changed keys still make one signal, with all of them in a single map.
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(0).toMap(), expectedUpdate);
    }
    if (expectPageUpdate) {
        QCOMPARE(pageUpdates.count(), 1);
        QCOMPARE(pageUpdates.at(0).at(0).toString(), QStringLiteral("test"));
        // The page receives the section's name first and then the same map as valuesUpdated.
        QCOMPARE(pageUpdates.at(0).at(1).toMap(), expectedUpdate);
    } else {
        QCOMPARE(pageUpdates.count(), 0);
    }

    // Choices only ever reach the page through the store's groupUpdate, even for an unknown key.
    QCOMPARE(groupUpdates.count(), operation == "updatePossibleValues" ? 1 : 0);
    if (!groupUpdates.isEmpty()) {
        QCOMPARE(groupUpdates.at(0).at(0).toString(), QStringLiteral("test"));
        // Carries the whole section description, not just the new choices.
        QCOMPARE(groupUpdates.at(0).at(1).toMap(), section->descriptions());
    }

    QCOMPARE(section->allValues(), after);
}

// Both handlers append to one list. Direct connections run while the signal is being emitted, so
// the list shows the order of emission.
void TestSettingsValues::signalOrder()
{
    auto section = makeSection();
    QStringList order;
    // The store outlives this function, while the handlers refer to the local list. Destroying
    // this object ends both connections, and because it is declared after the list it is destroyed
    // before it.
    QObject context;
    connect(section.get(), &SettingsSection::valuesUpdated, &context, [&] { order << "section"; });
    connect(&SettingsComponent::Get(), &SettingsComponent::sectionValueUpdate, &context, [&] { order << "page"; });
    section->setValue("flag", true);
    QCOMPARE(order, (QStringList { "section", "page" }));
}

// Follows a value created by setValue() for an undeclared key: it starts hidden and without a
// description, and a reset drops it from the section and then destroys the object.
void TestSettingsValues::runtimeValueIsDeleted()
{
    auto section = makeSection();
    section->setValue("extra", 1.0);
    // QPointer becomes null when its object is destroyed, which makes the deletion visible at the
    // end of the test.
    QPointer<QObject> extra;
    // The value is a child object of the section, so it can be found here without going through
    // the section's own lookup.
    for (QObject* child : section->children()) {
        if (auto* value = qobject_cast<SettingsValue*>(child); value && value->key() == "extra")
            extra = value;
    }
    QVERIFY(extra);
    QVERIFY(!qobject_cast<SettingsValue*>(extra.data())->hasDescription());
    QVERIFY(qobject_cast<SettingsValue*>(extra.data())->isHidden());
    QCOMPARE(qobject_cast<SettingsValue*>(extra.data())->platforms(), quint8(63));
    QVERIFY(!describedKeys(*section).contains("extra"));

    section->resetValues();
    QVERIFY(!section->hasValue("extra"));
    // The key is gone at once, but the object is deleted later through a posted event. No event
    // loop runs here, so the event has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(extra.isNull());
}

// Writing equal text must not replace the stored boolean; otherwise the type would change to a
// string with no signal to announce it.
void TestSettingsValues::boolStaysBoolOnEqualText()
{
    auto section = makeSection();
    section->setValue("flag", false);
    section->setValue("flag", "false");
    QCOMPARE(section->value("flag").userType(), int(QMetaType::Bool));
}

void TestSettingsValues::unknownKeys()
{
    auto section = makeSection();
    // Key and section name are quoted in the expected text. Each lookup needs its own line, as one
    // ignoreMessage() call covers one message.
    QTest::ignoreMessage(QtWarningMsg, "Looking for value: \"nope\" in section: \"test\" but it can't be found");
    QVERIFY(!section->value("nope").isValid());
    QTest::ignoreMessage(QtWarningMsg, "Looking for defaultValue: \"nope\" in section: \"test\" but it can't be found");
    QVERIFY(!section->defaultValue("nope").isValid());
    QVERIFY(section->possibleValues("nope").isEmpty());
    // Unlike setValue(), this does not create the missing key.
    section->setSettingHidden("nope", false);
    QVERIFY(!section->hasValue("nope"));
}

void TestSettingsValues::duplicateRegistrationKeepsFirst()
{
    auto section = makeSection();
    // The parent is set so that the test can see who owns the object after the refusal.
    auto* second = new SettingsValue("flag", true, 63, this);
    QTest::ignoreMessage(QtWarningMsg, "\"Trying to register test.flag multiple times\"");
    section->registerSetting(second);
    // A refused value keeps its parent, so the section has not taken it over and the test deletes
    // it below. The cast gives QCOMPARE two arguments of the same type.
    QCOMPARE(second->parent(), static_cast<QObject*>(this));
    QCOMPARE(section->defaultValue("flag"), QVariant(false));
    delete second;
}

void TestSettingsValues::descriptions()
{
    auto section = makeSection();
    section->setValue("extra", 1.0);

    // Sorted by index; hidden, other platforms' and run-time values left out.
    QCOMPARE(describedKeys(*section), (QStringList { "flag", "cache", "text" }));
    QCOMPARE(section->descriptions().value("key").toString(), QStringLiteral("test"));
    // Still readable and stored.
    QCOMPARE(section->value("elsewhere"), QVariant(1.0));
    QVERIFY(section->allValues().contains("secret"));

    const QVariantList settings = section->descriptions().value("settings").toList();
    const QVariantMap flag = settings.at(0).toMap();
    // Map keys come out alphabetically. "help" is present even though none was set, while
    // "options" and "inputType" are absent for a plain value.
    QCOMPARE(flag.keys(), (QStringList { "displayName", "help", "key" }));
    const QVariantMap cache = settings.at(1).toMap();
    QCOMPARE(cache.keys(), (QStringList { "displayName", "help", "key", "options" }));
    QCOMPARE(cache.value("options").toList().at(0).toMap(), (QVariantMap { { "value", 10.0 }, { "title", "Tiny" } }));

    section->setSettingHidden("secret", false);
    // Once shown, "secret" takes its place by index 4, after text with index 2. "elsewhere" stays
    // out because of its platform mask.
    QCOMPARE(describedKeys(*section), (QStringList { "flag", "cache", "text", "secret" }));

    // A value outside any section shows the starting state: hidden, index 0, and no current value,
    // since the default is not copied into it.
    SettingsValue withInput("box", QString(), 63);
    withInput.setInputType("textarea");
    QCOMPARE(withInput.descriptions().value("inputType").toString(), QStringLiteral("textarea"));
    QVERIFY(withInput.isHidden());
    QCOMPARE(withInput.indexOrder(), 0);
    QVERIFY(!withInput.currentValue().isValid());

    QCOMPARE(section->sectionOrder(), (QVariantMap { { "key", "test" }, { "order", 2 } }));
}

// This platform's bit is 1. Mask 62 is 63 without that bit, so the section is hidden; mask 1 alone
// is enough to show it.
void TestSettingsValues::sectionHiddenByPlatform_data()
{
    QTest::addColumn<int>("platforms");
    QTest::addColumn<bool>("hiddenFlag");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("every platform") << 63 << false << false;
    QTest::newRow("only this one") << 1 << false << false;
    QTest::newRow("others only") << 62 << false << true;
    QTest::newRow("none") << 0 << false << true;
    QTest::newRow("flagged") << 63 << true << true;
}

// A section counts as hidden when its flag is set or its mask lacks this platform, so clearing the
// flag does not show a section meant for others.
void TestSettingsValues::sectionHiddenByPlatform()
{
    QFETCH(int, platforms);
    QFETCH(bool, hiddenFlag);
    QFETCH(bool, hidden);
    // The table holds plain integers, while the constructor's mask is a quint8, hence the cast.
    // All rows lie between 0 and 63, so nothing is cut off.
    SettingsSection section("s", quint8(platforms), -1);
    QVERIFY(!section.isStorage());
    section.setHidden(hiddenFlag);
    QCOMPARE(section.isHidden(), hidden);
}

// Only a QCoreApplication is created, which is enough for the signals and the deferred deletion
// tested above.
QTEST_GUILESS_MAIN(TestSettingsValues)
#include "tst_settingsvalues.moc"
