#include "input/inputcomponent.h"
#include "input/inputsdl.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"

#include "messagerecorder.h"
#include "testenvironment.h"
#include "togglecounter.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <memory>

Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(SDL_JoystickType)

namespace {
const char* const padName = "Wireless Controller"; // the built-in DualShock 4 map
const char* const otherPadName = "PS4 Controller";
const int sentinelButton = 15;

// A virtual controller of SDL's, attached while the backend's worker has SDL initialised. The test
// holds a handle of its own to set the controller's state; the worker polls the events.
struct Pad {
    SDL_JoystickID id = -1;
    SDL_Joystick* handle = nullptr;

    ~Pad() { close(); }
    // An unknown type rests every axis at 0; a game controller rests its triggers (axes 4 and 5) at -32768.
    bool attach(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN)
    {
        SDL_VirtualJoystickDesc desc {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = type;
        desc.naxes = 6;
        desc.nbuttons = 16;
        desc.nhats = 1;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return false;
        id = SDL_JoystickGetDeviceInstanceID(index);
        handle = SDL_JoystickOpen(index);
        return handle != nullptr;
    }
    void close()
    {
        if (handle)
            SDL_JoystickClose(handle);
        handle = nullptr;
    }
    // Opens the test's handle again, after close().
    bool reopen()
    {
        for (int index = 0; index < SDL_NumJoysticks() && !handle; ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == id)
                handle = SDL_JoystickOpen(index);
        }
        return handle != nullptr;
    }
    bool detach()
    {
        close();
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == id)
                return SDL_JoystickDetachVirtual(index) == 0;
        }
        return false;
    }
    void button(int button, bool down) { SDL_JoystickSetVirtualButton(handle, button, down ? 1 : 0); }
    void axis(int axis, int value) { SDL_JoystickSetVirtualAxis(handle, axis, Sint16(value)); }
    void hat(Uint8 value) { SDL_JoystickSetVirtualHat(handle, 0, value); }
};

// "down KEY_X" or "up KEY_X", with the source in front when asked for.
QStringList eventsOf(const QSignalSpy& spy, bool withSource = false)
{
    QStringList events;
    for (const QList<QVariant>& event : spy) {
        const auto state = event.at(2).value<InputBase::InputkeyState>();
        QString text = (state == InputBase::KeyDown        ? "down "
                               : state == InputBase::KeyUp ? "up "
                                                           : "pressed ")
            + event.at(1).toString();
        if (withSource)
            text.prepend(event.at(0).toString() + ": ");
        events << text;
    }
    return events;
}

int countLogged(int mark, const QString& message) { return MessageRecorder::since(mark).count(message); }
QString foundLine(int count) { return QStringLiteral("SDL found  %1  joysticks").arg(count); }
QString axisLine(int axis, int value) { return QStringLiteral("JoyAxisMotion: %1 %2").arg(axis).arg(value); }

bool handlerIsDefault(int signal)
{
    struct sigaction action { };
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_DFL;
}

}

class TestInputSDL : public QObject {
    Q_OBJECT

    std::unique_ptr<InputSDL> m_sdl;
    std::unique_ptr<QSignalSpy> m_events;

    // Attaches the pad and waits until the worker has opened it along with the others.
    bool attach(Pad& pad, const char* name, int expectedCount, SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN)
    {
        const int mark = MessageRecorder::mark();
        if (!pad.attach(name, type))
            return false;
        return QTest::qWaitFor([&] { return countLogged(mark, foundLine(expectedCount)) > 0; }, 30000);
    }

    // Presses and releases the sentinel button and waits for its release: every event before it has
    // arrived. The sentinel's own events are taken out again.
    bool flush(Pad& pad)
    {
        const QString sentinel = QStringLiteral("KEY_BUTTON_%1").arg(sentinelButton);
        auto isSentinel = [&](const QList<QVariant>& event) { return event.at(1).toString() == sentinel; };
        pad.button(sentinelButton, true);
        QDeadlineTimer deadline(30000);
        while (std::none_of(m_events->begin(), m_events->end(), isSentinel) && !deadline.hasExpired())
            m_events->wait(100);
        pad.button(sentinelButton, false);
        while (!deadline.hasExpired()
            && (m_events->isEmpty() || !isSentinel(m_events->last())
                || m_events->last().at(2).value<InputBase::InputkeyState>() != InputBase::KeyUp))
            m_events->wait(100);
        if (deadline.hasExpired())
            return false;
        m_events->erase(std::remove_if(m_events->begin(), m_events->end(), isSentinel), m_events->end());
        return true;
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        // The component's own controller backend stays off: SDL's event queue is one per process,
        // so only the backend under test may poll it.
        SettingsComponent::Get().setValue("main", "sdlEnabled", false);
        QVERIFY(InputComponent::Get().componentInitialize());
    }

