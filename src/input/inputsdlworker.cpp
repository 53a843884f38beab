#include "input/inputsdlworker.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

namespace {
const qint64 g_cycleMs = 50;
// An axis presses beyond the first magnitude and releases below the second; in between nothing
// changes, so a stick resting near the threshold does not flicker.
const int g_axisPress = 16384;
const int g_axisRelease = 10000;

QString axisKey(int axis, bool up) { return QStringLiteral("KEY_AXIS_%1_%2").arg(axis).arg(up ? "UP" : "DOWN"); }
}

InputSDLWorker::InputSDLWorker(QObject* parent)
    : QObject(parent)
{
}

InputSDLWorker::~InputSDLWorker() = default;

bool InputSDLWorker::initialize()
{
    // Handles from an earlier initialisation are closed first; on the first call SDL is not up yet
    // and close() returns at once.
    close();

    // Without this SDL takes SIGINT and SIGTERM, and Ctrl+C would end the polling loop instead of
    // the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_JOYSTICK) < 0) {
        qCritical() << "SDL failed to initialize : " << SDL_GetError();
        return false;
    }
    // Controllers keep reporting while the window is not focused.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    // Lets SDL queue joystick changes as events by itself, which is what the SDL_PollEvent() loop
    // in run() relies on.
    SDL_JoystickEventState(SDL_ENABLE);
    refreshJoystickList();
    return true;
}

void InputSDLWorker::closeJoysticks()
{
    for (SDL_Joystick* joystick : qAsConst(m_joysticks))
        SDL_JoystickClose(joystick);
    // The map is emptied together with the handles, so nameForId() cannot reach a closed one.
    m_joysticks.clear();
}

void InputSDLWorker::refreshJoystickList()
{
    // A detached controller's handle is closed as well: it is not reported as attached any more,
    // but SDL keeps it until it is closed.
    closeJoysticks();

    const int count = SDL_NumJoysticks();
    qInfo() << "SDL found " << count << " joysticks";
    for (int index = 0; index < count; ++index) {
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick)
            continue;
        const int id = SDL_JoystickInstanceID(joystick);
        m_joysticks.insert(id, joystick);
        readAxisRests(id, joystick);
        releaseHeldAxes();
        qInfo() << "JoyStick #" << id << " is " << nameForId(id) << " with " << SDL_JoystickNumButtons(joystick)
                << " buttons and " << SDL_JoystickNumAxes(joystick) << "axes";
    }

    // Instance ids are never reused, so the rests of unplugged controllers can go.
    for (auto it = m_axisRest.begin(); it != m_axisRest.end();) {
        if (m_joysticks.contains(it.key()))
            ++it;
        else
            it = m_axisRest.erase(it);
    }
}

void InputSDLWorker::readAxisRests(int id, SDL_Joystick* joystick)
{
    if (m_axisRest.contains(id))
        return;
    QHash<quint8, int>& rests = m_axisRest[id];
    const int axes = qBound(0, SDL_JoystickNumAxes(joystick), 256);
    for (int axis = 0; axis < axes; ++axis) {
        Sint16 initial = 0;
        const int reading
            = SDL_JoystickGetAxisInitialState(joystick, axis, &initial) ? initial : SDL_JoystickGetAxis(joystick, axis);
        // A reading inside the release band is a centred stick, which keeps the thresholds as they are.
        if (qAbs(reading) >= g_axisRelease)
            rests.insert(quint8(axis), reading);
    }
}

void InputSDLWorker::releaseHeldAxes()
{
    for (auto it = m_axisState.constBegin(); it != m_axisState.constEnd(); ++it)
        emit receivedInput(it->source, axisKey(it.key(), it->up), InputBase::KeyUp);
    m_axisState.clear();
}

QString InputSDLWorker::nameForId(int id) const
{
    const auto it = m_joysticks.constFind(id);
    // An event still in the queue can name a controller that the last refresh dropped, so a
    // missing id is an ordinary case here.
    if (it == m_joysticks.constEnd())
        return QStringLiteral("unknown joystick");
    // SDL gives null for a controller without a name, which fromUtf8() turns into an empty string.
    return QString::fromUtf8(SDL_JoystickName(it.value()));
}

void InputSDLWorker::close()
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK))
        return;
    qInfo() << "SDL is closing.";
    closeJoysticks();
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    // SDL itself stays up here: run() calls SDL_Quit() when it takes this event, so SDL is not
    // shut down beneath a loop that is still polling.
    SDL_PushEvent(&quit);
}

