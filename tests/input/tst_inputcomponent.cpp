/*
 * Feeds key events from fake backends into the input component and checks what comes out: actions
 * sent to the page through hostInput, or commands run natively on a recording receiver. An event
 * is matched against a map written to disk during set-up and ends as an immediate action, a
 * long/short press settled by a key-up, or an auto-repeat. The handshake state decides between
 * page and native handling. The components are singletons shared by the whole run, so init()
 * renews receiver, registrations, repeat setting and handshake before each test, and cleanup()
 * clears held keys.
 */
#include "input/inputcomponent.h"

#include "input/inputkeyboard.h"
#include "input/inputmapping.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "system/systemcomponent.h"
#include "privatedisplay.h"
#include "messagerecorder.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {
// Written by initMain() before a test can run and checked in initTestCase(), because QVERIFY needs
// a running test function to report to.
bool g_ownDisplay = false;

// An input backend without a device: tests push key events through send(), and the constructor's
// flag decides whether initInput() reports success when the component takes the backend in.
class TestBackend : public InputBase {
    Q_OBJECT
public:
    explicit TestBackend(const char* name, bool starts = true, QObject* parent = nullptr)
        : InputBase(parent)
        , m_name(name)
        , m_starts(starts)
    {
    }
    bool initInput() override { return m_starts; }
    const char* inputName() override { return m_name; }

    // Emits in the caller's thread, and the tests compare results on the very next line, so the
    // component must handle the signal synchronously. The default source matches the idmatcher of
    // g_testMap; a source such as "Elsewhere" does not, so its keycodes find no rule there.
    void send(const QString& keycode, InputBase::InputkeyState state, const QString& source = "TestRemote")
    {
        emit receivedInput(source, keycode, state);
    }

private:
    // Holds the pointer, not a copy, so the name must outlive the backend; the tests pass string
    // literals.
    const char* m_name;
    bool m_starts;
};

// The target of the host commands. Its methods append their name, and the argument if they take
// one, to calls, so one list shows which signature was picked, with what argument and in what
// order.
class Receiver : public QObject {
    Q_OBJECT
public:
    QStringList calls;

    // Not a slot, but callable by name through the meta-object, which is how the component reaches
    // its receivers.
    Q_INVOKABLE void invokable() { calls << "invokable"; }

public slots:
    void record(const QString& argument) { calls << "record:" + argument; }
    void noArguments() { calls << "noArguments"; }
    // Shares its name with the one-argument form below; the differing texts tell the two apart in
    // calls.
    void overloaded() { calls << "overloaded()"; }
    void overloaded(const QString& argument) { calls << "overloaded:" + argument; }
    void twoArguments(const QString&, const QString&) { calls << "twoArguments"; }

signals:
    // A signal is a meta-method too, so a host command can name it and running the command emits
    // it.
    void message(const QString& text);
};

// A map of the test backend's own source, so each rule has a key of its own.
const char* g_testMap = R"({
    "name": "Test Remote",
    "idmatcher": "^TestRemote$",
    "mapping": {
        "STR": "str",
        "STR2": "str2",
        "EMPTY": "",
        "TWO": ["a", "b"],
        "LS": {"short": "s", "long": "l"},
        "LS2": {"short": "s2", "long": "l2"},
        "LS\\d": "plain2",
        "LONLY": {"long": "exit"},
        "SONLY": {"short": "only"},
        "MIX": "left",
        "M.X": "host:record",
        "NUM": 5,
        "NULL": null,
        "CYCLE": "host:cycle_setting main.alwaysOnTop",
        "ASPECT": "host:cycle_setting video.aspect",
        "SETZOOM": "host:set_setting video.aspect \u0022zoom\u0022",
        "SETSWITCH": "host:set_setting video.refreshrate.auto_switch true",
        "SETBARE": "host:set_setting video.aspect zoom"
    }
})";

// Each recorded emission of hostInput with the time it came, in ms since the recorder's start.
struct HostInputRecorder {
    // The clock starts before the connection is made, so the lambda never reads a timer that is
    // not running. The times are relative to the recorder's construction, which repeatTiming()
    // uses to check that the first emission comes at once.
    explicit HostInputRecorder(InputComponent& input)
    {
        clock.start();
        QObject::connect(&input, &InputComponent::hostInput, &context,
            [this](const QStringList& actions) { emissions.append(qMakePair(clock.elapsed(), actions)); });
    }
    // Ties the connection to the recorder's lifetime: the lambda captures this, and destroying the
    // context object disconnects it, so the singleton cannot call into a recorder that has left
    // its scope.
    QObject context;
    QElapsedTimer clock;
    QList<QPair<qint64, QStringList>> emissions;
};
}

