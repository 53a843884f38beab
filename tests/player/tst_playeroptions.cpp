// The player's engine options, read back from the real libmpv: audio, passthrough, devices and delays,
// video, aspect, subtitle and free-form options, and which change re-applies what.
#include "display/displaycomponent.h"
#include "player/mpvcompat.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "codecsstartup.h"
#include "messagerecorder.h"
#include "testenvironment.h"
#include "testmedia.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <mpv/client.h>

namespace {
// The messages since the last clearMessages().
int g_mark = 0;

// Reads the recorder afresh on each call, so a message that arrives while a test waits is seen by
// the next call.
QStringList messages() { return MessageRecorder::since(g_mark); }

// Matches on the beginning only, so a test can count messages without knowing their variable rest.
// An empty list means that nothing with that beginning was logged since the mark.
QStringList messagesStartingWith(const QString& start)
{
    QStringList found;
    for (const QString& message : messages()) {
        if (message.startsWith(start))
            found << message;
    }
    return found;
}

// Moves the mark to the present. Tests call it right before the step they measure, so that
// messages from their own preparation don't count.
void clearMessages() { g_mark = MessageRecorder::mark(); }

// The tests share one player, one settings object and one engine for the whole run. What a test
// leaves changed is still there for the next one, which is why many tests end by putting their
// settings back.
PlayerComponent& player() { return PlayerComponent::Get(); }
SettingsComponent& settings() { return SettingsComponent::Get(); }
// Null until the player's componentInitialize() has run; initTestCase() checks both states. The
// helpers below that read or set engine text need it to be non-null.
mpv_handle* engine() { return player().mpvHandle().raw(); }

// A property as libmpv prints it ("5.1,stereo", "1.333333", "#80000000"); "(error)" when unreadable.
QString engineText(const QString& name)
{
    // libmpv allocates the returned text and hands it over to the caller, or returns null when the
    // property is unknown or has no value at present. The UTF-8 temporary lives until the call has
    // returned.
    char* text = mpv_get_property_string(engine(), name.toUtf8().constData());
    if (!text)
        return QStringLiteral("(error)");
    // The text must be copied before mpv_free() releases the engine's buffer.
    const QString result = QString::fromUtf8(text);
    mpv_free(text);
    return result;
}

// Sets a property the way a stale value would sit in the engine.
void setEngineText(const QString& name, const QString& value)
{
    // Goes straight to the engine, past the settings and the player, so the settings don't know of
    // it. A failed comparison in a helper marks the test as failed but leaves only this helper;
    // the calling test runs on.
    QCOMPARE(mpv_set_property_string(engine(), name.toUtf8().constData(), value.toUtf8().constData()), 0);
}

// Writes a setting as the page does, and waits until the engine has it: writes that come together reach
// the engine together, a moment later.
void waitForReapplication()
{
    // Returns at once when nothing is pending. Otherwise events are processed while it waits, with
    // 10 seconds as the limit. The lambda fetches the player itself, so it needs no capture.
    QVERIFY(QTest::qWaitFor([]() { return !PlayerComponent::Get().configurationPending(); }, 10000));
}

void setSetting(const QString& section, const QString& key, const QVariant& value)
{
    // Because of the wait that follows, a test can compare the engine's value on its very next
    // line.
    SettingsComponent::Get().setValue(section, key, value);
    waitForReapplication();
}

// A value that only a hand-edited configuration file may hold, written as loading the file does.
void setFileValue(const QString& section, const QString& key, const QVariant& value)
{
    // Writes to the section object itself rather than through SettingsComponent::setValue(). The
    // tests use this way for values such as the device type "optical" or a cache of 100000. The
    // section must exist, since the pointer is used without a check.
    SettingsComponent::Get().findSection(section)->setValue(key, value);
    waitForReapplication();
}

// The load options of the two tests that play a clip.
const QVariantMap autoplay { { "autoplay", true } };

// An output device the engine reports, other than "auto".
QString reportedDevice()
{
    // Takes the last entry, because the engine lists "auto" first, as
    // missingDeviceFallsBackToAuto() checks. QVariantList::value() tolerates an index out of
    // range, so an empty list gives an empty name instead of a crash.
    const QVariantList devices = PlayerComponent::Get().getAudioDeviceList().toList();
    return devices.value(devices.size() - 1).toMap().value("name").toString();
}

// What the engine's device reads when a test set it by hand.
const QString StaleDevice = QStringLiteral("stale-device");

// A 10 s clip of that frame size, square pixels.
QString clipOfSize(int width, int height)
{
    // The size is part of the file name, so clips of different sizes don't overwrite each other:
    // 240 by 180 becomes "aspect-240x180.mkv". At 25 frames a second the clip has 250 frames.
    return TestMedia::make(QString("aspect-%1x%2.mkv").arg(width).arg(height),
        { "-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=25:duration=10").arg(width).arg(height), "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" });
}
}

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the test of the same name. The order counts here:
// engineStartAppliesTheSettings() has to come first, while the engine still holds what its start
// gave it.
class TestPlayerOptions : public QObject {
    Q_OBJECT
private:
    // The directory that the refused free-form lines name as their target. It has to stay empty:
    // any entry in it shows that such a line took effect.
    QString m_canaryDir;

    // Waits for both sides, because the engine going idle and the player's own state are separate
    // facts. The state check relies on the order of the enumerators: those before Paused count as
    // not playing.
    void stopPlayback()
    {
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(engineText("idle-active") == "yes", 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);
    }

    // The engine's audio delay, in seconds.
    double engineAudioDelay() { return engineText("audio-delay").toDouble(); }

private slots:
    // The order of the steps matters. The recorder comes first so that it catches the messages of
    // the start, and the engine's configuration and the settings must be in place before the
    // player creates the engine from them.
    void initTestCase()
    {
        MessageRecorder::install();
        // Null outputs let clips play without sound hardware or a window. The value also serves as
        // evidence later: refusedLinesOpenAndWriteNothing() expects "ao" to read "null" still
        // after a line asked for another output.
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
        CodecsStartup::prepare();
        QVERIFY(settings().componentInitialize());
        m_canaryDir = TestEnvironment::home() + "/canaries";
        QVERIFY(QDir().mkpath(m_canaryDir));

        // The display announces its rate before the player has an engine: nothing is applied then.
        setSetting("other", "other_conf", "title=from the lines");
        // Cleared after the setting was written, so that only what the signal causes is counted
        // below. The line itself stays stored, and the engine's start picks it up:
        // engineStartAppliesTheSettings() looks for its title.
        clearMessages();
        QVERIFY(!engine());
        // A Qt signal is a public function, so a test can raise it without a real change of the
        // display.
        emit DisplayComponent::Get().refreshRateChanged();
        QVERIFY(!engine());
        QCOMPARE(messagesStartingWith("Parsing other configuration:"), QStringList());

        QVERIFY(player().componentInitialize());
        QVERIFY(engine());

        // The clips are made up front, so that one that can't be made stops the run here instead
        // of surfacing as a playback timeout later.
        QVERIFY(!TestMedia::videoWithAudio(2).isEmpty());
        QVERIFY(!clipOfSize(240, 180).isEmpty());
        QVERIFY(!clipOfSize(252, 180).isEmpty());
        QVERIFY(!clipOfSize(320, 180).isEmpty());
    }

