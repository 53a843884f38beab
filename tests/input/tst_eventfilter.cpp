#include "input/eventfilter.h"

#include "input/inputkeyboard.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "ui/sandrelwindow.h"
#include "privatedisplay.h"
#include "xtestinput.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

namespace {
// Carries the result of initMain(), where no check can fail a test yet, to initTestCase().
bool g_ownDisplay = false;

// The main window as the filter sees it: a window with the property "webDesktopMode" and a web view
// item named "web". It records the events the filter lets through.
class TestWindow : public QQuickWindow {
    Q_OBJECT
    Q_PROPERTY(bool webDesktopMode MEMBER m_webDesktopMode)
public:
    // Written directly by the tests and without a notify signal, so a change shows only to code
    // that reads the property again.
    bool m_webDesktopMode = false;
    // Event type and key in order of arrival; mouse and wheel events have 0 as their key.
    QList<QPair<QEvent::Type, int>> delivered;

    // Key 0 matches every key. With Space and Left pressed once, KeyPress alone counts 2 and
    // KeyPress with Key_Left counts 1.
    int deliveredCount(QEvent::Type type, int key = 0) const
    {
        int count = 0;
        for (const auto& event : delivered)
            count += event.first == type && (!key || event.second == key);
        return count;
    }

protected:
    // Qt runs the event filters before event(), so an event that a filter keeps never gets here.
    // Recording comes before the base class call and so does not depend on whether an item accepts
    // the event.
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            delivered.append(qMakePair(event->type(), static_cast<QKeyEvent*>(event)->key()));
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            delivered.append(qMakePair(event->type(), 0));
            break;
        default:
            break;
        }
        return QQuickWindow::event(event);
    }
};

// Records navigation instead of performing it. goBack and goForward are slots, so they can be
// called by name through the meta-object as well as directly.
class WebView : public QQuickItem {
    Q_OBJECT
public:
    QStringList calls;
    int presses = 0;
public slots:
    void goBack() { calls << "goBack"; }
    void goForward() { calls << "goForward"; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Counting shows that a press reached the item even when it also triggered navigation.
        ++presses;
        event->accept();
    }
};

// One receivedInput emission without its first argument, the source, which keyNames() checks
// separately.
struct Report {
    QString name;
    InputBase::InputkeyState state;
};

// Turns the spy's untyped arguments into reports, skipping the first "from" emissions. If "from"
// is at or past the end, the list is empty.
QList<Report> reports(const QSignalSpy& spy, int from = 0)
{
    QList<Report> list;
    for (int i = from; i < spy.count(); ++i)
        list.append({ spy.at(i).at(1).toString(), spy.at(i).at(2).value<InputBase::InputkeyState>() });
    return list;
}

// Gives lines such as "down Shift+Q", so that a failed comparison is readable. Any state other
// than KeyDown is written as "up".
QStringList describe(const QList<Report>& list)
{
    QStringList text;
    for (const Report& report : list)
        text << QString("%1 %2").arg(report.state == InputBase::KeyDown ? "down" : "up", report.name);
    return text;
}
}

class TestEventFilter : public QObject {
    Q_OBJECT
public:
    static void initMain();

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyNames_data();
    void keyNames();
    void spelledOutKeyNames_data();
    void spelledOutKeyNames();

    void desktopForwardsMediaAndBackKeys();
    void desktopLetsOtherKeysThrough();
    void desktopHeldMediaKeyRepeats();
    void heldKeyRule_data();
    void heldKeyRule();
    void desktopMouseNavigates_data();
    void desktopMouseNavigates();

    void tvHeldTextKey();
    void tvHeldArrowKey();
    void tvKeyWhileTextKeyHeld();
    void tvFocusLossEndsTheHeldText();
    void tvPostedKeyIsNotReported();
    void tvCursorFollowsMouseAndKeys();
    void tvMousePolicy();
    void tvDisableMouse();
    void filterWithoutWindowAppliesTv();

private:
    void sendSpontaneousKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text,
        quint32 nativeVirtualKey = 0, bool autoRepeat = false);
    void setDesktopMode(bool desktop) { m_window->m_webDesktopMode = desktop; }

    std::unique_ptr<TestWindow> m_window;
    WebView* m_web = nullptr;
    std::unique_ptr<XTestInput> m_x;
    // Made anew for each test, so its count starts at 0 although InputKeyboard is shared by the
    // whole process.
    std::unique_ptr<QSignalSpy> m_spy;
};

