/*
 * Drives the one SystemComponent of the process through its public calls, its signals and the
 * settings it reads, and checks the results in the log, the cursor state, the script directory and
 * the URLs handed to the desktop. The settings store, the cursor and the limit on opening URLs are
 * shared by all tests, so a test either sets the values it depends on or rests on what cleanup()
 * and its predecessors put back. Log lines are announced with QTest::ignoreMessage() before the
 * call that writes them; an announced line that does not come fails the test.
 */
#include "system/systemcomponent.h"

#include "input/inputcomponent.h"
#include "platform/osxutils.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/paths.h"
#include "shared/version.h"
#include "system/restart.h"

#include "testenvironment.h"
#include "urlcatcher.h"

#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

// Qt Test runs the private slots in the order they are declared, and a slot with a _data partner
// once for each row. The helpers above them are not slots and so are not taken for tests.
class TestSystemComponent : public QObject {
    Q_OBJECT

    SystemComponent& system() { return SystemComponent::Get(); }
    SettingsComponent& settings() { return SettingsComponent::Get(); }

    void setWebMode(const QString& mode) { settings().setValue("main", "webMode", mode); }

    // The component does not hand out its hide timer, so it is looked up among its direct QObject
    // children. Exactly one QTimer may be there: with a second one the answer would be ambiguous,
    // and null is returned.
    QTimer* hideTimer()
    {
        const QList<QTimer*> timers = system().findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        return timers.size() == 1 ? timers.first() : nullptr;
    }

    // Brings the cursor back to its start state: visible, no timer, no override cursor.
    void resetCursor()
    {
        // The order matters: the cursor is shown in tv mode, which can start the hide timer, so
        // the timer is stopped last.
        setWebMode("tv");
        system().setCursorVisibility(true);
        hideTimer()->stop();
    }

    // Writes a script into the program's own script directory and returns its full path, or an
    // empty string when the file cannot be opened. A name with a subdirectory works only if that
    // directory exists already.
    QString writeScript(const QString& name, const QByteArray& body, bool executable)
    {
        const QString path = Paths::dataDir("scripts/" + name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(body);
        file.close();
        // The permissions are set outright, so neither the umask nor an older file of the same
        // name decides whether the script can be run.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        file.setPermissions(permissions);
        return path;
    }

private slots:
    void initTestCase()
    {
        // The store first: the system component looks up the "audio" section when it is created.
        QVERIFY(settings().componentInitialize());
        QVERIFY(system().componentInitialize());
        system().componentPostInitialize();
        // The cursor tests and cleanup() use the timer without checking for null; this check
        // covers them.
        QVERIFY(hideTimer());
    }

    // Runs after each test and after each data row. Desktop mode comes first because there a
    // request of either kind shows the cursor; the timer is stopped so that it cannot fire in the
    // middle of the next test.
    void cleanup()
    {
        // Back to the start state, whatever a test left; every hide must have been balanced by a show.
        setWebMode("desktop");
        system().setCursorVisibility(true);
        hideTimer()->stop();
        QCOMPARE(system().cursorVisible(), true);
        // Override cursors form a stack for the whole application. One left on it means that a
        // hide pushed more than the show took off.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QCOMPARE(OSXUtils::IsCursorHidden(), false);
    }

    void initialisationMakesTheUserDirectories()
    {
        QVERIFY(QFileInfo(Paths::dataDir("scripts")).isDir());
        QVERIFY(QFileInfo(Paths::dataDir("sounds")).isDir());
        // The data directory has blanks in its name, so every script path in these tests has them
        // too, whatever the script is called.
        QVERIFY(Paths::dataDir("scripts").contains(' '));
    }

    // The reported platform is a set of constants: macOS with an "unknown" architecture, on
    // whatever system the test runs.
    void platformConstants()
    {
        QCOMPARE(system().platformType(), 1);
        QCOMPARE(system().getPlatformTypeString(), QString("macosx"));
        QCOMPARE(system().getPlatformArchString(), QString("unknown"));
        QCOMPARE(system().property("isMacos").toBool(), true);
        QCOMPARE(system().property("isWindows").toBool(), false);
        QCOMPARE(system().property("isLinux").toBool(), false);
        QCOMPARE(system().property("scale").toDouble(), 1.0);
    }

    void userAgentAndSystemInformation()
    {
        QCOMPARE(system().getUserAgent(),
            QString("OrvelleMediaPlayer %1 (macosx-unknown %2)")
                .arg(Version::GetVersionString(), QSysInfo::productVersion()));

        // Unlike the user agent, this map carries the real CPU architecture: on an x86_64 machine
        // "build" is "macosx-x86_64", while getUserAgent() still says "macosx-unknown".
        const QString arch = QSysInfo::currentCpuArchitecture();
        QTest::ignoreMessage(QtDebugMsg,
            QString("\"System Information : build(macosx)-arch(%1).dist(macosx).version(%2).productid(3)\"")
                .arg(arch, Version::GetVersionString())
                .toUtf8()
                .constData());
        const QVariantMap info = system().systemInformation();
        QCOMPARE(info.value("build").toString(), "macosx-" + arch);
        QCOMPARE(info.value("dist").toString(), QString("macosx"));
        QCOMPARE(info.value("version").toString(), Version::GetVersionString());
        QCOMPARE(info.value("productid"), QVariant(3));
        // The four keys checked above are the whole map; a new key has to be added here as well.
        QCOMPARE(info.size(), 4);
    }

    void cursorStaysVisibleInDesktopMode()
    {
        setWebMode("desktop");
        system().setCursorVisibility(false);
        // In tv mode this same signal hides the cursor at once, as cursorInTvMode() shows. Here it
        // must neither hide it nor start the timer.
        emit InputComponent::Get().receivedInput();
        QCOMPARE(system().cursorVisible(), true);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!hideTimer()->isActive());
    }

