/*
 * Checks how the audio device type decides which audio options the page is shown, and when the
 * store announces a change with groupUpdate. Each case starts from a freshly initialized store,
 * writes settings, then compares the keys in the section's description with fixed lists and counts
 * the signals. The store is shared by the whole process, so a case relies on init() to undo what
 * the one before it wrote. The last case also drives an AudioSettingsController directly, next to
 * the one the store uses.
 */
#include "settings/audiosettingscontroller.h"
#include "settings/passthroughcodecs.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "settingstesthelpers.h"

#include <QSignalSpy>
#include <QTest>

using namespace SettingsTest;

namespace {
SettingsComponent& store() { return SettingsComponent::Get(); }

// Takes the section's description as well as the second argument of an update signal, which have
// the same shape: a map whose "settings" list holds maps with a "key". The order is kept, so the
// comparisons check it too.
QStringList describedAudioKeys(const QVariant& description)
{
    QStringList keys;
    for (const QVariant& value : description.toMap().value("settings").toList())
        keys << value.toMap().value("key").toString();
    return keys;
}

const QStringList g_basic { "devicetype", "channels", "device", "normalize", "exclusive" };
const QStringList g_hdmi { "devicetype", "channels", "device", "normalize", "exclusive", "passthrough.ac3",
    "passthrough.dts" };
// The one list without "channels"; the passthrough options therefore start at index 4 here and at
// index 5 in the HDMI list.
const QStringList g_spdif { "devicetype", "device", "normalize", "exclusive", "passthrough.ac3", "passthrough.dts" };
}

class TestAudioSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setApplicationNames(); }
    // Runs before every row as well, so each one begins with "basic" and no passthrough options
    // shown.
    void init() { QVERIFY(startFresh()); }

    void codecLists();
    void firstEvaluationIsSilent();
    void deviceType_data();
    void deviceType();
    void otherWritesChangeNothing();
    void resetReturnsToBasic();
    void flagsFollowLoadedDeviceType();
};

void TestAudioSettings::codecLists()
{
    QCOMPARE(allPassthroughCodecs(), (QStringList { "ac3", "dts", "eac3", "dts-hd", "truehd" }));
    QCOMPARE(spdifPassthroughCodecs(), (QStringList { "ac3", "dts" }));
}

void TestAudioSettings::firstEvaluationIsSilent()
{
    // The start evaluated "basic" already: the page's list has no passthrough options.
    QCOMPARE(describedAudioKeys(store().findSection("audio")->descriptions()), g_basic);
}

// Each row: the device types written one after another, the page's list after each write and how many
// groupUpdate signals each write caused.
void TestAudioSettings::deviceType_data()
{
    // The three columns run in parallel: entry i of the lists and of the counts belongs to write
    // i, so they need equal lengths.
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QList<QStringList>>("lists");
    QTest::addColumn<QList<int>>("updates");

    // Writing the type already in force changes no visibility and must stay silent.
    QTest::newRow("basic again") << QStringList { "basic" } << QList<QStringList> { g_basic } << QList<int> { 0 };
    QTest::newRow("hdmi") << QStringList { "hdmi" } << QList<QStringList> { g_hdmi } << QList<int> { 1 };
    QTest::newRow("spdif") << QStringList { "spdif" } << QList<QStringList> { g_spdif } << QList<int> { 1 };
    QTest::newRow("spdif then basic") << QStringList { "spdif", "basic" } << QList<QStringList> { g_spdif, g_basic }
                                      << QList<int> { 1, 1 };
    QTest::newRow("hdmi then spdif") << QStringList { "hdmi", "spdif" } << QList<QStringList> { g_hdmi, g_spdif }
                                     << QList<int> { 1, 1 };
    // An unknown kind only shows "channels"; the passthrough options stay as they were.
    QTest::newRow("spdif then unknown") << QStringList { "spdif", "HDMI" }
                                        << QList<QStringList> { g_spdif, g_hdmi.mid(0, 5) + g_spdif.mid(4) }
                                        << QList<int> { 1, 1 };
    // No signal for the second write, since "channels" is already visible. After "spdif" it has to
    // come back, which is why the row above expects one. That row's list joins the first five HDMI
    // keys with "passthrough.ac3" and "passthrough.dts".
    QTest::newRow("hdmi then unknown") << QStringList { "hdmi", "other" } << QList<QStringList> { g_hdmi, g_hdmi }
                                       << QList<int> { 1, 0 };
}