// Qt Test calls this before it creates the application object. Later would be too late, because
// the application connects to the server that DISPLAY names at that moment.
void TestEventFilter::initMain()
{
    g_ownDisplay = PrivateDisplay::start();
    // Keysyms that the default keymap lacks are bound before the application reads the keymap.
    XTestInput x;
    // Two rows of keyNames_data() type this keysym.
    if (x.isValid())
        x.keycode("Cyrillic_zhe");
}

void TestEventFilter::initTestCase()
{
    // A failure in initTestCase() skips all the tests, so none of them sends input to a display
    // shared with other programs.
    QVERIFY2(g_ownDisplay, "Xvfb is needed for a display of this test's own");
    QVERIFY(SettingsComponent::Get().componentInitialize());
    // The system component shows and hides the cursor only outside the desktop web mode.
    SettingsComponent::Get().setValue("main", "webMode", "tv");

    m_x = std::make_unique<XTestInput>();
    QVERIFY2(m_x->isValid(), "the X display and the XTEST extension are needed");

    m_window = std::make_unique<TestWindow>();
    m_window->setGeometry(0, 0, 400, 300);
    m_web = new WebView;
    // The name alone must not make this item a web view: tests check that its goBack and goForward
    // stay uncalled.
    m_web->setObjectName("web");
    m_web->setParentItem(m_window->contentItem());
    m_window->installEventFilter(new EventFilter(m_window.get()));
    m_window->show();
    m_window->requestActivate();
    // X sends key events to the window with the input focus, so typing before activation would be
    // lost.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Undoes what the previous test changed. The spy comes last, after any wait for activation, so
// that it holds nothing from before the test.
void TestEventFilter::init()
{
    setDesktopMode(false);
    SettingsComponent::Get().setValue("main", "disablemouse", false);
    // desktopMouseNavigates() activates a window of its own, after which this one has to get the
    // focus back.
    if (!m_window->isActive()) {
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    m_window->delivered.clear();
    m_web->calls.clear();
    m_spy = std::make_unique<QSignalSpy>(&InputKeyboard::Get(), &InputBase::receivedInput);
}

void TestEventFilter::cleanup()
{
    // Release whatever a failed test left held, and let the window system's events arrive.
    for (const char* key : { "a", "b", "c", "Left", "XF86AudioPlay" })
        m_x->key(key, false);
    // The late releases still go to the old spy and the old list, not to those of the next test.
    QTest::qWait(50);
    m_spy.reset();
}

void TestEventFilter::sendSpontaneousKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
    const QString& text, quint32 nativeVirtualKey, bool autoRepeat)
{
    QKeyEvent event(type, key, modifiers, 0, nativeVirtualKey, 0, text, autoRepeat);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent() would clear the flag again.
    QCoreApplication::instance()->notify(m_window.get(), &event);
}

// Each row gives the keysym to type, the modifiers in the order they are pressed, and the name
// expected in the report.
void TestEventFilter::keyNames_data()
{
    QTest::addColumn<QString>("keysym");
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<QString>("name");

    QTest::newRow("letter") << "a" << QStringList {} << "A";
    QTest::newRow("Shift+letter") << "q" << QStringList { "Shift_L" } << "Shift+Q";
    QTest::newRow("Ctrl+Shift+letter") << "a" << QStringList { "Control_L", "Shift_L" } << "Ctrl+Shift+A";
    // Pressed as Shift, Alt, Control but named Ctrl+Alt+Shift: the order in the name does not
    // follow the order of pressing.
    QTest::newRow("modifier order") << "a" << QStringList { "Shift_L", "Alt_L", "Control_L" } << "Ctrl+Alt+Shift+A";
    QTest::newRow("Meta+Down") << "Down" << QStringList { "Super_L" } << "Meta+Down";
    QTest::newRow("Alt+Return") << "Return" << QStringList { "Alt_L" } << "Alt+Return";
    QTest::newRow("Shift+F11") << "F11" << QStringList { "Shift_L" } << "Shift+F11";
    QTest::newRow("Escape") << "Escape" << QStringList {} << "Esc";
    QTest::newRow("space") << "space" << QStringList {} << "Space";
    QTest::newRow("backslash") << "backslash" << QStringList {} << "\\";
    // Shift turns the equal key into plus, so the second plus sign is the key itself and the first
    // is the separator.
    QTest::newRow("Shift++") << "equal" << QStringList { "Shift_L" } << "Shift++";
    QTest::newRow("Page Up") << "Prior" << QStringList {} << "PgUp";
    QTest::newRow("keypad plus") << "KP_Add" << QStringList {} << "+";
    QTest::newRow("keypad enter") << "KP_Enter" << QStringList {} << "Enter";
    QTest::newRow("keypad end") << "KP_End" << QStringList {} << "End";
    QTest::newRow("Ctrl+keypad minus") << "KP_Subtract" << QStringList { "Control_L" } << "Ctrl+-";
    QTest::newRow("media play") << "XF86AudioPlay" << QStringList {} << "Media Play";
    QTest::newRow("media fast forward") << "XF86AudioForward" << QStringList {} << "Media Fast Forward";
    QTest::newRow("back") << "XF86Back" << QStringList {} << "Back";
    // The name is the native key in hex followed by V. In the next row Shift changes the native
    // key as well, from 0x6d6 to 0x6f6, besides adding its prefix.
    QTest::newRow("non-Latin key by its native key") << "Cyrillic_zhe" << QStringList {} << "0x6d6V";
    QTest::newRow("Shift+non-Latin key") << "Cyrillic_zhe" << QStringList { "Shift_L" } << "Shift+0x6f6V";
}

// Presses the modifiers, clicks the key, then releases the modifiers in reverse, and picks the
// key's two reports out of the sequence by position.
void TestEventFilter::keyNames()
{
    QFETCH(QString, keysym);
    QFETCH(QStringList, modifiers);
    QFETCH(QString, name);

    QList<QByteArray> modifierNames;
    for (const QString& modifier : modifiers)
        modifierNames << modifier.toLatin1();

    // The TV web mode reports every key typed on the keyboard; the modifiers are keys of their own.
    for (const QByteArray& modifier : modifierNames)
        QVERIFY(m_x->key(modifier.constData(), true));
    // All modifier presses must have been reported before the position is taken, or one of them
    // would be mistaken for the key's own report.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), modifiers.size(), 5000);
    const int before = m_spy->count();
    QVERIFY(m_x->key(keysym.toLatin1().constData(), true));
    QVERIFY(m_x->key(keysym.toLatin1().constData(), false));
    for (int i = modifierNames.size() - 1; i >= 0; --i)
        QVERIFY(m_x->key(modifierNames.at(i).constData(), false));
    // For Ctrl+Shift+A, 2 reports come before the key, then 2 for the key and 2 for the released
    // modifiers, 6 in all.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), before + 2 + modifiers.size(), 5000);

    const QList<Report> keyReports = reports(*m_spy, before);
    // Only the key's reports are compared by name; those of the released modifiers behind them
    // just have to arrive.
    QCOMPARE(describe(keyReports.mid(0, 2)), (QStringList { "down " + name, "up " + name }));
    for (const auto& report : *m_spy)
        QCOMPARE(report.at(0).toString(), QString("Keyboard"));
    // Reported keys do not reach the page.
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
}

// These rows set the key code, text and native key directly, for combinations that do not depend
// on a keymap. A name ending in Q holds the Qt key code, one ending in V the native key.
void TestEventFilter::spelledOutKeyNames_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("nativeVirtualKey");
    QTest::addColumn<QString>("name");

    QTest::newRow("non-Latin key without native key") << 0x416 << 0 << "Ж" << 0u << "0x416Q";
    QTest::newRow("non-Latin key with native key") << 0x416 << 0 << "Ж" << 0x6f6u << "0x6f6V";
    // A native key is given here too, but a Latin-1 letter keeps its readable name.
    QTest::newRow("Latin-1 key stays") << int(Qt::Key_Eacute) << 0 << "é" << 0xe9u << "É";
    QTest::newRow("control character") << 0x0a << 0 << "" << 0u << "0xaQ";
    // A code above 0xffff is split into its surrogate pair: 0x1f600 less 0x10000 is 0xf600, whose
    // upper bits give 0xd83d and whose lower ten bits give 0xde00. Each half is spelled out and
    // the two are joined with a plus sign.
    QTest::newRow("two UTF-16 units") << 0x1f600 << 0 << "" << 0u << "0xd83dQ+0xde00Q";
    // Ctrl+5 here, without any mark that the 5 was on the keypad.
    QTest::newRow("modifiers kept, keypad dropped")
        << int(Qt::Key_5) << int(Qt::ControlModifier | Qt::KeypadModifier) << "" << 0u << "Ctrl+5";
    QTest::newRow("hex form after modifiers") << 0x416 << int(Qt::AltModifier) << "" << 0u << "Alt+0x416Q";
}