    void cursorInTvMode()
    {
        // Needed because cleanup() leaves desktop mode behind, in which no hide takes effect.
        resetCursor();

        system().setCursorVisibility(false);
        QCOMPARE(system().cursorVisible(), false);
        // A hide has two visible effects, a blank override cursor in Qt and the hidden state in
        // OSXUtils. Both are checked each time, since one could change without the other.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        QVERIFY(OSXUtils::IsCursorHidden());
        // With the cursor hidden there is nothing left to hide, so the timer must rest until the
        // next show.
        QVERIFY(!hideTimer()->isActive());

        // A second hide pushes nothing more: one show restores everything.
        system().setCursorVisibility(false);
        system().setCursorVisibility(true);
        QCOMPARE(system().cursorVisible(), true);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!OSXUtils::IsCursorHidden());
        QVERIFY(hideTimer()->isActive());
        QCOMPARE(hideTimer()->interval(), 5000);

        // Showing again does not restart the hide timer.
        QTRY_VERIFY(hideTimer()->remainingTime() < 4950);
        system().setCursorVisibility(true);
        // A restart would have put the remaining time back to 5000 ms. Waiting until it was below
        // 4950 makes that jump visible, so a value still below it proves that the first countdown
        // goes on.
        QVERIFY(hideTimer()->remainingTime() < 4950);

        // Any input hides it.
        emit InputComponent::Get().receivedInput();
        QCOMPARE(system().cursorVisible(), false);
        QVERIFY(!hideTimer()->isActive());

        // Back in the desktop mode, the next request of either kind shows the cursor.
        setWebMode("desktop");
        // The argument asks for hiding, but in desktop mode the call shows the cursor, so a change
        // of mode cannot leave it hidden for good.
        system().setCursorVisibility(false);
        QCOMPARE(system().cursorVisible(), true);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void cursorHidesItselfAfterFiveSeconds()
    {
        resetCursor();
        // Hiding first turns the show below into a real change of state, the case in which
        // cursorInTvMode() sees the timer start. The clock is started before that show, so it
        // never measures less than the timer ran.
        system().setCursorVisibility(false);
        QElapsedTimer clock;
        clock.start();
        system().setCursorVisibility(true);
        // The limit is three times the interval, for slow machines. On the early side 5 % of 5000
        // ms is 250 ms, which makes 4750 ms the earliest moment; the bound of 4700 leaves another
        // 50.
        QTRY_VERIFY_WITH_TIMEOUT(!system().cursorVisible(), 15000);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 4700, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(OSXUtils::IsCursorHidden());
        system().setCursorVisibility(true);
    }