// Qt Test runs the private slots in the order of declaration, with init() before and cleanup()
// after each test function and each data row. Slots ending in _data supply the rows for the test
// they are named after.
class TestInputComponent : public QObject {
    Q_OBJECT
public:
    // The window focus tests need windows no other test can take the focus from.
    static void initMain() { g_ownDisplay = PrivateDisplay::start(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyboardComesFirst();
    void failingBackendIsLeftOut();

    void routingBeforeHello();
    void routingAfterHello();
    void executeActions();
    void entriesThatAreNotActions();

    void pressType_data();
    void pressType();
    void shortAndLongPress_data();
    void shortAndLongPress();
    void secondLongShortIsDropped();
    void singlePressStaysPendingUntilAnyKeyUp();
    void keyUpWithNothingPending();

    void repeatTiming();
    void repeatGoesToThePageBeforeHello();
    void whatStopsTheRepeat_data();
    void whatStopsTheRepeat();
    void listsAndShortEntriesDoNotRepeat();
    void repeatCanBeTurnedOff();
    void singlePressLeavesTheHeldKeyRepeating();
    void windowDeactivationEndsHeldKeys();

    void hostCommandLookup_data();
    void hostCommandLookup();
    void hostCommandWarnings();
    void secondRegistrationReplacesTheFirst();
    void destroyedReceiverIsSkipped();
    void logLines();
    void settingsCommandsReachTheStore_data();
    void settingsCommandsReachTheStore();

private:
    InputComponent& input() { return InputComponent::Get(); }
    // A non-empty version marks the page as connected; an empty one takes the handshake back, so a
    // test can switch in both directions.
    void setHello(bool done) { SystemComponent::Get().hello(done ? "10.0" : ""); }

    // Both backends are children of the input component, which deletes them; they stay connected
    // for the whole run.
    TestBackend* m_backend = nullptr;
    TestBackend* m_otherBackend = nullptr;
    // Replaced in init(), so calls starts empty in every test and data row.
    std::unique_ptr<Receiver> m_receiver;
};

// The order matters: the map is on disk before the input component starts, the settings are up
// before the input component, and the test backends join last, behind those the component starts
// itself.
void TestInputComponent::initTestCase()
{
    QVERIFY2(g_ownDisplay, "Xvfb is needed for a display of this test's own");
    const QString maps = TestEnvironment::dataDir() + "/inputmaps";
    QDir().mkpath(maps);
    QFile file(maps + "/test.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(g_testMap);
    // Closing flushes the buffered write; otherwise the map could still be empty or cut short when
    // it is read.
    file.close();

    MessageRecorder::install();
    QVERIFY(SettingsComponent::Get().componentInitialize());
    QVERIFY(input().componentInitialize());
    // The settings store's host commands, as post-initialisation registers them.
    SettingsComponent::Get().componentPostInitialize();

    m_backend = new TestBackend("test", true, &input());
    m_otherBackend = new TestBackend("other", true, &input());
    // Besides keeping the text out of the output, ignoreMessage fails the test if the message does
    // not come, so it works as an assertion here and below. One call covers one occurrence.
    QTest::ignoreMessage(QtInfoMsg, "Successfully inited input: test");
    input().addInput(m_backend);
    input().addInput(m_otherBackend);
}

void TestInputComponent::init()
{
    // The former receiver is destroyed here while its commands are still registered; the loop
    // below points these five names at the new one before a key event can arrive.
    m_receiver = std::make_unique<Receiver>();
    // Command name and method name are the same, so "host:record x" calls record("x"). Registering
    // a known name replaces the entry, which is why this can run before every test.
    for (const char* method : { "record", "noArguments", "overloaded", "invokable", "message" })
        input().registerHostCommand(method, m_receiver.get(), method);
    SettingsComponent::Get().setValue("main", "enableInputRepeat", true);
    setHello(true);
}

// A key-up from any source settles a pending long/short press and stops a repeat, whatever its
// keycode, so an unmapped one is enough. Without it a repeat timer would go on firing into the
// next test's spies.
void TestInputComponent::cleanup()
{
    // Leave nothing held or pending for the next test.
    m_backend->send("none", InputBase::KeyUp);
}

void TestInputComponent::keyboardComesFirst()
{
    // Three is the keyboard plus the two backends added in initTestCase(); further backends may
    // come with the platform, so the count is a lower bound.
    QVERIFY(input().backends().size() >= 3);
    QCOMPARE(input().backends().first(), static_cast<InputBase*>(&InputKeyboard::Get()));
    QVERIFY(input().backends().contains(m_backend));
}

void TestInputComponent::failingBackendIsLeftOut()
{
    // Lives on the stack without a parent, so the component must not keep a pointer to it after
    // the refused addInput(): it is gone when this function returns.
    TestBackend failing("failing", false);
    QTest::ignoreMessage(QtWarningMsg, "Failed to init input: failing");
    input().addInput(&failing);
    QVERIFY(!input().backends().contains(&failing));

    QSignalSpy received(&input(), &InputComponent::receivedInput);
    // "STR" has a rule and the source matches the map, so silence here shows that the refused
    // backend was not connected, not that the key was unknown.
    failing.send("STR", InputBase::KeyDown);
    QCOMPARE(received.count(), 0);
}

void TestInputComponent::routingBeforeHello()
{
    // Undoes the handshake made by init().
    setHello(false);
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    QSignalSpy received(&input(), &InputComponent::receivedInput);

    // "host:record" runs natively, "left" is dropped.
    QTest::ignoreMessage(QtDebugMsg, "Web Client has not connected, handling input in host instead.");
    // The keycode fits two rules, "MIX" itself and the pattern "M.X", so it yields "left" as well
    // as "host:record".
    m_backend->send("MIX", InputBase::KeyDown);
    QCOMPARE(m_receiver->calls, QStringList { "record:" });
    QCOMPARE(received.count(), 1);
    m_backend->send("MIX", InputBase::KeyUp);
    QCOMPARE(hostInput.count(), 0);
    // receivedInput reports raw events, key-down and key-up alike, whether or not an action
    // follows; that makes two.
    QCOMPARE(received.count(), 2);

    // The keyboard map's Alt+Return, through the keyboard backend.
    input().registerHostCommand("fullscreen", m_receiver.get(), "noArguments");
    // The signal is emitted on the keyboard backend's behalf, so no window or focus is needed. The
    // key-down runs the command and the key-up adds nothing, hence a single "noArguments" below.
    emit InputKeyboard::Get().receivedInput("Keyboard", "Alt+Return", InputBase::KeyDown);
    emit InputKeyboard::Get().receivedInput("Keyboard", "Alt+Return", InputBase::KeyUp);
    QCOMPARE(m_receiver->calls, (QStringList { "record:", "noArguments" }));
    QCOMPARE(hostInput.count(), 0);
}

void TestInputComponent::routingAfterHello()
{
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    QTest::ignoreMessage(QtDebugMsg, "Emit input action: (\"host:record\", \"left\")");
    m_backend->send("MIX", InputBase::KeyDown);
    m_backend->send("MIX", InputBase::KeyUp);
    // Two matching rules give one emission carrying a list of two actions, not two emissions.
    QCOMPARE(hostInput.count(), 1);
    // "M.X" stands after "MIX" in the map's text, yet its action comes first. That agrees with
    // sorted keys, where '.' comes before 'I', so moving lines in the map does not change this
    // result.
    QCOMPARE(hostInput.at(0).at(0).toStringList(), (QStringList { "host:record", "left" }));
    QVERIFY(m_receiver->calls.isEmpty());

    // The handshake is read afresh for every decision.
    setHello(false);
    m_backend->send("MIX", InputBase::KeyDown);
    // The count stays at the one emission from before; the same key now runs "host:record"
    // natively and drops "left".
    QCOMPARE(hostInput.count(), 1);
    QCOMPARE(m_receiver->calls, QStringList { "record:" });
}

void TestInputComponent::executeActions()
{
    // Called with the handshake done, yet the commands run natively: this is the way for a list of
    // actions to be executed here whatever the routing says. "left" is no host action and is
    // passed over, and the rest run in list order.
    input().executeActions({ "left", "host:record x", "host:noArguments", "host:record" });
    QCOMPARE(m_receiver->calls, (QStringList { "record:x", "noArguments", "record:" }));
}

void TestInputComponent::entriesThatAreNotActions()
{
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    QSignalSpy received(&input(), &InputComponent::receivedInput);
    for (const char* key : { "NUM", "NULL", "UNMAPPED" }) {
        m_backend->send(key, InputBase::KeyDown);
        m_backend->send(key, InputBase::KeyUp);
    }
    // Three keys with a key-down and a key-up each make six raw events. A number, a null and an
    // unmapped key all produce no action.
    QCOMPARE(received.count(), 6);
    QCOMPARE(hostInput.count(), 0);
}

void TestInputComponent::pressType_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<QString>("type");
    QTest::newRow("0 ms") << qint64(0) << "short";
    // The limit itself still counts as short: 500 gives "short" and 501 gives "long".
    QTest::newRow("500 ms") << qint64(500) << "short";
    QTest::newRow("501 ms") << qint64(501) << "long";
    QTest::newRow("5 s") << qint64(5000) << "long";
}

void TestInputComponent::pressType()
{
    QFETCH(qint64, held);
    QFETCH(QString, type);
    QCOMPARE(InputComponent::pressType(held), type);
}

void TestInputComponent::shortAndLongPress_data()
{
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("hello");
    QTest::addColumn<QString>("action");

    QTest::newRow("short") << "LS" << 0 << true << "s";
    QTest::newRow("long") << "LS" << 700 << true << "l";
    QTest::newRow("short before hello") << "LS" << 0 << false << "s";
    QTest::newRow("long before hello") << "LS" << 700 << false << "l";
    // The entry has no "short" part, so a quick release sends one emission holding an empty string
    // rather than no emission at all.
    QTest::newRow("long only, released quickly") << "LONLY" << 0 << true << "";
    QTest::newRow("long only, held") << "LONLY" << 700 << true << "exit";
}

void TestInputComponent::shortAndLongPress()
{
    QFETCH(QString, keycode);
    QFETCH(int, holdMs);
    QFETCH(bool, hello);
    QFETCH(QString, action);

    setHello(hello);
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    m_backend->send(keycode, InputBase::KeyDown);
    // The key-down must stay silent, since at this point the component cannot know whether "s" or
    // "l" will apply.
    QCOMPARE(hostInput.count(), 0);
    if (holdMs)
        QTest::qWait(holdMs); // the length of the hold is what is tested
    m_backend->send(keycode, InputBase::KeyUp);
    QCOMPARE(hostInput.count(), 1);
    QCOMPARE(hostInput.at(0).at(0).toStringList(), QStringList { action });
    // A long/short result is never run natively, not even before the handshake.
    QVERIFY(m_receiver->calls.isEmpty());
}

// One long/short press can be pending at a time, and the first one wins. "LS2" fits its own entry
// and the pattern LS\d, which is how it can lose the one and still send "plain2".
void TestInputComponent::secondLongShortIsDropped()
{
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    m_backend->send("LS", InputBase::KeyDown);
    // LS2's own long/short entry is dropped; its plain action still goes out.
    m_backend->send("LS2", InputBase::KeyDown);
    QCOMPARE(hostInput.count(), 1);
    QCOMPARE(hostInput.at(0).at(0).toStringList(), QStringList { "plain2" });
    // This key-up settles the pending press although the keycodes differ: the result is "s" from
    // "LS", not "s2". The later key-up of "LS" then finds nothing left to settle, so the count
    // stays at two.
    m_backend->send("LS2", InputBase::KeyUp);
    QCOMPARE(hostInput.count(), 2);
    QCOMPARE(hostInput.at(1).at(0).toStringList(), QStringList { "s" });
    m_backend->send("LS", InputBase::KeyUp);
    QCOMPARE(hostInput.count(), 2);
}

void TestInputComponent::singlePressStaysPendingUntilAnyKeyUp()
{
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    // KeyPressed stands for a press without a release of its own, so a long/short entry started by
    // it waits for a key-up from elsewhere.
    m_backend->send("LS", InputBase::KeyPressed);
    m_backend->send("STR2", InputBase::KeyPressed);
    QCOMPARE(hostInput.count(), 1);
    // The rule "STR" does not fire for "STR2", so a pattern has to cover the whole keycode. The
    // second KeyPressed also leaves the "LS" press pending.
    QCOMPARE(hostInput.at(0).at(0).toStringList(), QStringList { "str2" });
    // Another backend, a source the map does not match and an unmapped keycode: the release still
    // settles "LS", and as short, because hardly any time has passed.
    m_otherBackend->send("anything", InputBase::KeyUp, "Elsewhere");
    QCOMPARE(hostInput.count(), 2);
    QCOMPARE(hostInput.at(1).at(0).toStringList(), QStringList { "s" });
}

void TestInputComponent::keyUpWithNothingPending()
{
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    QSignalSpy received(&input(), &InputComponent::receivedInput);
    // Even a mapped keycode gives no action on release alone; the key-up is reported raw and ends
    // there.
    m_backend->send("LS", InputBase::KeyUp);
    QCOMPARE(received.count(), 1);
    QCOMPARE(hostInput.count(), 0);
}

void TestInputComponent::repeatTiming()
{
    // The first emission is the key-down itself, the second ends the initial delay and the rest
    // come at the repeat interval. With emissions at 1, 653 and 714 ms, the initial gap is 652 and
    // the next is 61, both within the bounds checked below.
    HostInputRecorder recorder(input());
    m_backend->send("STR", InputBase::KeyDown);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.emissions.size() >= 6, 5000);
    m_backend->send("STR", InputBase::KeyUp);
    // Taken after the key-up without returning to the event loop, so no repeat can slip in between
    // the stop and the count.
    const int count = recorder.emissions.size();

    for (const auto& emission : recorder.emissions)
        QCOMPARE(emission.second, QStringList { "str" });
    QVERIFY2(recorder.emissions.at(0).first < 50, "the key-down's own actions go out at once");
    const qint64 first = recorder.emissions.at(1).first - recorder.emissions.at(0).first;
    QVERIFY2(first >= 645 && first < 900, qPrintable(QString::number(first)));
    // Starts at 2 because the gap from 0 to 1 is the longer initial delay. Index 5 exists since
    // the wait above asked for six emissions.
    for (int i = 2; i < 6; ++i) {
        const qint64 gap = recorder.emissions.at(i).first - recorder.emissions.at(i - 1).first;
        QVERIFY2(gap >= 55 && gap < 250, qPrintable(QString::number(gap)));
    }

    // Longer than the largest gap accepted above, so a timer still running would show up.
    QTest::qWait(300); // nothing may follow the key-up
    QCOMPARE(recorder.emissions.size(), count);
}

void TestInputComponent::repeatGoesToThePageBeforeHello()
{
    setHello(false);
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    // The keycode is the literal text "M.X": the pattern matches it because '.' also matches a
    // dot, while the rule "MIX" does not. That leaves a single action, which can repeat, unlike
    // the list that "MIX" gives.
    m_backend->send("M.X", InputBase::KeyDown);
    QCOMPARE(m_receiver->calls, QStringList { "record:" });
    QCOMPARE(hostInput.count(), 0);
    // The native run at key-down emits nothing, so the first hostInput comes from the repeat
    // timer. It is sent to the page although the handshake is not done.
    QVERIFY(hostInput.wait(2000));
    QCOMPARE(hostInput.at(0).at(0).toStringList(), QStringList { "host:record" });
    // Repeated "host:" actions are the page's to hand back; they do not run natively.
    QCOMPARE(m_receiver->calls, QStringList { "record:" });
}

void TestInputComponent::whatStopsTheRepeat_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("key-up") << "keyup";
    QTest::newRow("key-up of another backend") << "otherkeyup";
    QTest::newRow("cancelAutoRepeat") << "cancel";
}

