#include "ui/sandrelwindow.h"

#include "app/appcomponents.h"
#include "app/appstartup.h"
#include "core/componentmanager.h"
#include "core/globals.h"
#include "core/startup.h"
#include "input/inputcomponent.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/paths.h"
#include "shared/uniqueapplication.h"
#include "system/systemcomponent.h"

#include "codecsstartup.h"
#include "localhttpserver.h"
#include "messagerecorder.h"
#include "programrunner.h"
#include "testenvironment.h"
#include "urlcatcher.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebChannel>
#include <QtWebEngine>

class TestSandrelWindow : public QObject {
    Q_OBJECT

    SandrelWindow* m_window = nullptr;
    UniqueApplication* m_unique = nullptr;
    QQuickItem* m_web = nullptr;
    UrlCatcher m_catcher;
    LocalHttpServer m_pages;

    SettingsComponent& settings() { return SettingsComponent::Get(); }
    QVariant mainValue(const QString& key) { return settings().value("main", key); }
    // As loading the configuration file writes it: the store refuses the page values that do not fit, and
    // these tests also try what only a hand-edited file holds ("layout" "auto", a screen not connected).
    void setMain(const QString& key, const QVariant& value) { settings().findSection("main")->setValue(key, value); }

    // The choices are a list the window fills in, so after a change of the forced screen
    // updateScreens() must run before the new list can be read here.
    QVariantList forceFSScreenChoices() { return settings().findSection("main")->possibleValues("forceFSScreen"); }

    // The document's Text items whose text begins with prefix.
    QList<QQuickItem*> textItems(const QString& prefix)
    {
        QList<QQuickItem*> result;
        // A QML type that the document extends gets a class name with a suffix, such as
        // QQuickText_QML_12, so the beginning of the name is compared and not the whole.
        for (QQuickItem* item : m_window->findChildren<QQuickItem*>()) {
            if (QByteArray(item->metaObject()->className()).startsWith("QQuickText")
                && item->property("text").toString().startsWith(prefix))
                result << item;
        }
        return result;
    }

    // Brings the window back to a known state after a full-screen test. The forcing settings are
    // reset first: with forceAlwaysFS still on, a window that leaves full screen is sent straight
    // back, as forceAlwaysFullScreenBouncesBack() shows.
    void backToWindowed()
    {
        setMain("forceAlwaysFS", false);
        setMain("forceFSScreen", "");
        setMain("fullscreen", false);
        // The window system may report the change later, so this lets the event loop run. A failed
        // check returns from this helper alone; the test that called it carries on and is marked
        // as failed.
        QTRY_COMPARE(m_window->visibility(), QWindow::Windowed);
    }

    // Points the web view at url through the settings, as a changed start address does, and waits
    // until it has loaded (or failed to) the page that shows up as shownUrl.
    void showPage(const QString& url, QString shownUrl = QString())
    {
        if (shownUrl.isEmpty())
            shownUrl = url;
        // Local pages and data: addresses are a file's to give.
        settings().findSection("path")->setValue("startupurl_desktop", url);
        const int mark = MessageRecorder::mark();
        setMain("startupurl", QString::number(mark));
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "WebEngineLoadRequest success: " + shownUrl)
                || MessageRecorder::contains(mark, "WebEngineLoadRequest failure: " + shownUrl),
            30000);
    }

    void runJavaScript(const QString& script)
    {
        // Calls the web view's method by name and does not wait for the script or return its
        // result. Scripts report with console.log, and the tests wait for that text in the
        // recorded messages.
        QVERIFY(QMetaObject::invokeMethod(m_web, "runJavaScript", Q_ARG(QString, script)));
    }

    // A page the window may show: served over http, as a media server's.
    QString writePage(const QString& name, const QByteArray& html)
    {
        m_pages.setPage("/" + name, html);
        return m_pages.url("/" + name);
    }