    void init()
    {
        QCOMPARE(SDL_WasInit(SDL_INIT_EVERYTHING), Uint32(0));
        m_sdl = std::make_unique<InputSDL>();
        m_events = std::make_unique<QSignalSpy>(m_sdl.get(), &InputBase::receivedInput);
        // Started here, except where the component starts it.
        if (QTest::currentTestFunction() != QByteArray("controllerDrivesTheInputMaps"))
            QVERIFY(m_sdl->initInput());
    }

    void cleanup()
    {
        m_events.reset();
        m_sdl.reset();
        QCOMPARE(SDL_WasInit(SDL_INIT_EVERYTHING), Uint32(0));
    }

    void buttons()
    {
        Pad pad;
        QVERIFY(attach(pad, padName, 1));
        pad.button(3, true);
        pad.button(0, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 2, 30000);
        pad.button(3, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 3, 30000);
        QCOMPARE(eventsOf(*m_events, true),
            (QStringList { "Wireless Controller: down KEY_BUTTON_0", "Wireless Controller: down KEY_BUTTON_3",
                "Wireless Controller: up KEY_BUTTON_3" }));
    }

    // Values set one at a time on one axis, each seen by the worker before the next. Axis 1 is a
    // centred stick; axis 4 of a game controller is a trigger, resting at -32768.
    void axisThresholds_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("axis");
        QTest::addColumn<SDL_JoystickType>("type");
        QTest::newRow("press, hysteresis band, release")
            << QList<int> { 20000, 16384, 10000, 9000 } << QStringList { "down KEY_AXIS_1_DOWN", "up KEY_AXIS_1_DOWN" }
            << 1 << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("exact thresholds")
            << QList<int> { 16384, 16385, 10000, 9999 } << QStringList { "down KEY_AXIS_1_DOWN", "up KEY_AXIS_1_DOWN" }
            << 1 << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("band without a press")
            << QList<int> { 12000, 16000, 9000 } << QStringList() << 1 << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("full negative") << QList<int> { -32768, -9999 }
                                       << QStringList { "down KEY_AXIS_1_UP", "up KEY_AXIS_1_UP" } << 1
                                       << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("reversal releases first")
            << QList<int> { 20000, -20000, -20001, 0 }
            << QStringList { "down KEY_AXIS_1_DOWN", "up KEY_AXIS_1_DOWN", "down KEY_AXIS_1_UP", "up KEY_AXIS_1_UP" }
            << 1 << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("held beyond the threshold")
            << QList<int> { 17000, 32767, 20000, 3 } << QStringList { "down KEY_AXIS_1_DOWN", "up KEY_AXIS_1_DOWN" }
            << 1 << SDL_JOYSTICK_TYPE_UNKNOWN;
        QTest::newRow("stick of a game controller")
            << QList<int> { -20000, -9999 } << QStringList { "down KEY_AXIS_1_UP", "up KEY_AXIS_1_UP" } << 1
            << SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        QTest::newRow("trigger at rest") << QList<int> { -30000, -32768, -20000, -32768 } << QStringList() << 4
                                         << SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        QTest::newRow("one press per pull") << QList<int> { 32767, -32768, 0, 20000, -32768 }
                                            << QStringList { "down KEY_AXIS_4_DOWN", "up KEY_AXIS_4_DOWN",
                                                   "down KEY_AXIS_4_DOWN", "up KEY_AXIS_4_DOWN" }
                                            << 4 << SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        QTest::newRow("thresholds measured from the rest")
            << QList<int> { -16384, -16383, -22768, -22769 }
            << QStringList { "down KEY_AXIS_4_DOWN", "up KEY_AXIS_4_DOWN" } << 4 << SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    }

    void axisThresholds()
    {
        QFETCH(QList<int>, values);
        QFETCH(QStringList, events);
        QFETCH(int, axis);
        QFETCH(SDL_JoystickType, type);
        Pad pad;
        QVERIFY(attach(pad, padName, 1, type));
        for (int value : values) {
            const int mark = MessageRecorder::mark();
            pad.axis(axis, value);
            QTRY_VERIFY_WITH_TIMEOUT(countLogged(mark, axisLine(axis, value)) > 0, 30000);
        }
        QVERIFY(flush(pad));
        QCOMPARE(eventsOf(*m_events), events);
    }

    void hats_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("up and back") << QList<int> { SDL_HAT_UP, SDL_HAT_CENTERED }
                                     << QStringList { "down KEY_HAT_UP", "up KEY_HAT_UP" };
        QTest::newRow("up, right, back: the last one is released") << QList<int> { SDL_HAT_UP, SDL_HAT_RIGHT,
            SDL_HAT_CENTERED } << QStringList { "down KEY_HAT_UP", "down KEY_HAT_RIGHT", "up KEY_HAT_RIGHT" };
        QTest::newRow("down, left") << QList<int> { SDL_HAT_DOWN, SDL_HAT_CENTERED, SDL_HAT_LEFT, SDL_HAT_CENTERED }
                                    << QStringList { "down KEY_HAT_DOWN", "up KEY_HAT_DOWN", "down KEY_HAT_LEFT",
                                           "up KEY_HAT_LEFT" };
        QTest::newRow("diagonal") << QList<int> { SDL_HAT_RIGHTUP, SDL_HAT_CENTERED }
                                  << QStringList { "down KEY_HAT_", "up KEY_HAT_" };
    }

    void hats()
    {
        QFETCH(QList<int>, values);
        QFETCH(QStringList, events);
        Pad pad;
        QVERIFY(attach(pad, padName, 1));
        for (int i = 0; i < values.size(); ++i) {
            pad.hat(Uint8(values[i]));
            QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), i + 1, 30000);
        }
        QCOMPARE(eventsOf(*m_events), events);
    }

    // Axes are held by number: a second controller pressing the same axis the same way adds nothing.
    void controllersShareAxisState()
    {
        Pad first, second;
        QVERIFY(attach(first, padName, 1));
        QVERIFY(attach(second, otherPadName, 2));
        const int mark = MessageRecorder::mark();
        first.axis(1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 1, 30000);
        second.axis(1, 25000);
        QTRY_VERIFY_WITH_TIMEOUT(countLogged(mark, axisLine(1, 25000)) > 0, 30000);
        QVERIFY(flush(first));
        QCOMPARE(eventsOf(*m_events, true), QStringList { "Wireless Controller: down KEY_AXIS_1_DOWN" });
    }

    // A controller plugged in while a button is held: the release still carries the held
    // controller's name. One unplugged while held is released, and its handle is closed.
    void hotPlugWhileHeld()
    {
        Pad first, second;
        QVERIFY(attach(first, padName, 1));
        first.button(0, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 1, 30000);

        int mark = MessageRecorder::mark();
        QVERIFY(attach(second, otherPadName, 2));
        QVERIFY(MessageRecorder::contains(mark, "SDL detected device was added."));
        first.button(0, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 2, 30000);

        first.button(2, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 3, 30000);
        mark = MessageRecorder::mark();
        const SDL_JoystickID unplugged = first.id;
        QVERIFY(first.detach());
        QTRY_VERIFY_WITH_TIMEOUT(countLogged(mark, foundLine(1)) > 0, 30000);
        QVERIFY(MessageRecorder::contains(mark, "SDL detected device was removed."));
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 4, 30000);
        QCOMPARE(eventsOf(*m_events, true),
            (QStringList { "Wireless Controller: down KEY_BUTTON_0", "Wireless Controller: up KEY_BUTTON_0",
                "Wireless Controller: down KEY_BUTTON_2", "Wireless Controller: up KEY_BUTTON_2" }));
        // Only an open handle is found by its id.
        QCOMPARE(SDL_JoystickFromInstanceID(unplugged), static_cast<SDL_Joystick*>(nullptr));

        // The other controller goes on working.
        second.button(5, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 5, 30000);
        QCOMPARE(eventsOf(*m_events, true).last(), QString("PS4 Controller: down KEY_BUTTON_5"));
    }

    // A stick held while another controller is plugged in gets its key-up at the refresh, from the
    // controller that held it. Its rest is still the centre: letting go gives no "UP", and a push
    // presses again. (SDL reports a reopened controller's whole state again, so the stick still held
    // after the refresh may press anew before it is let go.)
    void hotPlugReleasesHeldAxes()
    {
        Pad first, second;
        QVERIFY(attach(first, padName, 1));
        first.axis(1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 1, 30000);

        // With the worker's handle the only one, the refresh really closes the controller, and its
        // reopening reads the held stick as where it stands.
        first.close();
        QVERIFY(attach(second, otherPadName, 2, SDL_JOYSTICK_TYPE_GAMECONTROLLER));
        QVERIFY(first.reopen());
        QTRY_VERIFY_WITH_TIMEOUT(m_events->count() >= 2, 30000);
        for (int value : { 0, 20000 }) {
            const int mark = MessageRecorder::mark();
            first.axis(1, value);
            QTRY_VERIFY_WITH_TIMEOUT(countLogged(mark, axisLine(1, value)) > 0, 30000);
        }
        QVERIFY(flush(first));

        const QStringList events = eventsOf(*m_events, true);
        QCOMPARE(events.mid(0, 2),
            (QStringList { "Wireless Controller: down KEY_AXIS_1_DOWN", "Wireless Controller: up KEY_AXIS_1_DOWN" }));
        QCOMPARE(events.last(), QString("Wireless Controller: down KEY_AXIS_1_DOWN"));
        for (int i = 1; i < events.size(); ++i)
            QVERIFY2(events[i] != events[i - 1], qPrintable(events.join(", ")));
        QVERIFY2(!events.join(",").contains("UP"), qPrintable(events.join(", ")));
    }

    // Through the component and the built-in map of the controller's name.
    void controllerDrivesTheInputMaps()
    {
        ToggleCounter receiver;
        InputComponent& input = InputComponent::Get();
        input.registerHostCommand("toggleDebug", &receiver, "toggleDebug");
        // The component starts the backend (the backend stays this test's: the component's list keeps
        // a pointer that nothing reads after this test).
        QTest::ignoreMessage(QtInfoMsg, "Successfully inited input: SDL");
        input.addInput(m_sdl.get());
        QSignalSpy hostInput(&input, &InputComponent::hostInput);
        Pad pad;
        QVERIFY(attach(pad, padName, 1));

        SystemComponent::Get().hello("");
        pad.button(8, true);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.toggles, 1, 30000);
        pad.button(8, false);

        SystemComponent::Get().hello("10.0");
        pad.button(1, true);
        QTRY_COMPARE_WITH_TIMEOUT(hostInput.count(), 1, 30000);
        QCOMPARE(hostInput.first().first().toStringList(), QStringList { "enter" });
        pad.button(1, false);
        QVERIFY(flush(pad));
        QCOMPARE(hostInput.count(), 1);
        QCOMPARE(receiver.toggles, 1);
        SystemComponent::Get().hello("");
    }

    // Destroying the backend while its loop polls a held controller ends the loop, closes SDL on
    // the worker thread and joins it, quickly.
    void shutdownWhilePolling()
    {
        Pad pad;
        QVERIFY(attach(pad, padName, 1));
        pad.button(4, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count(), 1, 30000);
        pad.close();

        const int mark = MessageRecorder::mark();
        QElapsedTimer timer;
        timer.start();
        m_events.reset();
        m_sdl.reset();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(countLogged(mark, "SDL is closing."), 1);
        QCOMPARE(SDL_WasInit(SDL_INIT_EVERYTHING), Uint32(0));
    }

    // SDL leaves the process's SIGINT and SIGTERM alone, so Ctrl+C still ends the program.
    void signalsStayWithTheProcess()
    {
        m_events.reset();
        m_sdl.reset();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_sdl = std::make_unique<InputSDL>();
        QVERIFY(m_sdl->initInput());
        QVERIFY(SDL_WasInit(SDL_INIT_JOYSTICK));
        QVERIFY(handlerIsDefault(SIGINT));
        QVERIFY(handlerIsDefault(SIGTERM));
        m_sdl.reset();
        QVERIFY(handlerIsDefault(SIGINT));
        QVERIFY(handlerIsDefault(SIGTERM));
    }
};

QTEST_MAIN(TestInputSDL)
#include "tst_inputsdl.moc"