    void helloRecordsTheHandshake()
    {
        // Messages built from one template are one string value: the log shows them in double quotes.
        QTest::ignoreMessage(QtDebugMsg, "\"Web-client (4.2.1) fully inited.\"");
        system().hello("4.2.1");
        QCOMPARE(system().webClientVersion(), QString("4.2.1"));
        QTest::ignoreMessage(QtDebugMsg, "\"Web-client () fully inited.\"");
        // An empty version is accepted as well and replaces the one recorded before, so the last
        // hello counts.
        system().hello(QString());
        QCOMPARE(system().webClientVersion(), QString());
    }

    void hostCommands()
    {
        QSignalSpy messages(&system(), &SystemComponent::hostMessage);
        // The command's name ends at the first blank; the rest is its argument and arrives whole,
        // with its own blanks and its comma.
        InputComponent::Get().handleAction("host:message Hello there, world");
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Hello there, world"));

        const QString marker = Paths::dataDir("scripts/ran-by-host-command");
        // The script finds its directory through $0, so the marker lands beside it whatever the
        // working directory is.
        writeScript("by-host.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran-by-host-command\"\n", true);
        InputComponent::Get().handleAction("host:script by-host.sh");
        // The script runs in a process of its own, so its marker is waited for, while the message
        // above was there as soon as handleAction() returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
    }

    void checkForUpdatesNeverAsksTheNetwork()
    {
        QSignalSpy spy(&system(), &SystemComponent::updateInfoEmitted);
        system().checkForUpdates();
        // The answer is emitted before checkForUpdates() returns, so no waiting is needed.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("SSL_UNAVAILABLE"));

        settings().setValue("main", "checkForUpdates", false);
        system().checkForUpdates();
        // With the setting off nothing is emitted, not even the "SSL_UNAVAILABLE" answer; the
        // count stays at the 1 from before.
        QCOMPARE(spy.count(), 1);
        settings().setValue("main", "checkForUpdates", true);
    }

    void capabilities_data()
    {
        QTest::addColumn<QString>("channels");
        QTest::addColumn<bool>("dts");
        QTest::addColumn<bool>("ac3");
        QTest::addColumn<int>("dtsChannels");
        QTest::addColumn<int>("ac3Channels");

        // The last two columns are the channel counts expected for dts and ac3. Only the exact
        // value "2.0" counts as stereo and lowers them to 2; a list that merely contains it, such
        // as "5.1,2.0", keeps 8.
        QTest::newRow("auto") << "auto" << false << false << 8 << 8;
        QTest::newRow("auto, both passed through") << "auto" << true << true << 8 << 8;
        QTest::newRow("5.1 is not stereo") << "5.1,2.0" << false << false << 8 << 8;
        QTest::newRow("7.1 is not stereo") << "7.1,5.1,2.0" << false << true << 8 << 8;
        QTest::newRow("stereo") << "2.0" << false << false << 2 << 2;
        QTest::newRow("stereo, ac3 passed through") << "2.0" << false << true << 2 << 8;
        QTest::newRow("stereo, dts passed through") << "2.0" << true << false << 8 << 2;
        // In stereo, passing dts through raises dts to 8, and passing ac3 through raises ac3 to 8
        // only while dts is not passed through. With both on, the result is therefore 8 and 2, not
        // 8 and 8.
        QTest::newRow("stereo, both passed through") << "2.0" << true << true << 8 << 2;
    }