void TestInputComponent::whatStopsTheRepeat()
{
    QFETCH(QString, how);

    HostInputRecorder recorder(input());
    m_backend->send("EMPTY", InputBase::KeyDown);
    // The empty action repeats like any other.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.emissions.size() >= 3, 5000);
    // Three emissions mean the key-down and two repeats, so the timer is past its initial delay
    // when it is stopped.
    QCOMPARE(recorder.emissions.last().second, QStringList { "" });

    if (how == "keyup")
        m_backend->send("EMPTY", InputBase::KeyUp);
    else if (how == "otherkeyup")
        m_otherBackend->send("X", InputBase::KeyUp, "Elsewhere");
    else
        input().cancelAutoRepeat();

    // Counted after the stop. In the "cancel" row the key is still down, so the silence that
    // follows is due to cancelAutoRepeat() alone.
    const int count = recorder.emissions.size();
    QTest::qWait(300);
    QCOMPARE(recorder.emissions.size(), count);
}

void TestInputComponent::listsAndShortEntriesDoNotRepeat()
{
    HostInputRecorder recorder(input());
    m_backend->send("TWO", InputBase::KeyDown);
    m_backend->send("SONLY", InputBase::KeyDown);
    // Both come out at key-down. An entry with "short" but no "long" has nothing to wait for, so
    // "SONLY" does not become a pending press as "LS" does.
    QCOMPARE(recorder.emissions.size(), 2);
    QCOMPARE(recorder.emissions.at(0).second, (QStringList { "a", "b" }));
    QCOMPARE(recorder.emissions.at(1).second, QStringList { "only" });
    QTest::qWait(900); // past the first repeat
    QCOMPARE(recorder.emissions.size(), 2);
}