void TestEventFilter::spelledOutKeyNames()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(uint, nativeVirtualKey);
    QFETCH(QString, name);

    sendSpontaneousKey(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text, nativeVirtualKey);
    sendSpontaneousKey(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), text, nativeVirtualKey);
    QCOMPARE(describe(reports(*m_spy)), (QStringList { "down " + name, "up " + name }));
}

void TestEventFilter::desktopForwardsMediaAndBackKeys()
{
    setDesktopMode(true);
    QVERIFY(m_x->click("XF86AudioPlay"));
    QVERIFY(m_x->click("XF86Back"));
    QVERIFY(m_x->click("XF86AudioForward"));
    // Three clicks with three reports each: the shortcut override, the press and the release.
    QTRY_VERIFY_WITH_TIMEOUT(m_spy->count() >= 9, 5000);
    // Gives a surplus report time to arrive, which the exact comparison below would then catch.
    QTest::qWait(100);
    // A shortcut override comes before every press and counts as a release.
    QCOMPARE(describe(reports(*m_spy)),
        (QStringList { "up Media Play", "down Media Play", "up Media Play", "up Back", "down Back", "up Back",
            "up Media Fast Forward", "down Media Fast Forward", "up Media Fast Forward" }));
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyRelease), 0);
}

void TestEventFilter::desktopLetsOtherKeysThrough()
{
    setDesktopMode(true);
    // Starts visible, so that the last check would notice if one of these keys had hidden the
    // cursor, as keys do in TV mode.
    SystemComponent::Get().setCursorVisibility(true);
    QVERIFY(m_x->click("space"));
    QVERIFY(m_x->click("Left", { "Control_L" }));
    // Ctrl+Left is typed last and events arrive in order, so once the Left release is here, those
    // of Space are too.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->deliveredCount(QEvent::KeyRelease, Qt::Key_Left), 1, 5000);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress, Qt::Key_Space), 1);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyRelease, Qt::Key_Space), 1);
    QCOMPARE(m_spy->count(), 0);
    QVERIFY(SystemComponent::Get().cursorVisible());
}