void TestAudioSettings::deviceType()
{
    QFETCH(QStringList, types);
    QFETCH(QList<QStringList>, lists);
    QFETCH(QList<int>, updates);

    for (int i = 0; i < types.size(); ++i) {
        // Made anew in each round, so the count covers this one write.
        QSignalSpy groups(&store(), &SettingsComponent::groupUpdate);
        // As a file loads it: the page's writes of a kind that is not among the choices are refused.
        store().findSection("audio")->setValue("devicetype", types.at(i));
        QCOMPARE(describedAudioKeys(store().findSection("audio")->descriptions()), lists.at(i));
        QCOMPARE(groups.count(), updates.at(i));
        // Guards the access to the first signal in rows that expect none. The list sent along must
        // equal the section's new description.
        if (!groups.isEmpty()) {
            QCOMPARE(groups.at(0).at(0).toString(), QStringLiteral("audio"));
            QCOMPARE(describedAudioKeys(groups.at(0).at(1)), lists.at(i));
        }
    }
    // The values themselves stay readable whatever the page is shown.
    QCOMPARE(store().value("audio", "passthrough.truehd"), QVariant(false));
    // Holds after "spdif" too, where the option is hidden: hiding does not touch the value.
    QCOMPARE(store().value("audio", "channels"), QVariant("auto"));
}

void TestAudioSettings::otherWritesChangeNothing()
{
    // Written before the spy exists, because this change does send a signal.
    store().setValue("audio", "devicetype", "hdmi");
    // Makes the device one of the choices; the write below would be refused otherwise.
    store().updatePossibleValues("audio", "device", { QVariantMap { { "value", "coreaudio/2" }, { "title", "Two" } } });
    QSignalSpy groups(&store(), &SettingsComponent::groupUpdate);
    store().setValue("audio", "normalize", false);
    store().setValue("audio", "device", "coreaudio/2");
    // Proves that the write took effect. A refused one would cause no signal either, and the count
    // would show nothing.
    QCOMPARE(store().value("audio", "device"), QVariant("coreaudio/2"));
    store().setValue("audio", "passthrough.ac3", true);
    QCOMPARE(groups.count(), 0);
}

void TestAudioSettings::resetReturnsToBasic()
{
    store().setValue("audio", "devicetype", "hdmi");
    QSignalSpy groups(&store(), &SettingsComponent::groupUpdate);
    store().resetToDefault("audio");
    QCOMPARE(store().value("audio", "devicetype"), QVariant("basic"));
    // The spy starts after the change to "hdmi", so this single signal belongs to the reset.
    QCOMPARE(groups.count(), 1);
    QCOMPARE(describedAudioKeys(groups.at(0).at(1)), g_basic);
}

void TestAudioSettings::flagsFollowLoadedDeviceType()
{
    // Drops the files that init() left behind, so the second start reads the ones given below.
    useFreshHome();
    QSignalSpy groups(&store(), &SettingsComponent::groupUpdate);
    // Both files are supplied, as a missing one would be reported and written anew.
    QVERIFY(startWith(R"({"sections": {"audio": {"devicetype": "spdif"}}, "version": 7})",
        R"({"sections":{"state":{"geometry":""}},"version":7})"));
    QCOMPARE(describedAudioKeys(store().findSection("audio")->descriptions()), g_spdif);
    // Set at start without a word to the page.
    QCOMPARE(groups.count(), 0);

    // The controller on its own, without the store's forwarding.
    AudioSettingsController controller(&store());
    QSignalSpy controllerUpdates(&controller, &AudioSettingsController::settingsUpdated);
    controller.valuesUpdated({});
    // The store's own controller has already set the flags for "spdif", so evaluating again finds
    // nothing to change.
    QCOMPARE(controllerUpdates.count(), 0);
    // A key the section lacks is passed over.
    controller.setHiddenPassthrough({ "ac3", "nope" }, true);
    QVERIFY(!store().findSection("audio")->hasValue("passthrough.nope"));
    // Now two flags disagree with "spdif": "passthrough.ac3" is hidden and "channels" is shown.
    store().findSection("audio")->setSettingHidden("channels", false);
    // The empty argument does not matter, as the type is taken from the store. Both flags are put
    // right under a single signal.
    controller.valuesUpdated({});
    QCOMPARE(controllerUpdates.count(), 1);
    QCOMPARE(describedAudioKeys(controllerUpdates.at(0).at(1)), g_spdif);
}

QTEST_GUILESS_MAIN(TestAudioSettings)
#include "tst_audiosettings.moc"