    void capabilities()
    {
        QFETCH(QString, channels);
        QFETCH(bool, dts);
        QFETCH(bool, ac3);
        QFETCH(int, dtsChannels);
        QFETCH(int, ac3Channels);

        const QString expected
            = QString("protocols=shoutcast,http-video;videoDecoders=h264{profile:high&resolution:2160&level:52};"
                      "audioDecoders=mp3,aac,dts{bitrate:800000&channels:%1},ac3{bitrate:800000&channels:%2}")
                  .arg(dtsChannels)
                  .arg(ac3Channels);
        QCOMPARE(SystemComponent::capabilitiesString(channels, dts, ac3), expected);

        // The same through the settings, which the page's profile is built from.
        settings().setValue("audio", "channels", channels);
        settings().setValue("audio", "passthrough.dts", dts);
        settings().setValue("audio", "passthrough.ac3", ac3);
        // The static function gets the three values as arguments, this one reads them from the
        // store. Equal results show that each setting reaches its own argument.
        QCOMPARE(system().getCapabilitiesString(), expected);
    }

    void capabilitiesFollowEveryAudioChange()
    {
        // The rows of capabilities() left their last values in the store. A known start is needed
        // because writing an unchanged value reports nothing, and it is set before the spy exists
        // so that these writes are not counted.
        settings().setValue("audio", "channels", "2.0");
        settings().setValue("audio", "passthrough.dts", false);
        settings().setValue("audio", "passthrough.ac3", false);

        QSignalSpy spy(&system(), &SystemComponent::capabilitiesChanged);
        settings().setValue("audio", "passthrough.ac3", true);
        QCOMPARE(spy.count(), 1);
        // In stereo with dts off, ac3 goes from 2 to 8 channels by this one switch, and the signal
        // already carries the new text.
        QVERIFY(spy.at(0).at(0).toString().endsWith("ac3{bitrate:800000&channels:8}"));

        // A key the profile does not use is reported as well.
        settings().setValue("audio", "passthrough.eac3", true);
        QCOMPARE(spy.count(), 2);

        // Writing the same value again changes nothing and reports nothing.
        settings().setValue("audio", "passthrough.eac3", true);
        QCOMPARE(spy.count(), 2);

        settings().setValue("audio", "channels", "auto");
        QCOMPARE(spy.count(), 3);
        // Leaving stereo raises dts from 2 to 8; ac3 was at 8 already through its passthrough.
        QVERIFY(spy.at(2).at(0).toString().endsWith("dts{bitrate:800000&channels:8},ac3{bitrate:800000&channels:8}"));
        settings().setValue("audio", "passthrough.ac3", false);
        settings().setValue("audio", "passthrough.eac3", false);
    }

    void fillNativeShellScriptReplacesEveryPlace()
    {
        const QVariantMap data { { "b", 1.0 }, { "a", "x" } };
        // The data goes in as base64 of compact JSON. The map sorts its keys, so "a" comes before
        // "b" although it was given second, and the whole number 1.0 is written as 1.
        const QString expected = QString::fromLatin1(QByteArray("{\"a\":\"x\",\"b\":1}").toBase64());
        QCOMPARE(SystemComponent::fillNativeShellScript("var d = '@@data@@'; var e = '@@data@@'; // @@DATA@@", data),
            "var d = '" + expected + "'; var e = '" + expected + "'; // @@DATA@@");
        // An empty template stays empty; no data is added to it. The upper-case @@DATA@@ above
        // shows that the placeholder is matched by case.
        QCOMPARE(SystemComponent::fillNativeShellScript(QString(), data), QString());
    }