void TestEventFilter::desktopHeldMediaKeyRepeats()
{
    setDesktopMode(true);
    QVERIFY(m_x->key("XF86AudioPlay", true));
    // The window system repeats a held key after about 660 ms, then every 40 ms.
    QTRY_VERIFY_WITH_TIMEOUT(m_spy->count() >= 8, 5000);
    QVERIFY(m_x->key("XF86AudioPlay", false));
    QTRY_VERIFY_WITH_TIMEOUT(describe(reports(*m_spy)).last() == "up Media Play", 5000);

    // What the window system guarantees: the held key repeats, every press is reported and followed by
    // a release (the next shortcut override counts as one), the last report is the release, and the
    // page sees nothing. How many releases a hold gives is heldKeyRule's: Qt flags a repeat only when
    // its press has already arrived with its release, so a loaded machine may see one unflagged.
    const QStringList seen = describe(reports(*m_spy));
    QVERIFY2(seen.count("down Media Play") >= 3, qPrintable(seen.join(", ")));
    QCOMPARE(seen.last(), QString("up Media Play"));
    for (int i = 0; i + 1 < seen.size(); ++i) {
        if (seen.at(i) == "down Media Play")
            QCOMPARE(seen.at(i + 1), QString("up Media Play"));
    }
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()), (QSet<QString> { "down Media Play", "up Media Play" }));
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
}