    // Runs before each test and before each row of a data-driven one. It gives an idle player and
    // a fresh mark, but resets no setting and no engine option.
    void init()
    {
        stopPlayback();
        clearMessages();
    }

    // The engine starts with every group applied from the settings, the free-form lines last.
    void engineStartAppliesTheSettings()
    {
        // This title was stored by initTestCase() before there was an engine, so it can only have
        // come from the start.
        QCOMPARE(engineText("title"), QString("from the lines"));
        QCOMPARE(engineText("hwdec"), QString("auto-copy"));
        // The cache setting counts in MiB while the engine counts in bytes: 75 * 1048576 =
        // 78643200.
        QCOMPARE(engineText("demuxer-max-bytes"), QString::number(75 * 1048576));
        // The expectation follows the stored layout instead of assuming one. The setting's "2.0"
        // is called "stereo" by the engine.
        QCOMPARE(engineText("audio-channels"),
            settings().value("audio", "channels").toString() == "2.0" ? QString("stereo") : QString("auto"));
        QCOMPARE(engineText("audio-normalize-downmix"), QString("yes"));
        QCOMPARE(engineText("audio-swresample-o"), QString("surround_mix_level=1"));
        QCOMPARE(engineText("sub-ass-force-style"), QString("ScaledBorderAndShadow=yes"));
        QCOMPARE(engineText("sub-font"), QString("sans-serif"));
        QCOMPARE(engineText("keepaspect"), QString("yes"));
        // Takes the title line away; otherwise each later change of a section would write that
        // title again over what a test has set.
        setSetting("other", "other_conf", "");
    }

    // The lookup returns the first candidate that the engine knows. When it knows none of them, or
    // when there is no engine to ask, the last candidate is the answer: with a null handle "vo"
    // comes back although "hwdec" stands before it.
    void compatibleNames()
    {
        QCOMPARE(MpvCompat::displayFpsOverrideOption(engine()), QString("override-display-fps"));
        QCOMPARE(MpvCompat::assStyleOverridesOption(engine()), QString("sub-ass-force-style"));
        QCOMPARE(MpvCompat::firstPresentOption(engine(), { "hwdec", "override-display-fps" }), QString("hwdec"));
        QCOMPARE(MpvCompat::firstPresentOption(engine(), { "no-such-a", "no-such-b" }), QString("no-such-b"));
        QCOMPARE(MpvCompat::firstPresentOption(nullptr, { "hwdec", "vo" }), QString("vo"));
    }

    // The rows fix how the device type limits the enabled codecs. "basic" passes none, "spdif"
    // only ac3 and dts, and "hdmi" passes the five codecs except that dts gives way to dts-hd. The
    // channel layout and the encoder filter follow from the same choice.
    void passthrough_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("channels");
        QTest::addColumn<QString>("spdif");
        QTest::addColumn<QString>("engineChannels");
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("logLine");