void TestInputComponent::repeatCanBeTurnedOff()
{
    // Only the repeat is switched off; the key-down still sends its action once. init() turns the
    // setting on again for the next test.
    SettingsComponent::Get().setValue("main", "enableInputRepeat", false);
    HostInputRecorder recorder(input());
    m_backend->send("STR", InputBase::KeyDown);
    QTest::qWait(900); // past the first repeat
    QCOMPARE(recorder.emissions.size(), 1);
    m_backend->send("STR", InputBase::KeyUp);
    QCOMPARE(recorder.emissions.size(), 1);
}

void TestInputComponent::singlePressLeavesTheHeldKeyRepeating()
{
    HostInputRecorder recorder(input());
    m_backend->send("STR", InputBase::KeyDown);
    // A KeyPressed sends its own action but neither stops nor takes over the repeat of the key
    // that is held, so the sequence is "str", "str2", "str", "str".
    m_otherBackend->send("STR2", InputBase::KeyPressed);
    QCOMPARE(recorder.emissions.size(), 2);
    QCOMPARE(recorder.emissions.at(1).second, QStringList { "str2" });

    QTRY_VERIFY_WITH_TIMEOUT(recorder.emissions.size() >= 4, 5000);
    QCOMPARE(recorder.emissions.at(2).second, QStringList { "str" });
    QCOMPARE(recorder.emissions.at(3).second, QStringList { "str" });
}