public:
    // QTEST_MAIN calls this static method before it creates the application object. Sharing of
    // OpenGL contexts has to be set by then, and the web engine depends on it.
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        Startup::detectOpenGLEarly();
        QtWebEngine::initialize();
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();

        CodecsStartup::prepare();
        ComponentManager::Get().initialize(AppComponents::registrationOrder());
        QQmlApplicationEngine* engine = Globals::Engine();
        SandrelWindow::RegisterClass();
        Globals::SetContextProperty("components", &ComponentManager::Get().qmlPropertyMap());
        // The guard of the running instance, as main() has it, for the second start.
        m_unique = new UniqueApplication(this, QStringLiteral("tdxUniqueApplication"));
        QVERIFY(m_unique->ensureUnique());
        QObject::connect(
            engine, &QQmlApplicationEngine::objectCreated, engine,
            [this](QObject* root, const QUrl&) { AppStartup::handleRootObject(root, m_unique); }, Qt::DirectConnection);

        const int mark = MessageRecorder::mark();
        engine->load(QUrl("qrc:/ui/webview.qml"));
        m_window = AppStartup::MainWindow();
        QVERIFY(m_window);
        m_web = m_window->findChild<QQuickItem*>("web");
        QVERIFY(m_web);
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "WebEngineLoadRequest success: "), 30000);

        m_catcher.catchSchemes({ "http", "https", "file" });
        QVERIFY(m_pages.listen());
    }

    void cleanupTestCase()
    {
        // The engine goes first, while the guard handed to the root object still exists. The
        // recorder goes last, so messages written during the shutdown still reach it.
        Globals::EngineDestroy();
        delete m_unique;
        m_unique = nullptr;
        MessageRecorder::uninstall();
    }

    // Needs a window that nothing has moved yet. The expected position is half of what the screen
    // leaves over: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
    void constructedWindow()
    {
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
        QCOMPARE(m_window->title(), QString("Orvelle Media Player"));
        QCOMPARE(m_window->objectName(), QString("mainWindow"));
        QVERIFY(m_window->flags().testFlag(Qt::WindowFullscreenButtonHint));
        QCOMPARE(m_window->color(), QColor("#000000"));
        QCOMPARE(m_window->minimumSize(), QSize(213, 120));
        QCOMPARE(m_window->property("windowMinSize").toSize(), QSize(213, 120));

        // First start: 1280 x 720 centred on the 1920 x 1080 screen, and the screen remembered.
        QCOMPARE(m_window->geometry(), QRect(320, 180, 1280, 720));
        QCOMPARE(settings().value("state", "lastUsedScreen").toString(), QString("screen"));

        auto* video = m_window->findChild<QQuickItem*>("video");
        QVERIFY(video);
        // Compares the exact class name, so properties declared on this item in the document,
        // which would add a suffix to the name, would make the check fail.
        QCOMPARE(QByteArray(video->metaObject()->className()), QByteArray("PlayerQuickItem"));
        QCOMPARE(video->width(), 0.0);
        // The items the document declares to the window are these two.
        QCOMPARE(m_window->webView(), m_web);
        QCOMPARE(static_cast<QQuickItem*>(m_window->videoItem()), video);

        auto* channel = qobject_cast<QWebChannel*>(m_window->property("webChannel").value<QObject*>());
        QVERIFY(channel);
        QStringList published = channel->registeredObjects().keys();
        // registeredObjects() is a hash without a fixed order of keys, so the names are sorted
        // before they are compared with the alphabetical list. An object newly published to the
        // page has to be added there.
        published.sort();
        QCOMPARE(published, QStringList({ "display", "input", "player", "power", "settings", "system", "taskbar" }));

        const QVariantList choices = forceFSScreenChoices();
        // One entry for "Auto" and one for the single connected screen. A screen's title is put
        // together from its position, size and name, here 0,0 then 1920x1080 then (screen), while
        // its value is the bare name.
        QCOMPARE(choices.size(), 2);
        QCOMPARE(choices.at(0).toMap().value("title").toString(), QString("Auto"));
        QCOMPARE(choices.at(1).toMap().value("value").toString(), QString("screen"));
        QCOMPARE(choices.at(1).toMap().value("title").toString(), QString("0,0 1920x1080 (screen) *"));

        QCOMPARE(m_window->property("webDesktopMode").toBool(), true);
        // The directory in front depends on where the program is installed, so the end of the
        // address is compared.
        QVERIFY(m_window->property("webUrl").toString().endsWith("/web-client/extension/find-webclient.html"));
    }

    void debugOverlay()
    {
        // Found by its object name, so renaming the timer in the window breaks this test.
        QTimer* timer = m_window->findChild<QTimer*>("debugInfoTimer");
        QVERIFY(timer);
        QSignalSpy infoChanged(m_window, SIGNAL(debugInfoChanged()));
        QSignalSpy layerChanged(m_window, SIGNAL(debugLayerChanged()));

        // Through the host command, as an input map's "host:toggleDebug" runs it.
        InputComponent::Get().handleAction("host:toggleDebug");
        QCOMPARE(m_window->property("showDebugLayer").toBool(), true);
        // Showing the layer sends one notice for the layer and one for its text: the text is
        // filled at once and does not wait for the timer's first tick.
        QCOMPARE(layerChanged.count(), 1);
        QCOMPARE(infoChanged.count(), 1);
        QVERIFY(timer->isActive());

        const QString info = m_window->property("debugInfo").toString();
        QVERIFY(info.startsWith("Orvelle Media Player\n  Version: "));
        QVERIFY(info.contains("  Platform: macosx-unknown\n"));
        QVERIFY(info.contains("Qt windowing info:\n"));
        // The figures in this text are the window's state at the moment the layer was shown, so
        // the test relies on the window still being windowed at its first rectangle. On failure
        // the whole text is printed.
        QVERIFY2(info.contains("  FS:  QWindow::Windowed \n"), qPrintable(info));
        QVERIFY2(info.contains("  Geo:  QRect(320,180 1280x720) \n"), qPrintable(info));
        QVERIFY2(info.contains("  Screen \"screen\" QRect(0,0 1920x1080) \n"), qPrintable(info));
        // The debug stream's blank follows every item, the closing line feed too.
        QVERIFY(info.endsWith("\n \n "));
        QCOMPARE(m_window->property("videoInfo").toString(), QString());

        // The overlay's left column shows it, followed by the window's own lines.
        QTRY_COMPARE(textItems(info + "Window and web\n  Window size: 1280x720 - 1280x720\n").size(), 1);

        // Refreshed once a second while shown.
        QVERIFY(infoChanged.wait(3000));
        // One change from showing the layer plus one from the timer tick just waited for.
        QCOMPARE(infoChanged.count(), 2);

        m_window->metaObject()->invokeMethod(m_window, "toggleDebug");
        QCOMPARE(m_window->property("showDebugLayer").toBool(), false);
        QCOMPARE(layerChanged.count(), 2);
        QVERIFY(!timer->isActive());
        // Hiding the layer stops the timer and does not refresh the text, so the count stays at 2.
        QCOMPARE(infoChanged.count(), 2);
    }

    void shortcutsFollowTheWebMode()
    {
        // The document's actions work in the desktop web mode only, in the active window.
        m_window->requestActivate();
        // Key events sent before the window is active would not set off the document's shortcuts,
        // so the test waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keyClick(m_window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        // The second key press switches the layer off again, which checks both directions and
        // leaves it hidden for the next part.
        QTRY_COMPARE(m_window->property("showDebugLayer").toBool(), true);
        QTest::keyClick(m_window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(m_window->property("showDebugLayer").toBool(), false);

        // In the TV mode the action is off and the key reaches the input maps instead, whose keyboard
        // map binds it to "host:toggleDebug": one toggle (both would cancel out).
        setMain("webMode", "tv");
        // If the document's action and the input map both reacted, the layer would go on and off
        // again within one key press and the wait for true would time out.
        QTest::keyClick(m_window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(m_window->property("showDebugLayer").toBool(), true);
        QTest::keyClick(m_window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(m_window->property("showDebugLayer").toBool(), false);
        setMain("webMode", "desktop");
        // The cursor's state belongs to a component that the tests share, so it is put back to
        // visible here.
        SystemComponent::Get().setCursorVisibility(true);
    }

    void fullScreenFromSettings()
    {
        // Differs from the first start's 320,180 1280x720, so that the x of 100 and the width of
        // 800 found in the settings further down come from the save made on entering full screen.
        m_window->setGeometry(100, 110, 800, 600);
        QTRY_COMPARE(m_window->geometry(), QRect(100, 110, 800, 600));

        setMain("fullscreen", true);
        // Compared without waiting: the window switches within the setValue() call.
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);
        QCOMPARE(m_window->property("fullScreen").toBool(), true);
        // The windowed rectangle was saved before going full screen.
        QCOMPARE(settings().value("state", "geometry").toMap().value("x").toInt(), 100);
        QCOMPARE(settings().value("state", "geometry").toMap().value("width").toInt(), 800);

        // Leaving full screen applies the stored rectangle: one the window has never had, since without
        // a window manager the window keeps its rectangle through full screen anyway.
        settings().setValue("state", "geometry",
            QVariantMap({ { "x", 240.0 }, { "y", 130.0 }, { "width", 700.0 }, { "height", 500.0 } }));
        setMain("fullscreen", false);
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(m_window->geometry(), QRect(240, 130, 700, 500));
    }

    // Covers the opposite direction to fullScreenFromSettings(): the window's state is changed
    // directly, and the setting has to follow once the event loop has delivered the change.
    void fullScreenThroughTheWindowSystem()
    {
        QSignalSpy updates(&settings(), &SettingsComponent::sectionValueUpdate);

        m_window->setWindowState(Qt::WindowFullScreen);
        QTRY_COMPARE(mainValue("fullscreen").toBool(), true);
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);

        // Leaving through the window system: the state is stored, but not applied a second time (which
        // would restore and save the geometry).
        const int mark = MessageRecorder::mark();
        m_window->setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(mainValue("fullscreen").toBool(), false);
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
        QVERIFY(!MessageRecorder::contains(mark, "Window state when saving geometry:"));
        // Shows that the window did notice the change, so the missing geometry message above is
        // not just a sign that nothing happened.
        QVERIFY(MessageRecorder::contains(mark, "QWindow visibility set to QWindow::Windowed"));

        QList<bool> stored;
        for (const QList<QVariant>& update : updates) {
            // An update carries the section's name and a map of the changed values; those of other
            // sections or keys are passed over. Exactly one true and one false must remain, so the
            // window's change may not be echoed by further writes.
            if (update.at(0).toString() == "main" && update.at(1).toMap().contains("fullscreen"))
                stored << update.at(1).toMap().value("fullscreen").toBool();
        }
        QCOMPARE(stored, QList<bool>({ true, false }));
    }

    void forceAlwaysFullScreenBouncesBack()
    {
        setMain("forceAlwaysFS", true);
        setMain("fullscreen", true);
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);

        QSignalSpy updates(&settings(), &SettingsComponent::sectionValueUpdate);
        // Must be announced before the window leaves full screen. Qt Test also fails the test if
        // the announced warning does not arrive, so this checks the message as well as silencing
        // it.
        QTest::ignoreMessage(QtWarningMsg, "Forcing re-entering fullscreen because of forceAlwaysFS setting!");
        m_window->setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(m_window->visibility(), QWindow::FullScreen);
        QCOMPARE(mainValue("fullscreen").toBool(), true);
        // The default of true lets updates without a "fullscreen" key pass. An update that stored
        // false, even for a moment before the window bounced back, would fail.
        for (const QList<QVariant>& update : updates)
            QVERIFY(update.at(1).toMap().value("fullscreen", true).toBool());

        backToWindowed();
    }

    void alwaysOnTop()
    {
        setMain("alwaysOnTop", true);
        QVERIFY(m_window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(m_window->property("alwaysOnTop").toBool(), true);

        // The command changes the setting, and the window's flag follows from that; this is why
        // both are checked.
        QMetaObject::invokeMethod(m_window, "toggleAlwaysOnTop");
        QCOMPARE(mainValue("alwaysOnTop").toBool(), false);
        QVERIFY(!m_window->flags().testFlag(Qt::WindowStaysOnTopHint));
        // Changing the flags must not hide the window or alter its state.
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
    }

    // Where the user moved or resized the window since it was last saved stays, both ways.
    void alwaysOnTopKeepsTheWindowsPlace_data()
    {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("turned on") << true;
        QTest::newRow("turned off") << false;
    }

    // Starts from the opposite value, so that one step of cycle_setting lands on the wanted one:
    // for "turned on" the setting goes from false to true.
    void alwaysOnTopKeepsTheWindowsPlace()
    {
        QFETCH(bool, onTop);
        setMain("alwaysOnTop", !onTop);
        // Stored on purpose as a rectangle the window does not have. If the change of flags
        // restored it without saving first, the window would jump from 130,140 to 320,180.
        settings().setValue("state", "geometry",
            QVariantMap({ { "x", 320.0 }, { "y", 180.0 }, { "width", 1280.0 }, { "height", 720.0 } }));
        m_window->setGeometry(130, 140, 700, 450);
        QTRY_COMPARE(m_window->geometry(), QRect(130, 140, 700, 450));

        InputComponent::Get().handleAction("host:cycle_setting main.alwaysOnTop");
        QCOMPARE(mainValue("alwaysOnTop").toBool(), onTop);
        QCOMPARE(m_window->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QTRY_COMPARE(m_window->geometry(), QRect(130, 140, 700, 450));
        // The stored x has gone from 320 to 130, so the current place was saved as part of the
        // change.
        QCOMPARE(settings().value("state", "geometry").toMap().value("x").toInt(), 130);
        setMain("alwaysOnTop", false);
    }

    // The built-in keyboard map sends "host:toggleWebMode"; the window's own name is "switchMode".
    void webModeCommandUnderBothNames_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("switchMode") << "host:switchMode";
        QTest::newRow("toggleWebMode") << "host:toggleWebMode";
    }

    void webModeCommandUnderBothNames()
    {
        QFETCH(QString, action);
        // With "layout" set to "desktop" a mode change is applied at once, so the results can be
        // compared directly; webModeSwitch() covers "auto", where it is delayed.
        setMain("layout", "desktop");
        setMain("webMode", "desktop");
        const int mark = MessageRecorder::mark();
        InputComponent::Get().handleAction(action);
        QCOMPARE(mainValue("webMode").toString(), QString("tv"));
        QCOMPARE(m_window->property("webDesktopMode").toBool(), false);
        InputComponent::Get().handleAction(action);
        QCOMPARE(mainValue("webMode").toString(), QString("desktop"));
        // An unregistered name would leave this message in the log, so the check covers both calls
        // of the action.
        QVERIFY(!MessageRecorder::contains(mark, "No such host command:"));
    }

    // The real second start of the program hands over, through the single-instance guard's signal,
    // and the minimised window comes back.
    void secondStartBringsTheWindowBack()
    {
        // Without the guard the second process would have nobody to hand over to, so the test
        // stops here if set-up did not get that far.
        QVERIFY(m_unique);
        m_window->minimizeWindow();
        QTRY_COMPARE(m_window->visibility(), QWindow::Minimized);

        ProgramRunner second;
        second.start();
        QVERIFY(second.waitForExit());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 0 means that the second process ended by itself and did not stay
        // open as another window.
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->visibility(), QWindow::Windowed, 30000);
        // windowStates() can hold several flags at once, so the minimised flag is checked
        // separately from the visibility.
        QVERIFY(!m_window->windowStates().testFlag(Qt::WindowMinimized));
    }

    void minimizeAndFocus()
    {
        // minimizeWindow() leaves a full-screen window as it is; once the window is windowed
        // again, the same call does minimise it.
        setMain("fullscreen", true);
        m_window->minimizeWindow();
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);
        backToWindowed();

        m_window->minimizeWindow();
        QTRY_COMPARE(m_window->visibility(), QWindow::Minimized);
        // Called directly here, without a second process, to check the restoring step alone.
        m_window->otherAppFocus();
        QTRY_COMPARE(m_window->visibility(), QWindow::Windowed);
        QVERIFY(!m_window->windowStates().testFlag(Qt::WindowMinimized));
    }

    void webModeSwitch()
    {
        // The connections go with this context, also when a check fails half-way.
        QObject context;
        QStringList events;
        connect(m_window, &SandrelWindow::webDesktopModeChanged, &context, [&] { events << "mode"; });
        connect(m_window, &SandrelWindow::webUrlChanged, &context, [&] { events << "url"; });
        SettingsSection* main = settings().findSection("main");

        // A notice of the mode already applied changes nothing.
        emit main->valuesUpdated({ { "webMode", "desktop" } });
        // The signal was sent by hand with the stored mode, so an empty list shows that the window
        // compares the value with the mode in use before it acts.
        QCOMPARE(events, QStringList());

        // A change, through the host command: stop, mode, then address.
        InputComponent::Get().handleAction("host:switchMode");
        QCOMPARE(mainValue("webMode").toString(), QString("tv"));
        // The order matters to whoever listens: when the address changes, the mode it belongs to
        // is already in place.
        QCOMPARE(events, QStringList({ "mode", "url" }));
        QCOMPARE(m_window->property("webDesktopMode").toBool(), false);

        // With "layout" "auto" the switch waits for the event loop, then shows the cursor.
        setMain("layout", "auto");
        // Hidden first, so that finding it visible at the end can be put down to the switch.
        SystemComponent::Get().setCursorVisibility(false);
        QCOMPARE(SystemComponent::Get().cursorVisible(), false);
        events.clear();
        setMain("webMode", "desktop");
        // The setting is already "desktop" here while the window still reports the TV mode, which
        // proves that the switch was put off and not carried out inside setValue().
        QCOMPARE(m_window->property("webDesktopMode").toBool(), false);
        QCOMPARE(events, QStringList());
        QTRY_COMPARE(events, QStringList({ "mode", "url" }));
        QCOMPARE(m_window->property("webDesktopMode").toBool(), true);
        QCOMPARE(SystemComponent::Get().cursorVisible(), true);

        // Makes mode changes immediate again for the tests that follow, which set "webMode"
        // without setting the layout.
        setMain("layout", "desktop");
    }

    // The page's video-only mode hides the window's own web view, and shows it again.
    void videoOnlyModeHidesTheWebView()
    {
        // The player gets its window some time after the document is loaded, so the test waits for
        // that before it asks the player to hide the web view.
        QTRY_COMPARE(PlayerComponent::Get().window(), static_cast<QQuickWindow*>(m_window));
        QVERIFY(m_web->isVisible());
        PlayerComponent::Get().setVideoOnlyMode(true);
        QVERIFY(!m_web->isVisible());
        PlayerComponent::Get().setVideoOnlyMode(false);
        QVERIFY(m_web->isVisible());
    }

    // Sends the player's signal by hand, so no media is needed. The web view's background turns
    // transparent while video is visible, which lets what lies behind the view show through, and
    // goes back to black afterwards.
    void playerVideoVisibility()
    {
        setMain("webMode", "tv");
        SystemComponent& system = SystemComponent::Get();

        // Cursor shown: only the background changes.
        system.setCursorVisibility(true);
        emit PlayerComponent::Get().windowVisible(true);
        QTRY_COMPARE(m_web->property("backgroundColor").value<QColor>(), QColor(Qt::transparent));
        QCOMPARE(system.cursorVisible(), true);

        emit PlayerComponent::Get().windowVisible(false);
        QTRY_COMPARE(m_web->property("backgroundColor").value<QColor>(), QColor("#000000"));

        // Cursor hidden: shown and hidden again, so it stays hidden and no hide timer is left running.
        system.setCursorVisibility(false);
        emit PlayerComponent::Get().windowVisible(true);
        QTRY_COMPARE(m_web->property("backgroundColor").value<QColor>(), QColor(Qt::transparent));
        QCOMPARE(system.cursorVisible(), false);
        // Searches by type among the direct children, without a name. A second timer added to the
        // system component would make it uncertain which one is found.
        QTimer* hideTimer = system.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(hideTimer);
        QVERIFY(!hideTimer->isActive());

        emit PlayerComponent::Get().windowVisible(false);
        QTRY_COMPARE(m_web->property("backgroundColor").value<QColor>(), QColor("#000000"));
        setMain("webMode", "desktop");
        system.setCursorVisibility(true);
    }

    void forcedScreen()
    {
        const int mark = MessageRecorder::mark();
        setMain("forceFSScreen", "screen");
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);
        QVERIFY(MessageRecorder::contains(mark, "Forcing screen to \"screen\""));
        // The window system's change to full screen is stored.
        QCOMPARE(mainValue("fullscreen").toBool(), true);
        QCOMPARE(m_window->screen()->name(), QString("screen"));

        // A screen that is not connected: nothing is forced, and its choice shows it as disconnected.
        setMain("forceFSScreen", "HDMI-9");
        // Rebuilds the choices after the setting has changed. The list grows from 2 to 3: "Auto",
        // the connected screen, and an entry for the stored name that matches no screen.
        m_window->updateScreens();
        const QVariantList choices = forceFSScreenChoices();
        QCOMPARE(choices.size(), 3);
        QCOMPARE(choices.last().toMap().value("value").toString(), QString("HDMI-9"));
        QCOMPARE(choices.last().toMap().value("title").toString(), QString("[Disconnected: HDMI-9]"));
        QCOMPARE(m_window->loadLastScreen(), nullptr);

        backToWindowed();
        m_window->updateScreens();
        // With the forced name gone, the rebuilt list drops its disconnected entry and is back to
        // two.
        QCOMPARE(forceFSScreenChoices().size(), 2);
    }

    void saveGeometryWritesInOrder()
    {
        settings().setValue("state", "maximized", true);
        settings().setValue("state", "lastUsedScreen", "elsewhere");
        m_window->setGeometry(150, 120, 900, 500);
        QTRY_COMPARE(m_window->geometry(), QRect(150, 120, 900, 500));

        QSignalSpy changes(settings().findSection("state"), &SettingsSection::valuesUpdated);
        m_window->saveGeometry();
        QCOMPARE(changes.count(), 3);
        QCOMPARE(changes.at(0).at(0).toMap().keys(), QStringList { "geometry" });
        QCOMPARE(changes.at(1).at(0).toMap().keys(), QStringList { "maximized" });
        QCOMPARE(changes.at(2).at(0).toMap().keys(), QStringList { "lastUsedScreen" });
        QCOMPARE(changes.at(0).at(0).toMap().value("geometry").toMap(),
            QVariantMap({ { "x", 150 }, { "y", 120 }, { "width", 900 }, { "height", 500 } }));
        QCOMPARE(changes.at(1).at(0).toMap().value("maximized").toBool(), false);
        QCOMPARE(changes.at(2).at(0).toMap().value("lastUsedScreen").toString(), QString("screen"));

        // The storage file holds them, a moment later.
        settings().flushSaves();
        QFile storage(TestEnvironment::dataDir() + "/storage.json");
        QVERIFY(storage.open(QIODevice::ReadOnly));
        const QJsonObject state = QJsonDocument::fromJson(storage.readAll())
                                      .object()
                                      .value("sections")
                                      .toObject()
                                      .value("state")
                                      .toObject();
        QCOMPARE(state.value("geometry").toObject().value("width").toInt(), 900);
        QCOMPARE(state.value("lastUsedScreen").toString(), QString("screen"));
    }

    void maximisedGeometryIsRestored()
    {
        // Written as doubles, the type that JSON numbers have when they are read back, so
        // loadGeometry() is tried with values as they come from storage.
        settings().setValue("state", "geometry",
            QVariantMap({ { "x", 200.0 }, { "y", 150.0 }, { "width", 1000.0 }, { "height", 600.0 } }));
        settings().setValue("state", "maximized", true);
        m_window->loadGeometry();
        QCOMPARE(m_window->visibility(), QWindow::Maximized);
        QCOMPARE(settings().value("state", "maximized").toBool(), true);

        // Must be cleared before the second loadGeometry(), which would otherwise maximise the
        // window again and not apply the 200,150 1000x600 rectangle.
        settings().setValue("state", "maximized", false);
        m_window->setVisibility(QWindow::Windowed);
        QTRY_COMPARE(m_window->visibility(), QWindow::Windowed);
        m_window->loadGeometry();
        QTRY_COMPARE(m_window->geometry(), QRect(200, 150, 1000, 600));
    }

    void pageRequestsFullScreenAndNewWindows()
    {
        // The three targets have fixed places so that clicks can be aimed at them: they are 300
        // wide and cover y 0-100, 150-250 and 300-400, so clicks at x 50 and y 50, 200 and 350
        // fall inside. Real clicks are needed because browsers grant full screen only after a
        // user's action.
        const QString page = writePage("requests.html", R"html(<!DOCTYPE html>
<html><body style="margin:0">
<a id="link" href="https://example.org/from-link" target="_blank"
   style="position:absolute;left:0;top:0;width:300px;height:100px;display:block">link</a>
<div id="open" style="position:absolute;left:0;top:150px;width:300px;height:100px"
     onclick="window.open('https://example.org/from-script')">open</div>
<div id="full" style="position:absolute;left:0;top:300px;width:300px;height:100px"
     onclick="document.documentElement.requestFullscreen().then(function () { console.log('fullscreen granted'); },
                                                                  function (e) { console.log('fullscreen refused ' + e); })">full</div>
</body></html>)html");
        showPage(page);

        // New windows: the address they ask for goes to the desktop, through the web-only rule.
        m_catcher.urls.clear();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(m_catcher.urls.size(), 1, 10000);
        QCOMPARE(m_catcher.urls.at(0), QUrl("https://example.org/from-link"));

        // A script's window.open, where no link was hovered (the pointer now rests elsewhere); the desktop's
        // opener starts once a second at most.
        QTRY_VERIFY_WITH_TIMEOUT(SystemComponent::Get().mayOpenExternalUrlNow(), 5000);
        QTest::mouseMove(m_window, QPoint(400, 200));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 200));
        QTRY_COMPARE_WITH_TIMEOUT(m_catcher.urls.size(), 2, 10000);
        QCOMPARE(m_catcher.urls.at(1), QUrl("https://example.org/from-script"));

        // The page's full-screen request goes through the setting.
        QSignalSpy updates(&settings(), &SettingsComponent::sectionValueUpdate);
        const int mark = MessageRecorder::mark();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 350));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->visibility(), QWindow::FullScreen, 10000);
        QCOMPARE(mainValue("fullscreen").toBool(), true);
        QVERIFY(MessageRecorder::contains(mark, "Request fullscreen: true"));
        QVERIFY(MessageRecorder::contains(mark, "setting fullscreen =  true"));
        // The window being full screen is not enough: this message shows that the page's own
        // request was answered with success.
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "fullscreen granted"), 10000);

        // Leaving by the window's own toggle ends the page's request too, so the page's next request
        // takes the window full screen again.
        InputComponent::Get().handleAction("host:fullscreen");
        QTRY_COMPARE(m_window->visibility(), QWindow::Windowed);
        QCOMPARE(mainValue("fullscreen").toBool(), false);
        // A new mark keeps the first "fullscreen granted" out of the search, so the wait at the
        // end needs a second one.
        const int leftMark = MessageRecorder::mark();
        runJavaScript("console.log('fullscreen element: ' + document.fullscreenElement)");
        // The page must have left full screen on its side as well. While it still had a
        // full-screen element, its next request could be answered without reaching the window.
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(leftMark, "fullscreen element: null"), 10000);
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 350));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->visibility(), QWindow::FullScreen, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(leftMark, "fullscreen granted"), 10000);

        backToWindowed();
    }

    void errorLabelOnFailedLoad()
    {
        // A port that nobody listens on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString url = QString("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close();

        const int mark = MessageRecorder::mark();
        showPage(url);
        QVERIFY(MessageRecorder::contains(mark, "WebEngineLoadRequest failure: " + url + " error code: "));

        QList<QQuickItem*> labels;
        QTRY_COMPARE((labels = textItems("Error loading client, this is bad and should not happen<br>")).size(), 1);
        QQuickItem* label = labels.first();
        QVERIFY(label->isVisible());
        const QString text = label->property("text").toString();
        QVERIFY2(text.contains("<br><br>Actual Error: <pre>"), qPrintable(text));
        QVERIFY2(text.contains(" [-"), qPrintable(text));
        QVERIFY(text.endsWith(
            "Provide the <a target='_blank' href='file://" + TestEnvironment::logFile() + "'>logfile</a> as well."));

        // The log link, as the label offers it, opens the program's own log file with the desktop's opener.
        m_catcher.urls.clear();
        const QRegularExpressionMatch logLink = QRegularExpression("href='([^']*)'>logfile</a>").match(text);
        QVERIFY(logLink.hasMatch());
        QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, logLink.captured(1)));
        QCOMPARE(m_catcher.urls, QList<QUrl>({ QUrl::fromLocalFile(TestEnvironment::logFile()) }));

        // Other links go through the system component: web addresses to the desktop, the rest (another
        // file too) refused.
        m_catcher.urls.clear();
        QTRY_VERIFY_WITH_TIMEOUT(SystemComponent::Get().mayOpenExternalUrlNow(), 5000);
        QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, "https://orvelle.tv/support"));
        QCOMPARE(m_catcher.urls, QList<QUrl>({ QUrl("https://orvelle.tv/support") }));
        for (const QString& other :
            { QString("file:///etc/passwd"), "file://" + TestEnvironment::logFile() + ".1", QString("logfile") }) {
            QTest::ignoreMessage(QtWarningMsg,
                QString("Refusing to open external URL that is not http or https: \"%1\"")
                    .arg(other)
                    .toUtf8()
                    .constData());
            QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, other));
        }
        QCOMPARE(m_catcher.urls.size(), 1);

        // "reload" hides the label and loads again; the load fails again and shows it again.
        const int reloadMark = MessageRecorder::mark();
        QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, "reload"));
        QVERIFY(!label->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(reloadMark, "WebEngineLoadRequest starting: " + url), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(reloadMark, "WebEngineLoadRequest failure: " + url + " error code: "), 30000);
        QTRY_VERIFY(label->isVisible());

        // A later load that works, which keys reach in the TV mode too, ends the error.
        const QString good = writePage("back.html", "<!DOCTYPE html><html><body>back</body></html>");
        showPage(good);
        QVERIFY(MessageRecorder::contains(reloadMark, "WebEngineLoadRequest success: " + good));
        QVERIFY(!label->isVisible());
    }

    // Walks through the bundled start page in one session: an unreachable server, a refused
    // scheme, a server that answers, and the return to the remembered address. The order counts,
    // since the last part needs the address stored by the one before it.
    void startPage()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setPage("/", "<!DOCTYPE html><html><body>media server</body></html>");

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString unreachable = QString("127.0.0.1:%1").arg(closed.serverPort());
        closed.close();

        const QString startPage = "file://" + Paths::webExtensionPath("extension") + "find-webclient.html";
        int mark = MessageRecorder::mark();
        showPage("bundled", startPage);
        QVERIFY(MessageRecorder::contains(mark, "WebEngineLoadRequest success: " + startPage));
        QVERIFY(MessageRecorder::contains(mark, "JS: find-webclient: ready"));
        // An uncaught script error would show up in the log with this word, even if the page still
        // reported itself ready.
        QVERIFY(!MessageRecorder::contains(mark, "Uncaught"));

        // A server that cannot be reached: a clear message, and the page stays.
        mark = MessageRecorder::mark();
        runJavaScript(QString("document.getElementById('address').value = '%1';"
                              "document.getElementById('form').requestSubmit();")
                          .arg(unreachable));
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "JS: find-webclient: http://" + unreachable + "/ cannot be reached"),
            30000);
        runJavaScript("console.log('status: ' + document.getElementById('status').textContent)");
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "JS: status: The server at http://" + unreachable + "/ cannot be reached."),
            10000);

        // Not a web address: refused on the page.
        mark = MessageRecorder::mark();
        // The status is read in the same script, directly after the submit, so the refusal has to
        // be shown at once and without a network request.
        runJavaScript("document.getElementById('address').value = 'file:///etc/passwd';"
                      "document.getElementById('form').requestSubmit();"
                      "console.log('status: ' + document.getElementById('status').textContent)");
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "JS: status: Only http and https addresses can be used."), 10000);

        // A server that answers: the page leads there.
        mark = MessageRecorder::mark();
        runJavaScript(QString("document.getElementById('address').value = '%1';"
                              "document.getElementById('form').requestSubmit();")
                          .arg(server.url("/")));
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "WebEngineLoadRequest success: " + server.url("/")), 30000);

        // Shown again, it remembers the address and goes there by itself.
        mark = MessageRecorder::mark();
        // "startupurl_desktop" still holds "bundled", so a changed "startupurl" is enough to bring
        // the start page back.
        setMain("startupurl", "again");
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "JS: find-webclient: going to " + server.url("/")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "WebEngineLoadRequest success: " + server.url("/")), 30000);
    }

    void closingSavesGeometryUnlessFullScreen()
    {
        setMain("fullscreen", true);
        QCOMPARE(m_window->visibility(), QWindow::FullScreen);
        // A marker rectangle: closing while full screen must not write the full screen's geometry,
        // so x has to stay 11.
        settings().setValue("state", "geometry",
            QVariantMap({ { "x", 11.0 }, { "y", 12.0 }, { "width", 640.0 }, { "height", 480.0 } }));
        QMetaObject::invokeMethod(m_window, "closingWindow");
        QCOMPARE(settings().value("state", "geometry").toMap().value("x").toInt(), 11);

        backToWindowed();
        // Set after backToWindowed(), because leaving full screen applies the stored rectangle and
        // would overwrite one set earlier.
        m_window->setGeometry(60, 70, 700, 500);
        QTRY_COMPARE(m_window->geometry(), QRect(60, 70, 700, 500));

        // The real close, as the close button does: the geometry is saved.
        QVERIFY(m_window->close());
        QCOMPARE(settings().value("state", "geometry").toMap(),
            QVariantMap({ { "x", 60 }, { "y", 70 }, { "width", 700 }, { "height", 500 } }));
    }
};

// Creates the application object and runs the slots. The moc file is included after it because a
// class with Q_OBJECT defined in a source file needs its generated code in the same unit.
QTEST_MAIN(TestSandrelWindow)
#include "tst_sandrelwindow.moc"
