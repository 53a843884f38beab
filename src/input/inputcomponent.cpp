/*
 * Turns raw key events into action strings and delivers them. Backends feed remapInput, which asks
 * the input mapping for the key's entries, queues what goes out at once and leaves the rest in
 * shared state: the repeat list with its timer, and one pending long/short press with its clock. A
 * key-up of whatever key settles that state; a loss of focus drops it. Actions leave through
 * hostInput or, before the page has connected, through handleAction, which looks commands up in
 * the registry filled by registerHostCommand.
 */
#include "input/inputcomponent.h"

#include "input/inputapplemediakeys.h"
#include "input/inputappleremote.h"
#include "input/inputkeyboard.h"
#include "input/inputmapping.h"
#include "input/inputsdl.h"
#include "input/inputsocket.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMetaObject>
#include <QTimer>
#include <QWindow>

namespace {
// A key held for 800 ms sends its actions on key-down and repeats them at about 650, 710 and 770
// ms.
const int g_firstRepeatInterval = 650;
const int g_repeatInterval = 60;
// The longest hold that still counts as a short press.
const qint64 g_longestShortPress = 500;
}

InputComponent::InputComponent(QObject* parent)
    : ComponentBase(parent)
    , m_inputMapping(new InputMapping(this))
    , m_repeatTimer(new QTimer(this))
{
    m_repeatTimer->setTimerType(Qt::PreciseTimer);
    connect(m_repeatTimer, &QTimer::timeout, this, &InputComponent::autoRepeatTimeout);
}

InputComponent::~InputComponent() = default;

bool InputComponent::componentInitialize()
{
    m_inputMapping->loadMappings();

    // Backends are added in a fixed order, the keyboard first; the socket, infrared-remote and
    // media-key backends follow it, and the game controllers last when "sdlEnabled" of "main" is on.
    addInput(&InputKeyboard::Get());
    addInput(new InputSocket(this));
    addInput(new InputAppleRemote(this));
    // The media keys follow the player, which comes to life here.
    addInput(new InputAppleMediaKeys(this));
    if (SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("sdlEnabled")).toBool())
        addInput(new InputSDL(this));

    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The signal reports only later changes, so the window focused now is read here; otherwise
        // its loss of focus would go unnoticed.
        m_focusWindow = QGuiApplication::focusWindow();
        connect(application, &QGuiApplication::focusWindowChanged, this, &InputComponent::focusWindowChanged,
            Qt::UniqueConnection);
    }
    return true;
}

void InputComponent::addInput(InputBase* backend)
{
    // A second addition would init the backend again and connect it twice, so its keys would be
    // mapped and sent twice.
    if (m_backends.contains(backend))
        return;

    if (!backend->initInput()) {
        qWarning() << "Failed to init input:" << backend->inputName();
        return;
    }

    qInfo() << "Successfully inited input:" << backend->inputName();
    m_backends.append(backend);
    connect(backend, &InputBase::receivedInput, this, &InputComponent::remapInput);
}

QString InputComponent::pressType(qint64 heldMs)
{
    return heldMs <= g_longestShortPress ? QStringLiteral("short") : QStringLiteral("long");
}

void InputComponent::remapInput(const QString& source, const QString& keycode, InputBase::InputkeyState keyState)
{
    qDebug() << "Input received: source:" << source << "keycode:" << keycode << ":"
             << QMetaEnum::fromType<InputBase::InputkeyState>().valueToKey(keyState);

    emit receivedInput();

    if (keyState == InputBase::KeyUp) {
        releaseKey();
        return;
    }

    // A single press has no release: it must not take over the repetition of a key that is held.
    const bool singlePress = keyState == InputBase::KeyPressed;
    // The new key takes over even when it maps to nothing repeatable: a timer still running from
    // the previous key then finds an empty list and sends nothing.
    if (!singlePress)
        m_repeatActions.clear();

    const QStringList queue = queueActions(m_inputMapping->mapToAction(source, keycode), singlePress);
    if (!singlePress)
        startAutoRepeat();
    routeActions(queue);
}

void InputComponent::releaseKey()
{
    cancelAutoRepeat();

    if (m_pendingPress.isEmpty())
        return;

    const QString type = pressType(m_pressClock.elapsed());
    const QString action = m_pendingPress.value(type).toString();
    // Cleared before the emit, so a receiver that runs directly and causes further input finds no
    // press pending.
    m_pendingPress.clear();

    qDebug() << qPrintable("Emit input action (" + type + "):") << action;
    emit hostInput({ action });
}

QStringList InputComponent::queueActions(const QVariantList& entries, bool singlePress)
{
    QStringList queue;
    for (const QVariant& entry : entries) {
        switch (entry.userType()) {
        case QMetaType::QString: {
            const QString action = entry.toString();
            queue << action;
            if (!singlePress)
                m_repeatActions << action;
            break;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap press = entry.toMap();
            // Without a "long" variant there is nothing to tell apart, so "short" goes out at once
            // instead of waiting for the release. It is not repeated.
            if (!press.contains(QStringLiteral("long"))) {
                if (press.contains(QStringLiteral("short")))
                    queue << press.value(QStringLiteral("short")).toString();
            } else if (m_pendingPress.isEmpty()) {
                // Further key-downs before the release find the pending entry and leave the clock
                // running, so the hold is measured from the first one.
                m_pressClock.start();
                m_pendingPress = press;
            }
            break;
        }
        case QMetaType::QVariantList:
            for (const QVariant& action : entry.toList())
                queue << action.toString();
            break;
        default:
            break;
        }
    }
    return queue;
}