void TestInputComponent::windowDeactivationEndsHeldKeys()
{
    // The windows lie side by side so that focus can move from one to the other. The first has to
    // be active before keys go down, or there would be no deactivation to observe.
    QWindow first, second;
    first.setGeometry(0, 0, 200, 200);
    second.setGeometry(300, 0, 200, 200);
    first.show();
    second.show();
    first.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&first));

    HostInputRecorder recorder(input());
    // A pending long/short press and a repeating key are separate states, and both are set up
    // here. "LS" stays silent and "STR" sends at once, which makes the single emission.
    m_backend->send("LS", InputBase::KeyDown);
    m_backend->send("STR", InputBase::KeyDown);
    QCOMPARE(recorder.emissions.size(), 1);

    // The held keys' releases go to the other window.
    second.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&second));
    QTest::qWait(900); // past the first repeat
    QCOMPARE(recorder.emissions.size(), 1);

    // The long/short press was dropped: a later key-up settles nothing.
    m_backend->send("LS", InputBase::KeyUp);
    // The press has lasted more than 900 ms by now, so it would have come out as "l" had it merely
    // been left pending.
    QCOMPARE(recorder.emissions.size(), 1);
}

void TestInputComponent::hostCommandLookup_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("argument") << "host:record main.alwaysOnTop" << QStringList { "record:main.alwaysOnTop" }
                              << QStringList {};
    QTest::newRow("no argument") << "host:record" << QStringList { "record:" } << QStringList {};
    QTest::newRow("blank, empty argument") << "host:record " << QStringList { "record:" } << QStringList {};
    // The first blank separates command and argument and is removed; what follows is passed on
    // untouched, so the second blank becomes part of " a".
    QTest::newRow("two blanks keep one") << "host:record  a" << QStringList { "record: a" } << QStringList {};
    QTest::newRow("argument with blanks") << "host:record a b" << QStringList { "record:a b" } << QStringList {};
    // The argument does not stop the call: the receiver's method takes none, so "x" is left out.
    QTest::newRow("method without arguments drops it")
        << "host:noArguments x" << QStringList { "noArguments" } << QStringList {};
    QTest::newRow("overload with argument wins")
        << "host:overloaded x" << QStringList { "overloaded:x" } << QStringList {};
    QTest::newRow("invokable method") << "host:invokable" << QStringList { "invokable" } << QStringList {};
    // The prefix is compared with case, so this text is no host action at all and gives no
    // warning. In the row below the prefix fits but the name does not, and that is warned about.
    QTest::newRow("upper-case prefix is silent") << "HOST:record" << QStringList {} << QStringList {};
    QTest::newRow("command names are case-sensitive")
        << "host:Record" << QStringList {} << QStringList { "No such host command: \"Record\"" };
    QTest::newRow("not a host action") << "record" << QStringList {} << QStringList {};
}

