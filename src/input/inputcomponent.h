#pragma once

#include "core/componentbase.h"
#include "input/inputbase.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class InputMapping;
class QTimer;
class QWindow;

// One registered host command: the method of receiver that "host:<command>" invokes.
struct ReceiverSlot {
    // Not owned; a receiver that is destroyed leaves the command doing nothing (with a warning).
    QPointer<QObject> receiver;
    // The method name as registered, normalised.
    QByteArray slot;
    // The method takes one QString (the action's argument text).
    bool hasArguments = false;
};

// The "input" component: the hub of the input subsystem. It owns the input backends, maps their raw
// input through the input maps to actions, applies the long/short-press and auto-repeat rules and
// routes the actions: until the page has said hello (SystemComponent::webClientVersion is empty) the
// actions of a key-down or single press run as host commands; afterwards they go to the page in
// hostInput, and the page hands back what is to run natively through executeActions. The result of
// a long/short press and auto-repeated actions always go to the page.
//
// It also keeps the host-command registry: "host:<command>[ <argument>]" invokes the method that
// registerHostCommand bound to the command.
//
// GUI thread only; backends on other threads reach it through queued connections.
class InputComponent : public ComponentBase {
    Q_OBJECT
    DEFINE_SINGLETON(InputComponent)
public:
    ~InputComponent() override;

    // Loads the maps and adds the backends; always true (a backend that fails is left out).
    bool componentInitialize() override;
    const char* componentName() override { return "input"; }
    bool componentExport() override { return true; }

    // Binds "host:<command>" to receiver's method, a bare name such as "switchCommand" (a slot, an
    // invokable method or a signal), with one QString parameter if it has such an overload, else
    // without parameters. A second registration of a name replaces the first.
    void registerHostCommand(const QString& command, QObject* receiver, const char* method);
    // Stops auto-repeat and forgets the repeated actions; a pending long/short press stays.
    void cancelAutoRepeat();
    // Starts the backend and, when that succeeds, takes its input (the component does not take
    // ownership: the caller parents the backend).
    void addInput(InputBase* backend);
    // Runs one "host:" action; any other action is ignored.
    void handleAction(const QString& action);
    // Sends one action to the page.
    void sendAction(const QString& action);

    // For the page: runs each "host:" action of the list in order; the others are ignored.
    Q_INVOKABLE void executeActions(const QStringList& actions);

    // The press type of a long/short entry held for heldMs: "short" up to 500 ms, "long" from 501 ms.
    static QString pressType(qint64 heldMs);

    InputMapping* inputMapping() const { return m_inputMapping; }
    const QList<InputBase*>& backends() const { return m_backends; }

signals:
    // Once for every raw input event, key-ups included, before any mapping.
    void receivedInput();
    // Actions for the page, in order.
    void hostInput(const QStringList& actions);

private slots:
    void remapInput(const QString& source, const QString& keycode, InputBase::InputkeyState keyState);
    void autoRepeatTimeout();
    void focusWindowChanged(QWindow* window);

private:
    explicit InputComponent(QObject* parent = nullptr);

    // The steps of remapInput. A key-up ends the repetition and settles the pending long/short press.
    void releaseKey();
    // The actions a key's map entries send now, in order; string actions of a key that is held (not a
    // single press) are also kept for the repetition, and the first long/short entry waits for a key-up.
    QStringList queueActions(const QVariantList& entries, bool singlePress);
    // Starts the first repetition interval when there is something to repeat and repetition is enabled.
    void startAutoRepeat();
    // To the page once it has said hello; before that, only the host commands among them run.
    void routeActions(const QStringList& queue);

    QHash<QString, ReceiverSlot> m_hostCommands;
    QList<InputBase*> m_backends;
    InputMapping* m_inputMapping;
    QTimer* m_repeatTimer;
    QStringList m_repeatActions;
    QVariantMap m_pendingPress;
    QElapsedTimer m_pressClock;
    // The window that had the focus; when it loses it, no key release will come for a held key.
    QPointer<QWindow> m_focusWindow;
};