        const QStringList all { "ac3", "dts", "eac3", "dts-hd", "truehd" };
        // Only "2.0" is renamed for the engine; "5.1" stays as it is. The log line keeps the
        // spelling of the setting.
        QTest::newRow("basic passes nothing through")
            << "basic" << all << "5.1,2.0"
            << ""
            << "5.1,stereo"
            << ""
            << "Audio Config - device: auto, channel layout: 5.1,2.0, passthrough codecs: none, ac3 transcoding: no";
        // S/PDIF has room for two channels of plain sound, so surround has to travel encoded as
        // ac3. That explains both the forced stereo layout and the encoder filter, whatever wider
        // layouts the setting lists.
        QTest::newRow("spdif ac3 encodes and forces stereo")
            << "spdif" << QStringList { "ac3" } << "7.1,5.1,2.0"
            << "ac3"
            << "stereo"
            << "@ac3:lavcac3enc"
            << "Audio Config - device: auto, channel layout: 2.0, passthrough codecs: ac3, ac3 transcoding: yes";
        // Without ac3 enabled there is no encoder either, yet the layout is still forced to
        // stereo, even from "auto". The other three codecs are dropped because the link type
        // doesn't take them.
        QTest::newRow("spdif takes only ac3 and dts")
            << "spdif" << QStringList { "dts", "eac3", "dts-hd", "truehd" } << "auto"
            << "dts"
            << "stereo"
            << ""
            << "Audio Config - device: auto, channel layout: 2.0, passthrough codecs: dts, ac3 transcoding: no";
        // The engine gets one of the two dts names, not both. The next row shows that plain dts
        // stays when dts-hd is off.
        QTest::newRow("hdmi dts-hd drops dts")
            << "hdmi" << QStringList { "dts", "dts-hd" } << "5.1,2.0"
            << "dts-hd"
            << "5.1,stereo"
            << ""
            << "Audio Config - device: auto, channel layout: 5.1,2.0, passthrough codecs: dts-hd, ac3 transcoding: no";
        QTest::newRow("hdmi dts alone") << "hdmi" << QStringList { "dts" } << "2.0"
                                        << "dts"
                                        << "stereo"
                                        << ""
                                        << "Audio Config - device: auto, channel layout: 2.0, passthrough codecs: "
                                           "dts, ac3 transcoding: no";
        // Five codecs are enabled and four remain, because dts-hd replaces dts. ac3 is passed
        // through here too, but on "hdmi" that adds no encoder, and the wide layout survives.
        QTest::newRow("hdmi everything, no encoder")
            << "hdmi" << all << "7.1,5.1,2.0"
            << "ac3,eac3,dts-hd,truehd"
            << "7.1,5.1,stereo"
            << ""
            << "Audio Config - device: auto, channel layout: 7.1,5.1,2.0, passthrough codecs: ac3,eac3,dts-hd,truehd, "
               "ac3 transcoding: no";
        // A device type the player doesn't know falls to the most cautious case: even the enabled
        // ac3 isn't passed through.
        QTest::newRow("unknown type counts as basic")
            << "optical" << QStringList { "ac3" } << "5.1,2.0"
            << ""
            << "5.1,stereo"
            << ""
            << "Audio Config - device: auto, channel layout: 5.1,2.0, passthrough codecs: none, ac3 transcoding: no";
    }

    void passthrough()
    {
        QFETCH(QString, deviceType);
        QFETCH(QStringList, enabled);
        QFETCH(QString, channels);
        QFETCH(QString, spdif);
        QFETCH(QString, engineChannels);
        QFETCH(QString, filters);
        QFETCH(QString, logLine);

        // A stale encoder from an earlier configuration must go as well.
        mpv::qt::RunCommand(engine(), QVariantList { "af", "add", "@ac3:lavcac3enc" });
        // With "auto" as the device, the log lines of the rows can be compared word for word.
        setSetting("audio", "device", "auto");
        // Each codec is written in each row, as on or off, so that nothing enabled by an earlier
        // row carries over.
        for (const QString& codec : QStringList { "ac3", "dts", "eac3", "dts-hd", "truehd" })
            setSetting("audio", "passthrough." + codec, enabled.contains(codec));
        setSetting("audio", "channels", channels);
        setFileValue("audio", "devicetype", deviceType); // as a file may hold it
        // The writes above have already applied the audio options and logged them. Without
        // clearing, the exact comparison of two log lines at the end would find more.
        clearMessages();
        player().setAudioConfiguration();
        // Applied twice, the encoder is there once.
        player().setAudioConfiguration();

        // These are read after the second call, so an option that grew with each application would
        // show here, above all the filter list.
        QCOMPARE(engineText("audio-spdif"), spdif);
        QCOMPARE(engineText("audio-channels"), engineChannels);
        QCOMPARE(engineText("af"), filters);
        // One line for each of the two calls and no third. The comparison covers the number as
        // well as the text.
        QCOMPARE(messagesStartingWith("Audio Config - "), QStringList({ logLine, logLine }));
    }

    // Both switches are tested in both directions, so an option that is only ever turned on, and
    // never back, would be caught.
    void otherAudioOptions()
    {
        setSetting("audio", "devicetype", "basic");
        setSetting("audio", "normalize", false);
        setSetting("audio", "exclusive", true);
        // Emptied by hand, so the mix level found below must have been written by the call that
        // follows.
        setEngineText("audio-swresample-o", "");
        player().setAudioConfiguration();
        QCOMPARE(engineText("audio-normalize-downmix"), QString("no"));
        QCOMPARE(engineText("audio-exclusive"), QString("yes"));
        QCOMPARE(engineText("audio-swresample-o"), QString("surround_mix_level=1"));

        setSetting("audio", "normalize", true);
        setSetting("audio", "exclusive", false);
        player().setAudioConfiguration();
        QCOMPARE(engineText("audio-normalize-downmix"), QString("yes"));
        QCOMPARE(engineText("audio-exclusive"), QString("no"));
    }

    // Follows one device name through both cases. While the engine lists it, it is used; once it's
    // absent, the engine gets "auto" but the setting keeps the name, so the user's choice isn't
    // lost.
    void missingDeviceFallsBackToAuto()
    {
        SettingsSection* audio = settings().findSection("audio");
        QVERIFY(audio);
        const QVariantList engineDevices = player().getAudioDeviceList().toList();
        QVERIFY(engineDevices.size() >= 1);
        // reportedDevice() relies on this position when it takes the last entry.
        QCOMPARE(engineDevices.first().toMap().value("name").toString(), QString("auto"));
        const QString present = reportedDevice();

        // A present device is used, and the choices are the engine's devices with their descriptions.
        setSetting("audio", "device", present);
        player().updateAudioDeviceList();
        QCOMPARE(engineText("audio-device"), present);
        QVariantList choices = audio->possibleValues("device");
        // A configured device that is present adds no entry of its own: there is one choice for
        // each engine device.
        QCOMPARE(choices.size(), engineDevices.size());
        QCOMPARE(choices.first().toMap(),
            QVariantMap({ { "value", "auto" }, { "title", engineDevices.first().toMap().value("description") } }));

        clearMessages();
        setFileValue("audio", "device", "gone-device"); // as a file may hold it
        // Can be read at once, because setFileValue() has waited until the audio options were
        // applied again.
        QCOMPARE(engineText("audio-device"), QString("auto"));
        QVERIFY(messages().contains("Not using audio device \"gone-device\" because it's not present."));
        // The fallback concerns the engine only. Writing "auto" back to the settings would forget
        // the device for good.
        QCOMPARE(settings().value("audio", "device").toString(), QString("gone-device"));

        player().updateAudioDeviceList();
        choices = audio->possibleValues("device");
        // The absent device is appended after the engine's own list, so the configured value is
        // still one of the choices and has a title.
        QCOMPARE(choices.size(), engineDevices.size() + 1);
        QCOMPARE(choices.last().toMap(),
            QVariantMap({ { "value", "gone-device" }, { "title", "[Disconnected device: gone-device]" } }));

        setSetting("audio", "device", "auto");
        QCOMPARE(engineText("audio-device"), QString("auto"));
    }

    // The page picks a device for the moment; the setting stays. The file-writing output is none.
    void pageSetsTheDevice()
    {
        // Starts from "auto", so that the comparison below can tell whether the call touched the
        // setting.
        setSetting("audio", "device", "auto");
        const QString present = reportedDevice();
        player().setAudioDevice(present);
        QCOMPARE(engineText("audio-device"), present);
        QCOMPARE(settings().value("audio", "device").toString(), QString("auto"));

        clearMessages();
        // The bare output name and the form with a device after the slash are both refused. A
        // refused name leaves the engine on the device it had, rather than sending it to "auto".
        for (const QString& device : QStringList { "pcm", "pcm/dump" }) {
            player().setAudioDevice(device);
            QCOMPARE(engineText("audio-device"), present);
        }
        // The search text ends before the closing quote, so it matches both "pcm" and "pcm/dump":
        // two refusals, two warnings.
        QCOMPARE(messagesStartingWith("Not using audio device \"pcm").size(), 2);
        // The setting has been "auto" throughout and only the engine differs, so the engine is put
        // back by the same direct call.
        player().setAudioDevice("auto");
    }

    void unpluggedDeviceIsReappliedLater_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("present");

        // The engine still lists the device: it is applied again.
        QTest::newRow("reported") << "" << true;
        // It is gone: the engine falls back to "auto", with the warning.
        QTest::newRow("gone") << "gone-device" << false;
    }

    // The device sets passed in are made up. They only tell the player what vanished; whether the
    // device is then applied or replaced by "auto" depends on the engine's real list. That is how
    // both rows can use the same sets.
    void unpluggedDeviceIsReappliedLater()
    {
        QFETCH(QString, device);
        QFETCH(bool, present);
        if (device.isEmpty())
            device = reportedDevice();
        setFileValue("audio", "device", device); // a gone device only from a file
        const QString applied = present ? device : QString("auto");
        const QString warning = "Not using audio device \"" + device + "\" because it's not present.";

        // The difference between the sets is what counts: before without after leaves just the
        // device, and after without before leaves nothing. The two log lines below show exactly
        // that.
        QSet<QString> before { "auto", "jack", device };
        QSet<QString> after { "auto", "jack" };
        // A name that neither row expects, so a change away from it shows the moment at which the
        // device is applied.
        setEngineText("audio-device", StaleDevice);
        clearMessages();
        QElapsedTimer elapsed;
        elapsed.start();
        player().checkCurrentAudioDevice(before, after);

        QVERIFY(messages().contains("Audio devices removed: QSet(\"" + device + "\")"));
        QVERIFY(messages().contains("Audio devices added: QSet()"));
        QVERIFY(messages().contains("Audio device selected: \"" + device + "\""));
        // Nothing may have reached the engine yet: the call only starts the wait.
        QCOMPARE(engineText("audio-device"), StaleDevice);

        QTRY_COMPARE_WITH_TIMEOUT(engineText("audio-device"), applied, 10000);
        // Checks the lower limit only, with 450 ms as the least acceptable wait. The upper limit
        // is the generous timeout above, so a slow machine doesn't fail the test.
        QVERIFY2(elapsed.elapsed() >= 450, qPrintable(QString::number(elapsed.elapsed())));
        // The count is exact: the absent device is reported once, a present one not at all.
        QCOMPARE(messages().count(warning), present ? 0 : 1);
        setSetting("audio", "device", "auto");
    }

    // A second change within the wait starts it again: the device is applied once, after the last.
    void secondChangeRestartsTheWait()
    {
        const QString device = reportedDevice();
        setSetting("audio", "device", device);
        setEngineText("audio-device", StaleDevice);

        QElapsedTimer elapsed;
        elapsed.start();
        // The device disappears, which starts the first wait.
        player().checkCurrentAudioDevice({ "auto", device }, { "auto" });
        // Lets 250 ms pass with events still being processed, so the first wait can run normally.
        // The time is well below the 450 ms that the wait lasts at least, so the second change
        // should fall inside it.
        QTRY_VERIFY_WITH_TIMEOUT(elapsed.elapsed() >= 250, 10000);
        // Even if a loaded machine let the first wait run out, the second one is measured from here.
        setEngineText("audio-device", StaleDevice);
        QElapsedTimer second;
        second.start();
        // The device comes back. A device that is added starts the wait just as a removed one
        // does.
        player().checkCurrentAudioDevice({ "auto" }, { "auto", device });
        QTRY_COMPARE_WITH_TIMEOUT(engineText("audio-device"), device, 10000);
        // Measured from the second change. A first wait that simply ran on would already have some
        // 250 ms behind it and would end correspondingly sooner.
        QVERIFY2(second.elapsed() >= 450, qPrintable(QString::number(second.elapsed())));
        setSetting("audio", "device", "auto");
    }

    // Devices that come and go beside the configured one leave the output alone, and so does any change
    // while no device is configured.
    void otherDevicesChangeNothing()
    {
        // A negative test: it can only show that nothing happens by waiting longer than the change
        // would take.
        setSetting("audio", "device", "auto");
        setEngineText("audio-device", StaleDevice);
        // "alsa" goes and "jack" comes, and neither is the configured device.
        player().checkCurrentAudioDevice({ "auto", "alsa" }, { "auto", "jack" });
        setFileValue("audio", "device", ""); // as a file may hold it
        // Set again because writing the setting has just applied the audio options, which replaces
        // the name set by hand.
        setEngineText("audio-device", StaleDevice);
        // The second set holds an empty name, which equals the empty setting. This must not pass
        // for the return of the configured device.
        player().checkCurrentAudioDevice({ "auto", "alsa" }, { "auto", "jack", "" });
        QElapsedTimer elapsed;
        elapsed.start();
        // Longer than the device's wait: the output is still the one set by hand.
        QTRY_VERIFY_WITH_TIMEOUT(elapsed.elapsed() >= 800, 10000);
        QCOMPARE(engineText("audio-device"), StaleDevice);
        setSetting("audio", "device", "auto");
    }

    // The display's rate is unknown here (0): the delay of the "normal" band applies, plus the page's.
    void audioDelay()
    {
        // The settings and the page give milliseconds, the engine takes seconds: 100 - 50 = 50 ms,
        // read back as 0.05. The 24 Hz band gets a clearly different value, so using the wrong
        // band would give 0.25 instead.
        setSetting("video", "audio_delay.normal", 100);
        setSetting("video", "audio_delay.24hz", 300);
        player().setAudioDelay(-50);
        QCOMPARE(engineAudioDelay(), 0.05);

        // A changed band setting keeps the page's delay.
        setSetting("video", "audio_delay.normal", 200);
        // 200 - 50 = 150 ms. The page's part is kept separately from the band's, so the sum can be
        // formed anew when either changes.
        QCOMPARE(engineAudioDelay(), 0.15);
        player().setAudioDelay(0);
        QCOMPARE(engineAudioDelay(), 0.2);

        // Both bands go back to zero, so the later tests of the delay start from nothing.
        setSetting("video", "audio_delay.normal", 0);
        setSetting("video", "audio_delay.24hz", 0);
        QCOMPARE(engineAudioDelay(), 0.0);
    }

    // Each row gives both engine options, because a mode has to clear the image format as well
    // when it doesn't use one. Otherwise the format of "osx_compat" would outlive a change to
    // another mode.
    void hardwareDecoding_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("hwdec");
        QTest::addColumn<QString>("imageFormat");

        QTest::newRow("enabled") << "enabled"
                                 << "auto"
                                 << "no";
        QTest::newRow("osx_compat") << "osx_compat"
                                    << "auto"
                                    << "uyvy422";
        QTest::newRow("copy") << "copy"
                              << "auto-copy"
                              << "no";
        QTest::newRow("disabled") << "disabled"
                                  << "no"
                                  << "no";
        // The engine knows a decoder of this name, but the setting has no such mode. It turns
        // decoding in hardware off instead of being handed through.
        QTest::newRow("unknown") << "vdpau"
                                 << "no"
                                 << "no";
    }

    void hardwareDecoding()
    {
        QFETCH(QString, setting);
        QFETCH(QString, hwdec);
        QFETCH(QString, imageFormat);
        // Neither stale value is expected by any row, so a row passes only if both options have
        // really been written.
        setEngineText("hwdec", "vaapi");
        setEngineText("hwdec-image-format", "nv12");
        setFileValue("video", "hardwareDecoding", setting); // as a file may hold it
        player().setVideoConfiguration();
        QCOMPARE(engineText("hwdec"), hwdec);
        QCOMPARE(engineText("hwdec-image-format"), imageFormat);
        // "copy" is what later tests count on when they expect "auto-copy" in the engine.
        setSetting("video", "hardwareDecoding", "copy");
    }

    // The value column is a QVariant because the rows hold text, a boolean or a number. Each row
    // names the one engine property it is about.
    void videoOptions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");

        QTest::newRow("sync display-resample") << "sync_mode" << QVariant("display-resample") << "video-sync"
                                               << "display-resample";
        QTest::newRow("sync audio") << "sync_mode" << QVariant("audio") << "video-sync"
                                    << "audio";
        QTest::newRow("deinterlace on") << "deinterlace" << QVariant(true) << "deinterlace"
                                        << "yes";
        QTest::newRow("deinterlace off") << "deinterlace" << QVariant(false) << "deinterlace"
                                         << "no";
        // MiB to bytes: 10 * 1048576 = 10485760, and likewise for the two rows after it.
        QTest::newRow("cache 10") << "cache" << QVariant(10) << "demuxer-max-bytes"
                                  << "10485760";
        QTest::newRow("cache 150") << "cache" << QVariant(150) << "demuxer-max-bytes"
                                   << "157286400";
        QTest::newRow("cache 500") << "cache" << QVariant(500) << "demuxer-max-bytes"
                                   << "524288000";
        // The display's rate is unknown here: the engine measures it itself.
        QTest::newRow("display rate unknown") << "cache" << QVariant(75) << "override-display-fps"
                                              << "0.000000";
    }

    // The four properties are made stale in each row, although the row then looks at only one of
    // them.
    void videoOptions()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, property);
        QFETCH(QString, expected);
        setEngineText("video-sync", "display-vdrop");
        // For the two deinterlace rows this is the opposite of the expected value, so an option
        // left untouched can't pass by chance.
        setEngineText("deinterlace", value.toBool() ? "no" : "yes");
        setEngineText("demuxer-max-bytes", "1000000");
        setEngineText("override-display-fps", "60");
        setSetting("video", key, value);
        player().setVideoConfiguration();
        QCOMPARE(engineText(property), expected);
        settings().resetToDefault("video");
    }

    // Four engine properties make up one mode, and each row lists them all, because a mode must
    // also undo what the previous one set. An aspect of -1 means no override: the picture keeps
    // its own shape.
    void aspect_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("unscaled");
        QTest::addColumn<QString>("aspect");
        QTest::addColumn<QString>("keepaspect");
        QTest::addColumn<QString>("panscan");

        QTest::newRow("normal") << "normal"
                                << "no"
                                << "-1.000000"
                                << "yes"
                                << "0.000000";
        // Full panscan fills the screen by cropping while the shape is kept. "stretch" below fills
        // it by giving up the shape instead.
        QTest::newRow("zoom") << "zoom"
                              << "no"
                              << "-1.000000"
                              << "yes"
                              << "1.000000";
        // The engine prints six decimals: 4 / 3 becomes 1.333333, and 16 / 9 in the next row
        // 1.777778.
        QTest::newRow("force_4_3") << "force_4_3"
                                   << "no"
                                   << "1.333333"
                                   << "yes"
                                   << "0.000000";
        QTest::newRow("force_16_9") << "force_16_9"
                                    << "no"
                                    << "1.777778"
                                    << "yes"
                                    << "0.000000";
        // With nothing loaded there is no picture to measure, so the condition counts as not met.
        // aspectOfTheDecodedVideo() covers the case with a picture.
        QTest::newRow("force_16_9_if_4_3 without video") << "force_16_9_if_4_3"
                                                         << "no"
                                                         << "-1.000000"
                                                         << "yes"
                                                         << "0.000000";
        QTest::newRow("stretch") << "stretch"
                                 << "no"
                                 << "-1.000000"
                                 << "no"
                                 << "0.000000";
        QTest::newRow("noscaling") << "noscaling"
                                   << "yes"
                                   << "-1.000000"
                                   << "yes"
                                   << "0.000000";
        QTest::newRow("unknown as normal") << "squash"
                                           << "no"
                                           << "-1.000000"
                                           << "yes"
                                           << "0.000000";
        // The engine's own: what was set stays.
        QTest::newRow("custom") << "custom"
                                << "yes"
                                << "2.000000"
                                << "no"
                                << "0.500000";
    }

    // The four stale values all differ from those of "normal", so that row needs four writes to
    // pass. "custom" expects exactly these values back, with "2:1" printed as 2.000000.
    void aspect()
    {
        QFETCH(QString, mode);
        QFETCH(QString, unscaled);
        QFETCH(QString, aspect);
        QFETCH(QString, keepaspect);
        QFETCH(QString, panscan);
        setEngineText("video-unscaled", "yes");
        setEngineText("video-aspect-override", "2:1");
        setEngineText("keepaspect", "no");
        setEngineText("panscan", "0.5");
        setSetting("video", "aspect", mode);
        player().setVideoConfiguration();
        QCOMPARE(engineText("video-unscaled"), unscaled);
        QCOMPARE(engineText("video-aspect-override"), aspect);
        QCOMPARE(engineText("keepaspect"), keepaspect);
        QCOMPARE(engineText("panscan"), panscan);
        setSetting("video", "aspect", "normal");
    }

    // The height is fixed at 180, so the width decides: 240 / 180 = 1.333 and 252 / 180 = 1.4 are
    // forced to 16:9, while 320 / 180 = 1.778 gets no override.
    void aspectOfTheDecodedVideo_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("aspect");

        QTest::newRow("4:3") << 240 << "1.777778";
        QTest::newRow("1.4 counts as 4:3") << 252 << "1.777778";
        QTest::newRow("16:9") << 320 << "-1.000000";
    }

    void aspectOfTheDecodedVideo()
    {
        QFETCH(int, width);
        QFETCH(QString, aspect);
        setSetting("video", "aspect", "force_16_9_if_4_3");
        // Differs from both expected results, so the wait below can't succeed before the player
        // has written the option.
        setEngineText("video-aspect-override", "2:1");
        QVERIFY(player().load(TestMedia::url(clipOfSize(width, 180)), autoplay, QVariantMap()));
        // Once the decoder reports the picture, the mode is applied to it.
        QTRY_VERIFY_WITH_TIMEOUT(engineText("video-dec-params/aspect") != "(error)", 30000);
        // The engine may know the picture slightly before the player has reacted to it, so this is
        // awaited too and not compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(engineText("video-aspect-override"), aspect, 10000);
        stopPlayback();
        setSetting("video", "aspect", "normal");
    }

    // A row consists of the settings to write, the engine's values before, and those expected
    // after. Where the last two are equal, the setting means "leave the engine alone", and the
    // test shows that nothing was written.
    void subtitles_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QVariantMap>("after");

        // The size becomes a scale relative to 32: 24 / 32 = 0.75.
        QTest::newRow("size 24") << QVariantMap { { "size", 24 } } << QVariantMap { { "sub-scale", "2" } }
                                 << QVariantMap { { "sub-scale", "0.750000" } };
        QTest::newRow("size -1") << QVariantMap { { "size", -1 } } << QVariantMap { { "sub-scale", "2" } }
                                 << QVariantMap { { "sub-scale", "2.000000" } };
        // Differs from both placements tested below, in the alignment as well as in the position.
        const QVariantMap placed { { "sub-align-x", "right" }, { "sub-pos", "50" } };
        QTest::newRow("left,bottom") << QVariantMap { { "placement", "left,bottom" } } << placed
                                     << QVariantMap { { "sub-align-x", "left" }, { "sub-pos", "100" } };
        // The second word gives the vertical position: "top" is 10 and "bottom" 100.
        QTest::newRow("center,top") << QVariantMap { { "placement", "center,top" } } << placed
                                    << QVariantMap { { "sub-align-x", "center" }, { "sub-pos", "10" } };
        QTest::newRow("no placement") << QVariantMap { { "placement", "" } } << placed << placed;
        // A placement has exactly two parts. With any other number the whole value is ignored,
        // even though its first two parts would make sense.
        QTest::newRow("three parts") << QVariantMap { { "placement", "left,bottom,top" } } << placed << placed;
        const QVariantMap back { { "sub-back-color", "#FF112233" } };
        // The transparency is two hexadecimal digits placed before the colour: "80" and "#000000"
        // give "#80000000". Both settings are needed; the next two rows show that one alone
        // changes nothing.
        QTest::newRow("background with transparency")
            << QVariantMap { { "background_color", "#000000" }, { "background_transparency", "80" } } << back
            << QVariantMap { { "sub-back-color", "#80000000" } };
        QTest::newRow("background without transparency")
            << QVariantMap { { "background_color", "#000000" }, { "background_transparency", "" } } << back << back;
        QTest::newRow("transparency without background")
            << QVariantMap { { "background_color", "" }, { "background_transparency", "C0" } } << back << back;
        QTest::newRow("border size 3") << QVariantMap { { "border_size", 3 } }
                                       << QVariantMap { { "sub-border-size", "1" } }
                                       << QVariantMap { { "sub-border-size", "3.000000" } };
        // Zero is a real size that removes the border. Only the negative value in the next row
        // leaves the engine's own.
        QTest::newRow("border size 0") << QVariantMap { { "border_size", 0 } }
                                       << QVariantMap { { "sub-border-size", "1" } }
                                       << QVariantMap { { "sub-border-size", "0.000000" } };
        QTest::newRow("border size -1") << QVariantMap { { "border_size", -1 } }
                                        << QVariantMap { { "sub-border-size", "1" } }
                                        << QVariantMap { { "sub-border-size", "1.000000" } };
        const QVariantMap colours { { "sub-color", "#FF123456" }, { "sub-border-color", "#FF654321" } };
        // These two colours have no transparency setting, so they are made opaque with FF in
        // front: "#FBF93E" becomes "#FFFBF93E".
        QTest::newRow("colours") << QVariantMap { { "color", "#FBF93E" }, { "border_color", "#000000" } } << colours
                                 << QVariantMap { { "sub-color", "#FFFBF93E" }, { "sub-border-color", "#FF000000" } };
        QTest::newRow("no colours") << QVariantMap { { "color", "" }, { "border_color", "" } } << colours << colours;
        QTest::newRow("font") << QVariantMap { { "font", "serif" } } << QVariantMap { { "sub-font", "x" } }
                              << QVariantMap { { "sub-font", "serif" } };
        QTest::newRow("no font") << QVariantMap { { "font", "" } } << QVariantMap { { "sub-font", "x" } }
                                 << QVariantMap { { "sub-font", "x" } };
        QTest::newRow("style override") << QVariantMap { { "ass_style_override", "force" } }
                                        << QVariantMap { { "sub-ass-override", "no" } }
                                        << QVariantMap { { "sub-ass-override", "force" } };
        QTest::newRow("no style override")
            << QVariantMap { { "ass_style_override", "" } } << QVariantMap { { "sub-ass-override", "no" } }
            << QVariantMap { { "sub-ass-override", "no" } };
        // A boolean has no value for "leave alone", so this style is written in both positions.
        QTest::newRow("scaled border off")
            << QVariantMap { { "ass_scale_border_and_shadow", false } } << QVariantMap { { "sub-ass-force-style", "" } }
            << QVariantMap { { "sub-ass-force-style", "ScaledBorderAndShadow=no" } };
        QTest::newRow("scaled border on")
            << QVariantMap { { "ass_scale_border_and_shadow", true } } << QVariantMap { { "sub-ass-force-style", "" } }
            << QVariantMap { { "sub-ass-force-style", "ScaledBorderAndShadow=yes" } };
    }

    // Works in layers, and their order matters: applying a setting after the stale values were
    // placed would overwrite them, unless that setting is one that writes nothing.
    void subtitles()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);

        // Every setting at the value that sets nothing, then the stale engine values, then the row.
        const QVariantMap nothing { { "size", -1 }, { "border_size", -1 }, { "font", "" }, { "color", "" },
            { "border_color", "" }, { "background_color", "" }, { "background_transparency", "" }, { "placement", "" },
            { "ass_style_override", "" } };
        // The switch for scaled borders is not in this map, having no neutral value. The two rows
        // about it write it themselves.
        for (auto it = nothing.cbegin(); it != nothing.cend(); ++it)
            setSetting("subtitles", it.key(), it.value());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            setEngineText(it.key(), it.value().toString());
        // The settings are applied one at a time, in the order of the keys. For the background the
        // colour comes first, with the transparency still empty, so nothing is written until the
        // second setting completes the pair.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            setSetting("subtitles", it.key(), it.value());
        player().setSubtitleConfiguration();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QCOMPARE(engineText(it.key()), it.value().toString());
        // Puts the whole section back, including the keys that were emptied above.
        settings().resetToDefault("subtitles");
    }

    // The rows describe how the lines are read. The title starts as "stale" and the volume limit
    // as 130, so a row expecting one of these says that no line has set it.
    void freeFormLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("volumeMax");

        QTest::newRow("plain") << "title=plain\nvolume-max=150"
                               << "plain"
                               << "150.000000";
        // Quotes around the name and around the value are both removed.
        QTest::newRow("quoted") << "\"title\"=\"in quotes\""
                                << "in quotes"
                                << "130.000000";
        // The line is divided at its first "=", and later ones belong to the value.
        QTest::newRow("= in the value") << "title=a=b"
                                        << "a=b"
                                        << "130.000000";
        // The carriage return has to go; left in place it would become part of the title.
        QTest::newRow("CRLF") << "title=crlf\r\nvolume-max=140\r\n"
                              << "crlf"
                              << "140.000000";
        // A line without a name and one without a value are passed over, and neither keeps the
        // third line from being applied.
        QTest::newRow("empty name and value skipped") << "=x\ntitle=\nvolume-max=160"
                                                      << "stale"
                                                      << "160.000000";
        // The name isn't trimmed: "title " with its blank is not taken as "title". The line after
        // it still counts.
        QTest::newRow("blank in the name refused") << "title =spaced\nvolume-max=170"
                                                   << "stale"
                                                   << "170.000000";
        QTest::newRow("later line wins") << "title=first\ntitle=second"
                                         << "second"
                                         << "130.000000";
    }

    void freeFormLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, volumeMax);
        // The old lines are removed before the stale values are placed, because removing them
        // applies the options once more.
        setSetting("other", "other_conf", "");
        setEngineText("title", "stale");
        setEngineText("volume-max", "130");
        clearMessages();
        setSetting("other", "other_conf", text);
        QCOMPARE(engineText("title"), title);
        QCOMPARE(engineText("volume-max"), volumeMax);
        // The text is logged whole, as it was written and before it is split into lines.
        QVERIFY(messages().contains("Parsing other configuration: " + text));
        setSetting("other", "other_conf", "");
    }

    // Lines the page could use to open a control socket, write files or load code are refused, each with
    // a warning; the others are applied. A clip plays, so an output or a recorder would have written.
    void refusedLinesOpenAndWriteNothing()
    {
        const QString dir = m_canaryDir;
        // Most lines point into the canary directory, so a file or socket made by one of them
        // would be found there. Two are other spellings of an option: a name in quotes and one
        // with the "options/" prefix. They must be refused like the plain name.
        const QStringList refused { "input-ipc-server=" + dir + "/ipc.sock", "input-unix-socket=" + dir + "/unix.sock",
            "log-file=" + dir + "/engine.log", "stream-record=" + dir + "/record.mkv",
            "dump-stats=" + dir + "/stats.txt", "ao-pcm-file=" + dir + "/audio.wav", "ao=pcm",
            "\"watch-later-directory\"=" + dir, "save-position-on-quit=yes", "audio-device=pcm",
            "options/log-file=" + dir + "/options.log", "screenshot-directory=" + dir };
        // The harmless line stands last, so its title shows that a refusal skips one line and
        // doesn't end the reading.
        setSetting("other", "other_conf", refused.join('\n') + "\ntitle=after the refused");
        QCOMPARE(engineText("title"), QString("after the refused"));

        QVERIFY(player().load(TestMedia::url(TestMedia::videoWithAudio(2)), autoplay, QVariantMap()));
        // Playing has to be seen first. Before the start the state is already below Paused, and
        // the next wait would otherwise end before the clip had played at all.
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Playing, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 30000);
        // QDir::System is needed because a Unix socket isn't listed among ordinary files and
        // directories.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        // The name libmpv gives to its PCM output file when none is set, in the working directory
        // and so outside the canary directory.
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/audiodump.wav"));
        QCOMPARE(engineText("input-ipc-server"), QString());
        QCOMPARE(engineText("ao"), QString("null"));

        for (const QString& line : refused) {
            // The name as the warning prints it: cut at the first "=" and without quotes. A prefix
            // such as "options/" is part of it and stays.
            const QString name = line.left(line.indexOf('=')).remove('"');
            QVERIFY2(!messagesStartingWith("Not setting engine option \"" + name + "\"").isEmpty(), qPrintable(name));
        }
        setSetting("other", "other_conf", "");
    }

    // Each section's change re-applies its group and then the free-form lines, which so win over a mapped
    // option of the same name.
    void freeFormLinesComeLast()
    {
        // One line for each group: video, audio and subtitles. Each part below then changes a
        // setting of one group and checks the line that belongs to it.
        setSetting("other", "other_conf", "hwdec=no\naudio-spdif=ac3\nsub-scale=2");
        QCOMPARE(engineText("hwdec"), QString("no"));

        // "enabled" alone would give "auto" as well, so reading "no" afterwards shows that the
        // line was applied after the video group.
        setEngineText("hwdec", "auto");
        setSetting("video", "hardwareDecoding", "enabled");
        QCOMPARE(engineText("hwdec"), QString("no"));
        setSetting("video", "hardwareDecoding", "copy");

        setEngineText("audio-spdif", "");
        // This switch has nothing to do with passthrough. Changing any audio setting applies the
        // whole group, and the lines follow.
        setSetting("audio", "normalize", false);
        QCOMPARE(engineText("audio-spdif"), QString("ac3"));
        setSetting("audio", "normalize", true);

        setEngineText("sub-scale", "1");
        setSetting("subtitles", "size", 24);
        // The size of 24 would give a scale of 0.75 by itself; the line's 2 replaces it.
        QCOMPARE(engineText("sub-scale"), QString("2.000000"));
        setSetting("subtitles", "size", -1);

        setSetting("other", "other_conf", "");
    }

    // The stale title and decoder are markers: if a change in this section applied anything, one
    // of them would be overwritten.
    void mainChangesNothing()
    {
        setSetting("other", "other_conf", "title=from the lines");
        setEngineText("title", "stale");
        setEngineText("hwdec", "vaapi");
        const bool fullscreen = settings().value("main", "fullscreen").toBool();
        // Flipped and then flipped back, so there are two real changes and the setting ends where
        // it began.
        setSetting("main", "fullscreen", !fullscreen);
        setSetting("main", "fullscreen", fullscreen);
        QCOMPARE(engineText("title"), QString("stale"));
        QCOMPARE(engineText("hwdec"), QString("vaapi"));

        // The section "other" re-applies every group.
        setSetting("other", "other_conf", "title=from the lines\n");
        QCOMPARE(engineText("title"), QString("from the lines"));
        // The lines don't mention the decoder, so this value shows that the video group was
        // applied too, not just the text.
        QCOMPARE(engineText("hwdec"), QString("auto-copy"));
        setSetting("other", "other_conf", "");
    }

    // Writes that come together reach the engine once, soon after, with the last values; the window is
    // free again at once.
    void burstOfWritesIsReappliedOnce()
    {
        setSetting("other", "other_conf", "title=from the lines");
        setSetting("subtitles", "size", -1);
        clearMessages();
        // The loop's last index is 1999: 1999 % 4 = 3 picks 500, and 1999 is odd, which picks the
        // subtitle size 24. The checks at the end expect these two.
        const int sizes[] = { 10, 75, 150, 500 };
        for (int i = 0; i < 2000; ++i) {
            // Written without setSetting(), whose wait after each write would split the burst into
            // 4000 single changes.
            settings().setValue("video", "cache", sizes[i % 4]);
            settings().setValue("subtitles", "size", i % 2 ? 24 : 32);
        }
        // The loop has processed no events, so the writes must still be waiting here.
        QVERIFY(player().configurationPending());
        QVERIFY(QTest::qWaitFor([]() { return !player().configurationPending(); }, 10000));
        // The video group applies the lines itself; then they come once more, last.
        QCOMPARE(messagesStartingWith("Parsing other configuration:").size(), 2);
        // The last of the sizes, in bytes. The subtitle scale below is likewise that of the last
        // size: 24 / 32.
        QCOMPARE(engineText("demuxer-max-bytes"), QString::number(500 * 1048576));
        QCOMPARE(engineText("sub-scale"), QString("0.750000"));
        setSetting("subtitles", "size", -1);
        setSetting("video", "cache", 75);
        setSetting("other", "other_conf", "");
    }

    // The cache the settings hold and the memory sizes of the lines reach the engine bounded, whatever
    // spelling the engine reads them in.
    void memorySizesAreBounded_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");

        // The bound is 1 GiB, 1024 * 1024 * 1024 = 1073741824 bytes. The first three rows exceed
        // it in different units, one of them as a plain number, and all end exactly there.
        QTest::newRow("back buffer in GiB") << "demuxer-max-back-bytes=100GiB"
                                            << "demuxer-max-back-bytes" << QString::number(1073741824);
        QTest::newRow("forward buffer in bytes") << "demuxer-max-bytes=1000000000000"
                                                 << "demuxer-max-bytes" << QString::number(1073741824);
        QTest::newRow("decoder queue") << "vd-queue-max-bytes=5TiB"
                                       << "vd-queue-max-bytes" << QString::number(1073741824);
        // 100 * 1048576 = 104857600: a size below the bound arrives unchanged.
        QTest::newRow("within the bound") << "demuxer-max-back-bytes=100MiB"
                                          << "demuxer-max-back-bytes" << QString::number(104857600);
    }

    void memorySizesAreBounded()
    {
        QFETCH(QString, line);
        QFETCH(QString, option);
        QFETCH(QString, expected);
        setSetting("other", "other_conf", line);
        // The engine prints the size in bytes whichever unit the line used, so the rows can
        // compare plain numbers.
        QCOMPARE(engineText(option), expected);
        setSetting("other", "other_conf", "");
    }

    void cacheIsBounded()
    {
        // 100000 MiB would be about 98 GiB. The engine gets the same bound of 1 GiB as the
        // free-form lines do.
        setFileValue("video", "cache", 100000);
        QCOMPARE(engineText("demuxer-max-bytes"), QString::number(1073741824));
        setSetting("video", "cache", 75);
        // An ordinary size works again afterwards, so the bound applies to the value and doesn't
        // stick.
        QCOMPARE(engineText("demuxer-max-bytes"), QString::number(75 * 1048576));
    }

    // The display's rate changed: the video group follows it, the audio delay with it, the lines last.
    void refreshRateChangeReappliesTheVideoOptions()
    {
        // The settings are written first and the stale values placed after them, because each of
        // these writes applies the options itself.
        setSetting("other", "other_conf", "title=from the lines");
        setSetting("video", "audio_delay.normal", 50);
        player().setAudioDelay(25);
        setEngineText("override-display-fps", "60");
        setEngineText("hwdec", "vaapi");
        setEngineText("audio-delay", "0");
        setEngineText("title", "stale");
        emit DisplayComponent::Get().refreshRateChanged();
        // No wait comes before these checks: unlike a written setting, the signal is handled
        // before emit returns.
        QCOMPARE(engineText("override-display-fps"), QString("0.000000"));
        QCOMPARE(engineText("hwdec"), QString("auto-copy"));
        // The band's 50 ms and the page's 25 ms together: 0.075 seconds.
        QCOMPARE(engineAudioDelay(), 0.075);
        QCOMPARE(engineText("title"), QString("from the lines"));
        // The page's delay isn't a setting, so it has to be taken back by its own call.
        player().setAudioDelay(0);
        setSetting("video", "audio_delay.normal", 0);
        setSetting("other", "other_conf", "");
    }
};

// Runs the tests with a core application, so no display is needed. The include after it is
// required because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPlayerOptions)
#include "tst_playeroptions.moc"