void TestInputComponent::hostCommandLookup()
{
    QFETCH(QString, action);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, warnings);
    for (const QString& warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // The test library lets unexpected warnings pass: they are recorded and compared instead.
    const int mark = MessageRecorder::mark();
    // handleAction() does not look at the handshake: init() has set it, and the commands run
    // natively all the same.
    input().handleAction(action);
    QCOMPARE(m_receiver->calls, calls);
    QCOMPARE(MessageRecorder::warningsSince(mark), warnings);
}

void TestInputComponent::hostCommandWarnings()
{
    // A signal is invoked by emitting it.
    QSignalSpy message(m_receiver.get(), &Receiver::message);
    input().handleAction("host:message hello there");
    QCOMPARE(message.count(), 1);
    QCOMPARE(message.at(0).at(0).toString(), QString("hello there"));

    QTest::ignoreMessage(QtWarningMsg, "No such host command: \"quit\"");
    input().handleAction("host:quit");
    QTest::ignoreMessage(QtWarningMsg, "No such host command: \"\"");
    input().handleAction("host:");
    QTest::ignoreMessage(QtWarningMsg, "No such host command: \"\"");
    // The blank right after the colon ends the command name before it has begun, so the name is
    // empty and "x" is the argument.
    input().handleAction("host: x");

    QTest::ignoreMessage(QtCriticalMsg, "Slot for host command missing, or has incorrect signature!");
    // Registration reports the unknown method but still stores the command. Running it therefore
    // ends in the failed invocation expected below, not in "No such host command".
    input().registerHostCommand("missing", m_receiver.get(), "nothing");
    QTest::ignoreMessage(QtCriticalMsg, "Invoking slot \"nothing\" failed!");
    input().handleAction("host:missing");

    // Two parameters fit neither signature.
    QTest::ignoreMessage(QtCriticalMsg, "Slot for host command missing, or has incorrect signature!");
    input().registerHostCommand("two", m_receiver.get(), "twoArguments");
    QTest::ignoreMessage(QtCriticalMsg, "Invoking slot \"twoArguments\" failed!");
    input().handleAction("host:two a");
    QVERIFY(m_receiver->calls.isEmpty());
}