    void nativeShellScript()
    {
        QTemporaryDir extension;
        QVERIFY(extension.isValid());
        QFile script(extension.filePath("nativeshell.js"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("first('@@data@@');\nsecond('@@data@@');\n");
        script.close();

        const QString extensionPath = extension.path() + "/";
        settings().findSection("path")->setValue("startupurl_extension", extensionPath);
        // The name has characters outside ASCII, one of them outside Latin-1 too, so it comes back
        // intact only if the JSON is encoded as UTF-8 before the base64 step.
        const QString deviceName = QString::fromUtf8("Wohnzimmer-K\xC3\xA4stchen \xE2\x98\x83");
        settings().setValue("system", "systemname", deviceName);

        QTest::ignoreMessage(
            QtDebugMsg, QString("\"Using path for extension: %1\"").arg(extensionPath).toUtf8().constData());
        const QString text = system().getNativeShellScript();
        const QStringList lines = text.split('\n');
        // The template has two lines, each ended by a line feed, so the split gives a third, empty
        // part. More parts would mean that the inserted data brought line feeds into the script.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith("first('") && lines.at(0).endsWith("');"));
        // Takes the text between the quotes: 7 characters for "first('" in front and 3 for "');"
        // behind. Of "first('QUJD');", 14 long, mid(7, 4) leaves "QUJD".
        const QString first = lines.at(0).mid(7, lines.at(0).size() - 10);
        QCOMPARE(lines.at(1), "second('" + first + "');");

        // With this option a malformed text decodes to an empty array, which the next line
        // catches, where the default would skip the bad characters.
        const QByteArray json = QByteArray::fromBase64(first.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(!json.isEmpty());
        QVERIFY(!json.contains('\n'));
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject returns its keys sorted, so the list is compared in that order, and a key
        // added to the data fails here.
        QCOMPARE(object.keys(),
            QStringList({ "deviceName", "mode", "scriptPath", "sections", "settings", "settingsDescriptions" }));
        // Keys are written in sorted order in the compact text itself.
        QVERIFY(json.startsWith("{\"deviceName\":"));
        QCOMPARE(object.value("deviceName").toString(), deviceName);
        // The path begins with a slash of its own, so four slashes follow "file:" in the expected
        // text.
        QCOMPARE(object.value("scriptPath").toString(), "file:///" + extensionPath);
        QCOMPARE(object.value("mode").toString(), settings().value("main", "layout").toString());
        // The expected sections take the way through JSON and back too, so that numbers have the
        // same type on both sides of the comparison.
        QCOMPARE(
            object.value("sections").toVariant(), QJsonValue::fromVariant(settings().orderedSections()).toVariant());
        QCOMPARE(object.value("settings").toObject().value("main").toObject().value("webMode").toString(),
            QString("desktop"));
        QCOMPARE(
            object.value("settings").toObject().value("system").toObject().value("systemname").toString(), deviceName);
        const QJsonObject descriptions = object.value("settingsDescriptions").toObject();
        QVERIFY(descriptions.contains("main"));
        QVERIFY(descriptions.value("main").isArray());
        QVERIFY(!descriptions.value("main").toArray().isEmpty());

        // Puts the setting back for the tests that follow; bundledNativeShellScript() reads the
        // script through it.
        settings().findSection("path")->setValue("startupurl_extension", "bundled");
    }

    void nativeShellScriptMissing()
    {
        settings().findSection("path")->setValue("startupurl_extension", "/nonexistent/extension/");
        // An extension directory without a script gives an empty text.
        QCOMPARE(system().getNativeShellScript(), QString());
        settings().findSection("path")->setValue("startupurl_extension", "bundled");
    }

    void bundledNativeShellScript()
    {
        // The built one, beside the test programs: Qt's channel client and the data are in it.
        const QString text = system().getNativeShellScript();
        QVERIFY(text.contains("var QWebChannel = function"));
        QVERIFY(text.contains("window.NativeShell") || text.contains("\"NativeShell\""));
        // Both placeholders must be gone: one stands for the settings data, the other for Qt's
        // channel client.
        QVERIFY(!text.contains("@@data@@"));
        QVERIFY(!text.contains("@qwebchannel.js@"));
    }

    void shellMode()
    {
        QTemporaryDir dir;
        const QString osRelease = dir.filePath("os-release");
        // The file does not exist yet, so the configured mode comes back unchanged and no message
        // is expected.
        QCOMPARE(SystemComponent::shellMode("desktop", osRelease), QString("desktop"));

        QFile file(osRelease);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("NAME=\"Debian GNU/Linux\"\nID=debian\n");
        file.close();
        QTest::ignoreMessage(QtDebugMsg, "Found flatpak os-release file");
        QCOMPARE(SystemComponent::shellMode("desktop", osRelease), QString("desktop"));

        // Opening for writing empties the file, so nothing of the Debian text remains beside the
        // new ID.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("NAME=\"SteamOS\"\nID=steamos\n");
        file.close();
        QTest::ignoreMessage(QtDebugMsg, "Found flatpak os-release file");
        QTest::ignoreMessage(QtDebugMsg, "Detected SteamOS");
        // The message about the file comes for any readable os-release, but only the SteamOS one
        // turns "desktop" into "tv".
        QCOMPARE(SystemComponent::shellMode("desktop", osRelease), QString("tv"));
    }

    // The report is checked by line number, so a line inserted anywhere shifts the checks after
    // it. value() returns an empty string past the end, so a text that is too short fails a
    // comparison instead of stopping the program.
    void debugInformation()
    {
        const QStringList lines = system().debugInformation().split('\n');
        QCOMPARE(lines.value(0), QString("Orvelle Media Player"));
        QCOMPARE(lines.value(1), "  Version: " + Version::GetVersionString() + " built: " + Version::GetBuildDate());
        QVERIFY(lines.value(3).startsWith("  Web Client URL: file:///"));
        QVERIFY(lines.value(3).endsWith("find-webclient.html"));
        QCOMPARE(lines.value(4), QString("  Platform: macosx-unknown"));
        QCOMPARE(lines.value(5), "  User-Agent: " + system().getUserAgent());
        QCOMPARE(lines.value(6),
            "  Qt version: " + QString::fromLatin1(qVersion()) + "(" + Version::GetQtDepsVersion() + ")");
        QCOMPARE(lines.value(8), QString());
        QCOMPARE(lines.value(9), QString("Files"));
        QCOMPARE(lines.value(10), "  Log file: " + TestEnvironment::logFile());
        QCOMPARE(lines.value(11), "  Config file: " + TestEnvironment::dataDir() + "/orvellemediaplayer.conf");
        QCOMPARE(lines.value(13), QString("Network Addresses"));
        const QStringList addresses = system().networkAddresses();
        QCOMPARE(lines.mid(14, addresses.size()), [&] {
            QStringList indented;
            for (const QString& address : addresses)
                indented << "  " + address;
            return indented;
        }());
        // The last line is empty, and the text ends with a line feed.
        QCOMPARE(lines.size(), 14 + addresses.size() + 2);
        QCOMPARE(lines.at(lines.size() - 2), QString());
        QCOMPARE(lines.last(), QString());
    }

    void networkAddressFilter()
    {
        // Loopback, link-local and null addresses are dropped, with or without a scope such as
        // "%1", and the others keep their order. Two lie close to the link-local range fe80 to
        // febf: "fe8::1" is 0fe8 in full and "fec0::1" begins just after it, so both stay.
        const QList<QHostAddress> addresses { QHostAddress("127.0.0.1"), QHostAddress("192.168.1.20"),
            QHostAddress("::1"), QHostAddress("fe80::1c2:3ff:fe44:5566"), QHostAddress("fe80::1%1"),
            QHostAddress("2001:db8::7"), QHostAddress("fe8::1"), QHostAddress("fec0::1"), QHostAddress(),
            QHostAddress("10.0.0.1") };
        QCOMPARE(SystemComponent::filterNetworkAddresses(addresses),
            QStringList({ "192.168.1.20", "2001:db8::7", "fe8::1", "fec0::1", "10.0.0.1" }));

        // The same rule on the machine's real interfaces; without any address the loop has nothing
        // to check.
        for (const QString& address : system().networkAddresses()) {
            QVERIFY2(!QHostAddress(address).isLoopback(), qPrintable(address));
            QVERIFY2(!address.startsWith("fe80::"), qPrintable(address));
        }
    }

    void openExternalUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");

        QTest::newRow("https") << "https://example.org/help?x=1" << true;
        QTest::newRow("http") << "http://192.168.1.20:8096/web/" << true;
        // QUrl turns the scheme into lower case, so this one is accepted and equals the URL the
        // catcher receives.
        QTest::newRow("scheme in capitals") << "HTTPS://example.org/" << true;
        QTest::newRow("file") << "file:///usr/bin/xterm" << false;
        QTest::newRow("desktop file") << "file:///home/user/evil.desktop" << false;
        QTest::newRow("custom scheme") << "steam://run/123" << false;
        QTest::newRow("mailto") << "mailto:someone@example.org" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("relative path") << "/usr/bin/xterm" << false;
        QTest::newRow("empty") << "" << false;
    }

    void openExternalUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);

        auto catcher = std::make_unique<UrlCatcher>();
        // The refused schemes are caught too, even the empty one of a relative path. If such a URL
        // got through, it would end up in the list and fail the test instead of starting a
        // program.
        catcher->catchSchemes({ "http", "https", "file", "steam", "mailto", "javascript", "" });

        if (!opened) {
            QTest::ignoreMessage(QtWarningMsg,
                QString("Refusing to open external URL that is not http or https: \"%1\"")
                    .arg(url)
                    .toUtf8()
                    .constData());
        } else {
            // One opener a second: the row before may have started one.
            QTRY_VERIFY_WITH_TIMEOUT(system().mayOpenExternalUrlNow(), 5000);
        }
        system().openExternalUrl(url);
        // The list is copied first because reset() destroys the catcher together with it.
        const QList<QUrl> urls = catcher->urls;
        catcher.reset();

        QCOMPARE(urls.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(urls.first(), QUrl(url, QUrl::TolerantMode));
    }

    void externalUrlsAtMostOnceASecond()
    {
        UrlCatcher catcher;
        catcher.catchSchemes({ "https" });
        QTRY_VERIFY_WITH_TIMEOUT(system().mayOpenExternalUrlNow(), 5000);

        // A burst starts one opener and logs one warning.
        QElapsedTimer burst;
        burst.start();
        QTest::ignoreMessage(
            QtWarningMsg, "Refusing to open external URLs more often than once a second: \"https://example.org/1\"");
        // Request 0 opens, request 1 is the first refusal and gets the warning, and requests 2 to
        // 299 are only counted.
        for (int i = 0; i < 300; ++i)
            system().openExternalUrl(QString("https://example.org/%1").arg(i));
        // The burst has to fit into one interval; in a longer one a second URL could rightly open,
        // and the counts below would no longer hold.
        QVERIFY(burst.elapsed() < SystemComponent::ExternalUrlIntervalMs);
        QCOMPARE(catcher.urls, QList<QUrl>({ QUrl("https://example.org/0") }));
        QVERIFY(!system().mayOpenExternalUrlNow());

        // A second later the next one opens, and the count of the refused ones is logged once.
        QTRY_VERIFY_WITH_TIMEOUT(system().mayOpenExternalUrlNow(), 5000);
        // The clock started before the first URL was opened, so by now at least a full interval
        // must have passed on it.
        QVERIFY(burst.elapsed() >= SystemComponent::ExternalUrlIntervalMs);
        // Of the 300 requests one was opened, which leaves 299 refused. The total is written by
        // the next request that opens, so it is announced before that call.
        QTest::ignoreMessage(QtWarningMsg, "Refused 299 requests to open external URLs in all");
        system().openExternalUrl("https://example.org/later");
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls.last(), QUrl("https://example.org/later"));
    }