// A held key as the window system delivers it, every repeat flagged: a shortcut override and a press,
// then for each repeat a release, an override and a press, then the release. The desktop mode
// reports one press that repeats (each repeated press, after the override that counts as a release,
// and never a repeat's own release); the TV mode reports one press and one release, and lets the
// repeats of a key without text reach the page.
void TestEventFilter::heldKeyRule_data()
{
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pagePresses");

    const int repeats = 5;
    QStringList desktop { "up Media Play", "down Media Play" };
    for (int i = 0; i < repeats; ++i)
        desktop << "up Media Play"
                << "down Media Play";
    desktop << "up Media Play";
    QTest::newRow("desktop, media key") << true << int(Qt::Key_MediaPlay) << QString() << desktop << 0;
    QTest::newRow("TV, text key") << false << int(Qt::Key_A) << "a" << QStringList { "down A", "up A" } << 0;
    QTest::newRow("TV, arrow key") << false << int(Qt::Key_Left) << QString() << QStringList { "down Left", "up Left" }
                                   << repeats;
}

void TestEventFilter::heldKeyRule()
{
    QFETCH(bool, desktop);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(int, pagePresses);

    setDesktopMode(desktop);
    const int repeats = 5;
    sendSpontaneousKey(QEvent::ShortcutOverride, key, Qt::NoModifier, text);
    sendSpontaneousKey(QEvent::KeyPress, key, Qt::NoModifier, text);
    for (int i = 0; i < repeats; ++i) {
        sendSpontaneousKey(QEvent::KeyRelease, key, Qt::NoModifier, text, 0, true);
        sendSpontaneousKey(QEvent::ShortcutOverride, key, Qt::NoModifier, text, 0, true);
        sendSpontaneousKey(QEvent::KeyPress, key, Qt::NoModifier, text, 0, true);
    }
    sendSpontaneousKey(QEvent::KeyRelease, key, Qt::NoModifier, text);

    QCOMPARE(describe(reports(*m_spy)), expected);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), pagePresses);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyRelease), pagePresses);
}

// X numbers the back and forward buttons of a mouse 8 and 9. The left button is the counter-check:
// it must not navigate.
void TestEventFilter::desktopMouseNavigates_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("back") << 8 << QStringList { "goBack" };
    QTest::newRow("forward") << 9 << QStringList { "goForward" };
    QTest::newRow("left") << 1 << QStringList {};
}

void TestEventFilter::desktopMouseNavigates()
{
    QFETCH(int, button);
    QFETCH(QStringList, calls);

    // The main window with its own filter, and the web view it was handed. The fixture's window only
    // has an item named "web", which is no way to a web view.
    SandrelWindow window;
    window.setProperty("webDesktopMode", true);
    window.setGeometry(0, 0, 400, 300);
    auto* web = new WebView;
    web->setParentItem(window.contentItem());
    web->setSize(QSizeF(400, 300));
    // A QQuickItem accepts no mouse buttons by default, so without this no press would be counted,
    // whatever the filter did.
    web->setAcceptedMouseButtons(Qt::AllButtons);
    window.setWebView(web);
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The window starts at 0,0 and the item covers all of it, so the pointer is over the item when
    // the button goes down.
    m_x->moveTo(100, 100);
    m_x->button(unsigned(button), true);
    m_x->button(unsigned(button), false);
    // The click still reaches the page.
    QTRY_COMPARE_WITH_TIMEOUT(web->presses, 1, 5000);
    QCOMPARE(web->calls, calls);
    QCOMPARE(m_web->calls, QStringList());
}