void InputSDLWorker::run()
{
    QElapsedTimer cycle;
    for (;;) {
        cycle.restart();
        // Checked once per cycle, before the queue is drained. The flag is never reset, so a later
        // run() on the same worker also ends in its first cycle.
        if (m_stopRequested) {
            close();
            // The quit event that close() has just queued is not needed on this path; it goes away
            // with SDL's queue.
            SDL_Quit();
            return;
        }

        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT:
                closeJoysticks();
                SDL_Quit();
                return;
            case SDL_JOYAXISMOTION:
                handleAxis(event.jaxis);
                break;
            case SDL_JOYHATMOTION:
                handleHat(event.jhat);
                break;
            case SDL_JOYBUTTONDOWN:
            case SDL_JOYBUTTONUP:
                emit receivedInput(nameForId(event.jbutton.which),
                    QStringLiteral("KEY_BUTTON_%1").arg(event.jbutton.button),
                    event.type == SDL_JOYBUTTONDOWN ? InputBase::KeyDown : InputBase::KeyUp);
                break;
            case SDL_JOYDEVICEADDED:
                qInfo() << "SDL detected device was added.";
                // The whole list is rebuilt rather than one entry added, so that handles and ids
                // match SDL's current list. SDL also queues this event for controllers already
                // present at start, so a refresh soon after initialize() is normal.
                refreshJoystickList();
                break;
            case SDL_JOYDEVICEREMOVED:
                qInfo() << "SDL detected device was removed.";
                refreshJoystickList();
                break;
            default:
                qWarning() << "Unhandled SDL event:" << event.type;
                break;
            }
        }

        // The time spent on events counts towards the cycle: after 12 ms of work the thread sleeps
        // 38 ms, and after 50 ms or more it polls again at once.
        const qint64 spent = cycle.elapsed();
        if (spent < g_cycleMs)
            QThread::msleep(static_cast<unsigned long>(g_cycleMs - spent));
    }
}

void InputSDLWorker::handleAxis(const SDL_JoyAxisEvent& event)
{
    qDebug() << "JoyAxisMotion:" << int(event.axis) << event.value;

    // Measured from the axis's rest: a trigger resting at -32768 is not held "UP", and it presses
    // "DOWN" once pulled past the threshold.
    const int offset = event.value - m_axisRest.value(event.which).value(event.axis, 0);
    const int magnitude = qAbs(offset);
    const auto held = m_axisState.constFind(event.axis);
    if (magnitude > g_axisPress) {
        const bool up = offset < 0;
        if (held == m_axisState.constEnd()) {
            const QString source = nameForId(event.which);
            emit receivedInput(source, axisKey(event.axis, up), InputBase::KeyDown);
            m_axisState.insert(event.axis, { up, source });
        } else if (held->up != up) {
            // Reversed: only the release; the next event beyond the threshold presses the new direction.
            emit receivedInput(nameForId(event.which), axisKey(event.axis, held->up), InputBase::KeyUp);
            m_axisState.remove(event.axis);
        }
    } else if (magnitude < g_axisRelease && held != m_axisState.constEnd()) {
        emit receivedInput(nameForId(event.which), axisKey(event.axis, held->up), InputBase::KeyUp);
        m_axisState.remove(event.axis);
    }
}

void InputSDLWorker::handleHat(const SDL_JoyHatEvent& event)
{
    QString keycode;
    InputBase::InputkeyState state = InputBase::KeyDown;
    switch (event.value) {
    case SDL_HAT_UP:
        keycode = QStringLiteral("KEY_HAT_UP");
        break;
    case SDL_HAT_RIGHT:
        keycode = QStringLiteral("KEY_HAT_RIGHT");
        break;
    case SDL_HAT_DOWN:
        keycode = QStringLiteral("KEY_HAT_DOWN");
        break;
    case SDL_HAT_LEFT:
        keycode = QStringLiteral("KEY_HAT_LEFT");
        break;
    case SDL_HAT_CENTERED:
        // A centred hat carries no direction, so the release reuses the last key: right and then
        // centre gives KEY_HAT_RIGHT down, then KEY_HAT_RIGHT up. The generic name serves only
        // when no hat event came before.
        keycode = m_lastHatKey.isEmpty() ? QStringLiteral("KEY_HAT_CENTERED") : m_lastHatKey;
        state = InputBase::KeyUp;
        break;
    default: // diagonals
        keycode = QStringLiteral("KEY_HAT_");
        break;
    }
    m_lastHatKey = keycode;
    emit receivedInput(nameForId(event.which), keycode, state);
}