void InputComponent::startAutoRepeat()
{
    // Starting a running timer restarts it, which also takes it from the 60 ms pace of the
    // previous key back to the 650 ms first delay.
    if (!m_repeatActions.isEmpty()
        && SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("enableInputRepeat")).toBool())
        m_repeatTimer->start(g_firstRepeatInterval);
}

void InputComponent::routeActions(const QStringList& queue)
{
    if (queue.isEmpty())
        return;

    if (!SystemComponent::Get().webClientVersion().isEmpty()) {
        qDebug() << "Emit input action:" << queue;
        emit hostInput(queue);
    } else {
        qDebug() << "Web Client has not connected, handling input in host instead.";
        for (const QString& action : queue)
            handleAction(action);
    }
}

void InputComponent::autoRepeatTimeout()
{
    if (!m_repeatActions.isEmpty()) {
        qDebug() << "Emit input action (autorepeat):" << m_repeatActions;
        emit hostInput(m_repeatActions);
    }
    m_repeatTimer->setInterval(g_repeatInterval);
}

void InputComponent::cancelAutoRepeat()
{
    m_repeatTimer->stop();
    m_repeatActions.clear();
}

void InputComponent::focusWindowChanged(QWindow* window)
{
    // The window that lost the focus gets no release for a key held in it: nothing may go on
    // repeating, and no long/short press may wait for that release.
    if (m_focusWindow && m_focusWindow != window) {
        cancelAutoRepeat();
        m_pendingPress.clear();
    }
    // Null when no window of the application has the focus; the next window to gain it then
    // cancels nothing.
    m_focusWindow = window;
}

void InputComponent::sendAction(const QString& action) { emit hostInput({ action }); }

void InputComponent::executeActions(const QStringList& actions)
{
    for (const QString& action : actions)
        handleAction(action);
}

void InputComponent::handleAction(const QString& action)
{
    static const QString prefix = QStringLiteral("host:");
    if (!action.startsWith(prefix))
        return;

    // Everything after the first blank is the argument, blanks included.
    const QStringList parts = action.mid(prefix.size()).split(QLatin1Char(' '));
    // For "host:open a b" the parts are "open", "a" and "b", giving the command "open" and the
    // argument "a b". A bare "host:" still splits into one empty part, so first() is valid.
    const QString command = parts.first();
    const QString arguments = parts.mid(1).join(QLatin1Char(' '));

    qDebug() << "Got host command:" << command << "arguments:" << arguments;

    const auto it = m_hostCommands.constFind(command);
    if (it == m_hostCommands.constEnd()) {
        qWarning() << "No such host command:" << command;
        return;
    }

    const ReceiverSlot& entry = it.value();
    if (!entry.receiver) {
        qWarning() << "Receiver of host command is gone:" << command;
        return;
    }

    qDebug() << "Invoking slot" << entry.slot;
    // A receiver on this thread runs before the call returns; for one on another thread the call
    // is posted, and true only means that it was queued. The arguments must match the method's
    // parameters, hence the two forms.
    const bool invoked = entry.hasArguments
        ? QMetaObject::invokeMethod(
            entry.receiver, entry.slot.constData(), Qt::AutoConnection, Q_ARG(QString, arguments))
        : QMetaObject::invokeMethod(entry.receiver, entry.slot.constData(), Qt::AutoConnection);
    if (!invoked)
        qCritical() << "Invoking slot" << entry.slot << "failed!";
}

void InputComponent::registerHostCommand(const QString& command, QObject* receiver, const char* method)
{
    ReceiverSlot entry;
    entry.receiver = receiver;
    entry.slot = QMetaObject::normalizedSignature(method);

    const char* className = receiver ? receiver->metaObject()->className() : "(null)";
    qDebug() << "Adding host command:" << command << "mapped to" << className << "::" << entry.slot;

    const QMetaObject* metaObject = receiver ? receiver->metaObject() : nullptr;
    // The QString form is tested first, so it wins when both exist. A parameter declared as const
    // QString& matches too, because the meta-object stores normalised signatures.
    if (metaObject && metaObject->indexOfMethod(QByteArray(entry.slot + "(QString)").constData()) != -1) {
        qDebug() << "Host command maps to method with an argument.";
        entry.hasArguments = true;
    } else if (metaObject && metaObject->indexOfMethod(QByteArray(entry.slot + "()").constData()) != -1) {
        qDebug() << "Host command maps to method without arguments.";
    } else {
        qCritical() << "Slot for host command missing, or has incorrect signature!";
    }

    // Stored even when no method was found or the receiver is null: handleAction then finds the
    // command and logs the failure when it is used.
    m_hostCommands.insert(command, entry);
}