    void infoGoesToTheLog()
    {
        // The text is logged as it came, with the "JS: " prefix and without quoting or escaping.
        QTest::ignoreMessage(QtInfoMsg, "JS: Uncaught \"quoted\" text");
        system().info("Uncaught \"quoted\" text");
    }

    void consoleMessagesAreCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");

        // The bound counts QString characters, that is UTF-16 units, and holds for the page's text
        // alone: the prefix and the note about the cut come on top.
        const int max = SystemComponent::MaxConsoleMessageLength;
        QTest::newRow("short") << "short"
                               << "short";
        QTest::newRow("at the bound") << QString(max, 'a') << QString(max, 'a');
        QTest::newRow("one more") << QString(max + 1, 'a') << QString(max, 'a') + " [... 1 more characters not logged]";
        // A mebibyte is 1 << 20 = 1048576 characters; those beyond the bound are counted in the
        // note.
        QTest::newRow("a mebibyte") << QString(
            1 << 20, 'b') << QString(max, 'b') + QString(" [... %1 more characters not logged]").arg((1 << 20) - max);
        // A pair of surrogates across the bound stays whole, on the side that is cut.
        const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xAC");
        // The film character takes two units, so the text is max - 1 + 2 + 1 = max + 2 long. A cut
        // at max would split the pair; it moves back to max - 1, and 3 units are dropped, the pair
        // and the "d".
        QTest::newRow("no half character")
            << QString(max - 1, 'c') + pair + "d" << QString(max - 1, 'c') + " [... 3 more characters not logged]";
    }
    void consoleMessagesAreCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QTest::ignoreMessage(QtInfoMsg, ("JS: " + logged).toUtf8().constData());
        system().info(text);
    }

    void runUserScriptFromPathWithBlanks()
    {
        const QString marker = Paths::dataDir("scripts/ran");
        // A marker from before would end the wait below at once.
        QFile::remove(marker);
        const QString path = writeScript("touch it.sh",
            "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho \"$#\" > \"$(dirname \"$0\")/ran\"\n", true);
        QVERIFY(path.contains(' '));

        QTest::ignoreMessage(QtInfoMsg, QString("Running script: \"%1\"").arg(path).toUtf8().constData());
        QTest::ignoreMessage(QtDebugMsg, "Script started successfully");
        system().runUserScript("touch it.sh");
        // The script first creates the marker empty and then writes its argument count into it, so
        // the wait is for content, not just for the file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 20000);
        QFile result(marker);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // No arguments reach the script.
        QCOMPARE(result.readAll().trimmed(), QByteArray("0"));
    }

    void runUserScriptRefusals_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("warning");

        const QString scripts = Paths::dataDir("scripts");
        const QString refused = "Refusing to run script: \"%1\" (only file names in \"" + scripts + "\" are run)";
        // The first six rows are refused by their name alone, before any file is looked for. "."
        // and ".." have no slash but still name directories, so they need rows of their own.
        QTest::newRow("empty") << "" << refused.arg("");
        QTest::newRow("dot") << "." << refused.arg(".");
        QTest::newRow("dot dot") << ".." << refused.arg("..");
        QTest::newRow("parent path") << "../../bin/tool" << refused.arg("../../bin/tool");
        QTest::newRow("absolute path") << "/bin/sh" << refused.arg("/bin/sh");
        QTest::newRow("subdirectory") << "sub/tool" << refused.arg("sub/tool");
        QTest::newRow("missing") << "nothing-here"
                                 << "Could not find script: \"" + scripts + "/nothing-here\"";
        // This name and the next are allowed, and the files exist: runUserScriptRefusals() makes
        // them before each call. Here it is the file itself that is refused, each time with its
        // own message.
        QTest::newRow("not executable") << "plain.sh"
                                        << "Script: \"plain.sh\" is not executable";
        QTest::newRow("directory") << "adir"
                                   << "Script: \"adir\" is not a regular file";
    }

    void runUserScriptRefusals()
    {
        QFETCH(QString, script);
        QFETCH(QString, warning);

        const QString marker = Paths::dataDir("scripts/refused-ran");
        writeScript("plain.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/refused-ran\"\n", false);
        QDir().mkpath(Paths::dataDir("scripts/adir"));
        // The directory must exist before the script is written into it. "sub/tool" is executable,
        // so only the slash in its name can be the reason for the refusal.
        QDir().mkpath(Paths::dataDir("scripts/sub"));
        writeScript("sub/tool", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../refused-ran\"\n", true);

        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        system().runUserScript(script);
        QVERIFY(!QFile::exists(marker));
    }

    void restartArguments()
    {
        // The first entry is the program itself and is left out; the rest is passed on in the same
        // order, options and values alike.
        QCOMPARE(Restart::argumentsFor({ "/opt/orvelle/orvellemediaplayer", "--windowed", "--scale-factor", "1.5" }),
            QStringList({ "--windowed", "--scale-factor", "1.5" }));
        QCOMPARE(Restart::argumentsFor({ "orvellemediaplayer" }), QStringList());
        QVERIFY(!Restart::isRequested());
        // No restart was requested in this process, so there is none to start and the answer is
        // false.
        QVERIFY(!Restart::startPending({ "x" }));
    }
};

// Creates the application object that the cursor calls need. The class is declared in a source
// file, so its moc output has to be included below.
QTEST_MAIN(TestSystemComponent)
#include "tst_systemcomponent.moc"