// What the window system guarantees of a held key: presses and releases alternate, from a press to a
// release. That it is one of each is heldKeyRule's: Qt tells a repeat from a new press only once both
// halves have arrived, so on a loaded machine a repeat may come unflagged, as a release and a new press.
void compareHeldKey(const QStringList& seen, const QString& key)
{
    QVERIFY2(!seen.isEmpty() && seen.size() % 2 == 0, qPrintable(seen.join(", ")));
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen.at(i), (i % 2 == 0 ? "down " : "up ") + key);
}

void TestEventFilter::tvHeldTextKey()
{
    QVERIFY(m_x->key("a", true));
    // Must come before the wait below, which calls last() and so needs a list that is not empty.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, 5000);
    // With a first repeat after about 660 ms and then one every 40 ms, this leaves room for about
    // 13 repeats, far more than compareHeldKey() tolerates if they were reported.
    QTest::qWait(1200); // held past the window system's first repeats
    QVERIFY(m_x->key("a", false));
    QTRY_VERIFY_WITH_TIMEOUT(describe(reports(*m_spy)).last() == "up A", 5000);
    QTest::qWait(100);
    // The repeats were swallowed, presses and releases alike.
    compareHeldKey(describe(reports(*m_spy)), "A");
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyRelease), 0);
}

void TestEventFilter::tvHeldArrowKey()
{
    QVERIFY(m_x->key("Left", true));
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 1, 5000);
    // The key is physically pressed once, so three delivered presses can only be reached through
    // repeats.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->deliveredCount(QEvent::KeyPress, Qt::Key_Left) >= 3, 5000);
    QVERIFY(m_x->key("Left", false));
    QTRY_VERIFY_WITH_TIMEOUT(describe(reports(*m_spy)).last() == "up Left", 5000);
    QTest::qWait(100);
    // The repeats reach the page unreported.
    compareHeldKey(describe(reports(*m_spy)), "Left");
}

// Pins down how a second key behaves while a text key is held. The press of b gives no report but
// its release does; c is then reported in full although a is still down, and a's own release is
// still reported. Six key events thus give five reports.
void TestEventFilter::tvKeyWhileTextKeyHeld()
{
    QVERIFY(m_x->key("a", true));
    QVERIFY(m_x->key("b", true));
    QVERIFY(m_x->key("b", false));
    QVERIFY(m_x->key("c", true));
    QVERIFY(m_x->key("c", false));
    QVERIFY(m_x->key("a", false));
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 5, 5000);
    QTest::qWait(100);
    QCOMPARE(describe(reports(*m_spy)), (QStringList { "down A", "up B", "down C", "up C", "up A" }));
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
}

// After the focus is lost, the next key must be reported as if nothing were held. Without the
// focus event the press of C would be at risk of being dropped, like that of B in
// tvKeyWhileTextKeyHeld().
void TestEventFilter::tvFocusLossEndsTheHeldText()
{
    sendSpontaneousKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // The release goes to another window.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(m_window.get(), &focusOut);
    sendSpontaneousKey(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    QCOMPARE(describe(reports(*m_spy)), (QStringList { "down A", "down C" }));
    // Sent after the comparison just to end the hold of C, so that the next test does not start
    // with a text key held.
    sendSpontaneousKey(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, "c");
}

// sendEvent() marks an event as not spontaneous, which is how input made by the program differs
// from typing. Such a key goes to the page unreported, but it still hides the cursor.
void TestEventFilter::tvPostedKeyIsNotReported()
{
    SystemComponent::Get().setCursorVisibility(true);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &release);
    QCOMPARE(m_spy->count(), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress, Qt::Key_Left), 1);
    QCOMPARE(m_window->deliveredCount(QEvent::KeyRelease, Qt::Key_Left), 1);
    QVERIFY(!SystemComponent::Get().cursorVisible());
}

