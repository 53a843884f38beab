#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

// The desktop's login manager as far as the program uses it: the service "org.freedesktop.login1" with
// the interface "org.freedesktop.login1.Manager" at /org/freedesktop/login1, on a test's private bus.
// CanPowerOff, CanReboot and CanSuspend answer the text the test sets ("yes" unless told otherwise);
// PowerOff, Reboot and Suspend record their call with its argument and answer an empty reply. Any of
// them can instead answer an error (Refused), never answer (Silent), or answer only when the test
// releases the call (held()).
//
// It serves from a thread of its own, so it answers while the test's own thread waits on a call to it.
// The test's thread makes, sets and reads it.
class LoginManagerStandIn {
public:
    // Answers that are no text: an error reply, and no reply at all.
    static const QString Refused;
    static const QString Silent;
    // The answer text, given only at the next releaseHeld().
    static QString held(const QString& text);
    // The error a refusal carries, as the login manager names a request it will not carry out without
    // asking the user.
    static const QString RefusalName;
    static const QString RefusalMessage;

    // Connects to the bus at address and takes the service's name there.
    explicit LoginManagerStandIn(const QString& address);
    ~LoginManagerStandIn();

    LoginManagerStandIn(const LoginManagerStandIn&) = delete;
    LoginManagerStandIn& operator=(const LoginManagerStandIn&) = delete;

    bool isOnBus() const;
    // The answer of method ("CanPowerOff", ..., "PowerOff", ...): a text (the Can* queries), Refused or
    // Silent; an empty text puts back the usual answer.
    void setAnswer(const QString& method, const QString& answer);
    // Every method call so far, in order: "CanPowerOff()", "PowerOff(false)", ...
    QStringList calls() const;
    void clearCalls();
    // Sends the answers of the calls held so far.
    void releaseHeld();

private:
    class Service;
    QThread m_thread;
    // Lives in m_thread, which deletes it as it ends.
    Service* m_service = nullptr;
    QString m_connectionName;
    bool m_onBus = false;
};