void TestInputComponent::secondRegistrationReplacesTheFirst()
{
    Receiver later;
    // The entry holds one receiver and one method, and both are replaced: the call goes to the new
    // object, and "x" is dropped because noArguments() takes none. The name is registered anew by
    // the next init(), after this object has gone.
    input().registerHostCommand("record", &later, "noArguments");
    input().handleAction("host:record x");
    QVERIFY(m_receiver->calls.isEmpty());
    QCOMPARE(later.calls, QStringList { "noArguments" });
}

void TestInputComponent::destroyedReceiverIsSkipped()
{
    auto gone = std::make_unique<Receiver>();
    input().registerHostCommand("gone", gone.get(), "record");
    // Destroying the receiver does not remove the command. The name is still found, and the dead
    // receiver is noticed when the command runs, which gives a warning instead of a call.
    gone.reset();
    QTest::ignoreMessage(QtWarningMsg, "Receiver of host command is gone: \"gone\"");
    input().handleAction("host:gone x");
}

void TestInputComponent::logLines()
{
    // The texts the log shows, part by part as the debug stream joins them.
    QTest::ignoreMessage(QtDebugMsg, "Adding host command: \"logged\" mapped to Receiver :: \"record\"");
    QTest::ignoreMessage(QtDebugMsg, "Host command maps to method with an argument.");
    input().registerHostCommand("logged", m_receiver.get(), "record");
    QTest::ignoreMessage(QtDebugMsg, "Adding host command: \"plain\" mapped to Receiver :: \"noArguments\"");
    QTest::ignoreMessage(QtDebugMsg, "Host command maps to method without arguments.");
    input().registerHostCommand("plain", m_receiver.get(), "noArguments");

    // The argument is logged with its leading blank, since only the first of the two blanks was
    // removed.
    QTest::ignoreMessage(QtDebugMsg, "Got host command: \"logged\" arguments: \" a\"");
    QTest::ignoreMessage(QtDebugMsg, "Invoking slot \"record\"");
    input().handleAction("host:logged  a");
    QCOMPARE(m_receiver->calls, QStringList { "record: a" });

    QTest::ignoreMessage(QtDebugMsg, "Input received: source: \"TestRemote\" keycode: \"LS\" : KeyDown");
    m_backend->send("LS", InputBase::KeyDown);
    QTest::ignoreMessage(QtDebugMsg, "Input received: source: \"TestRemote\" keycode: \"LS\" : KeyUp");
    // A settled long/short press is logged as a single string with its type, an ordinary action as
    // a list in parentheses; the two take different paths.
    QTest::ignoreMessage(QtDebugMsg, "Emit input action (short): \"s\"");
    m_backend->send("LS", InputBase::KeyUp);

    // Created after the "LS" press is over. The key-down of "STR" emits synchronously before
    // wait() starts, so what wait() sees is the first repeat.
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    QTest::ignoreMessage(QtDebugMsg, "Emit input action: (\"str\")");
    m_backend->send("STR", InputBase::KeyDown);
    QTest::ignoreMessage(QtDebugMsg, "Emit input action (autorepeat): (\"str\")");
    QVERIFY(hostInput.wait(2000));
}