void TestEventFilter::tvCursorFollowsMouseAndKeys()
{
    SystemComponent::Get().setCursorVisibility(false);
    m_x->moveTo(150, 120);
    // Two different points guarantee at least one real movement, wherever the previous test left
    // the pointer.
    m_x->moveTo(160, 130);
    QTRY_VERIFY_WITH_TIMEOUT(SystemComponent::Get().cursorVisible(), 5000);
    QVERIFY(m_window->deliveredCount(QEvent::MouseMove) >= 1);

    QVERIFY(m_x->click("Left"));
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, 5000);
    // The same key that is reported also hides the cursor that the movement had brought back.
    QVERIFY(!SystemComponent::Get().cursorVisible());
}

void TestEventFilter::tvMousePolicy()
{
    m_x->moveTo(100, 100);
    m_x->button(3, true); // right
    m_x->button(3, false);
    m_x->button(1, true); // left
    m_x->button(1, false);
    // Both releases pass, so their count also tells when all four button events have been handled.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->deliveredCount(QEvent::MouseButtonRelease), 2, 5000);
    // Only the right button's press is kept from the page.
    QCOMPARE(m_window->deliveredCount(QEvent::MouseButtonPress), 1);
    QVERIFY(m_web->calls.isEmpty());

    // X reports the wheel as buttons 4 and 5, which Qt turns into wheel events. The left click
    // afterwards marks the end: once its release is in, the third in total, a wheel event that was
    // let through would have arrived too.
    m_x->button(4, true); // wheel up
    m_x->button(4, false);
    m_x->button(1, true);
    m_x->button(1, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->deliveredCount(QEvent::MouseButtonRelease), 3, 5000);
    QCOMPARE(m_window->deliveredCount(QEvent::Wheel), 0);
}

// The setting stays on when this test ends; init() turns it off for the next one.
void TestEventFilter::tvDisableMouse()
{
    SettingsComponent::Get().setValue("main", "disablemouse", true);
    SystemComponent::Get().setCursorVisibility(false);
    m_x->moveTo(50, 50);
    m_x->moveTo(60, 70);
    m_x->button(1, true);
    m_x->button(1, false);
    m_x->button(5, true); // wheel down
    m_x->button(5, false);
    // A key afterwards marks the end of what the window system sent.
    QVERIFY(m_x->click("Left"));
    // The reports of the key's press and release show that the keyboard still works with the mouse
    // disabled. They also make the zero counts below meaningful, since the mouse events were sent
    // earlier.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, 5000);
    QCOMPARE(m_window->deliveredCount(QEvent::MouseMove), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::MouseButtonPress), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::MouseButtonRelease), 0);
    QCOMPARE(m_window->deliveredCount(QEvent::Wheel), 0);
    QVERIFY(!SystemComponent::Get().cursorVisible());
}

void TestEventFilter::filterWithoutWindowAppliesTv()
{
    // Puts the window's own filter in desktop mode, so that a report of Space can come only from
    // the second filter.
    setDesktopMode(true);
    QObject notAWindow;
    // A plain QObject has no "webDesktopMode" property, and the filter then has to behave as in TV
    // mode.
    EventFilter filter(&notAWindow);
    // Qt asks the filter installed last first, so this one gets Space before the window's own
    // filter.
    m_window->installEventFilter(&filter);
    QVERIFY(m_x->click("space"));
    // The window's own filter (desktop) lets Space through, the other one (TV) reports and keeps it.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 2, 5000);
    QCOMPARE(describe(reports(*m_spy)), (QStringList { "down Space", "up Space" }));
    QCOMPARE(m_window->deliveredCount(QEvent::KeyPress), 0);
    m_window->removeEventFilter(&filter);
}

// Calls initMain() before it constructs the application. The moc include has to follow because
// classes with Q_OBJECT are defined in this source file itself.
QTEST_MAIN(TestEventFilter)
#include "tst_eventfilter.moc"