void TestInputComponent::settingsCommandsReachTheStore_data()
{
    QTest::addColumn<QString>("keycode");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("after");
    QTest::addColumn<QString>("message"); // the text of settingsMessage, empty for none
    QTest::addColumn<QString>("critical");

    QTest::newRow("cycle a boolean on") << "CYCLE"
                                        << "main"
                                        << "alwaysOnTop" << QVariant(false) << QVariant(true) << "Enabled"
                                        << "";
    QTest::newRow("cycle a boolean off") << "CYCLE"
                                         << "main"
                                         << "alwaysOnTop" << QVariant(true) << QVariant(false) << "Disabled"
                                         << "";
    // Cycling reports a display text, "Zoom", while the stored value is "zoom"; the set command in
    // the next row reports the value as it was written.
    QTest::newRow("cycle the choices") << "ASPECT"
                                       << "video"
                                       << "aspect" << QVariant("normal") << QVariant("zoom") << "Zoom"
                                       << "";
    // The escapes in the map turn into double quotes, so the command receives "zoom" in quotes.
    // "SETBARE" passes the same word without them and is refused.
    QTest::newRow("set a text") << "SETZOOM"
                                << "video"
                                << "aspect" << QVariant("normal") << QVariant("zoom") << "zoom"
                                << "";
    // The section ends at the first dot: "video" is the section and "refreshrate.auto_switch" the
    // key. The unquoted true arrives as a boolean, not as text.
    QTest::newRow("set a key with a dot") << "SETSWITCH"
                                          << "video"
                                          << "refreshrate.auto_switch" << QVariant(false) << QVariant(true) << "true"
                                          << "";
    QTest::newRow("bare word is refused")
        << "SETBARE"
        << "video"
        << "aspect" << QVariant("normal") << QVariant("normal") << ""
        << "Invalid settings value: \"zoom\" (if it's a string, make sure to quote it)";
}

// A key of a map reaches the settings store's host commands through the input component, before the
// page has said hello: the value is written, saved and reported.
void TestInputComponent::settingsCommandsReachTheStore()
{
    QFETCH(QString, keycode);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    QFETCH(QString, message);
    QFETCH(QString, critical);

    SettingsComponent& settings = SettingsComponent::Get();
    // Set before the spies exist, so the change made here is not counted among their signals.
    settings.setValue(section, key, before);
    // Without the handshake the "host:" action runs natively; otherwise it would go to the page
    // and the store would stay as it was.
    setHello(false);
    QSignalSpy messages(&SystemComponent::Get(), &SystemComponent::settingsMessage);
    QSignalSpy updates(&settings, &SettingsComponent::sectionValueUpdate);
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
    const int mark = MessageRecorder::mark();

    m_backend->send(keycode, InputBase::KeyDown);
    m_backend->send(keycode, InputBase::KeyUp);

    QCOMPARE(settings.value(section, key), after);
    // For a refused value the one recorded entry must be the critical message; in the other rows
    // the list has to be empty.
    QCOMPARE(MessageRecorder::warningsSince(mark), critical.isEmpty() ? QStringList() : QStringList { critical });
    if (message.isEmpty()) {
        // A refused command leaves no trace: no message and no update signal, besides the
        // unchanged value checked above.
        QCOMPARE(messages.count(), 0);
        QCOMPARE(updates.count(), 0);
    } else {
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), key);
        QCOMPARE(messages.at(0).at(1).toString(), message);
        // One update for a key-down and a key-up: the command runs on the press and not again on
        // the release.
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(0).toString(), section);
        QCOMPARE(updates.at(0).at(1).toMap(), (QVariantMap { { key, after } }));
        // Saved with it.
        settings.flushSaves();
        // Read after flushSaves(), so a save that was still waiting is on disk by now.
        const QByteArray saved = TestFiles::read(SettingsComponent::configurationFilePath());
        QVERIFY(!saved.isEmpty());
        // The file nests sections, then section, then key. A key with a dot is looked up as one
        // name and is not split into further levels.
        const QVariant stored = QJsonDocument::fromJson(saved)
                                    .object()
                                    .value("sections")
                                    .toObject()
                                    .value(section)
                                    .toObject()
                                    .value(key)
                                    .toVariant();
        QCOMPARE(stored, after);
    }
    // Puts the default back, so the changed value does not stay in the shared store.
    settings.setValue(section, key, settings.findSection(section)->defaultValue(key));
}

// The macro runs initMain() before it creates the application object, so the private display is up
// by the time the application connects to one. The focus test needs a GUI application, as it opens
// real windows.
QTEST_MAIN(TestInputComponent)
#include "tst_inputcomponent.moc"
