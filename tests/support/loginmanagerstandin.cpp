/*
 * Plays the login manager over D-Bus: calls reach a service object in a thread of its own, which
 * logs them and looks up the answer set for the method. Marker texts select an error, silence or a
 * reply kept for later. The test's thread works on the same answers, calls and held replies
 * through the outer class, so both sides take the service's mutex. The service is in its running
 * thread before it is exported, and leaves the bus before that thread ends.
 */
#include "loginmanagerstandin.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

const QString LoginManagerStandIn::Refused = QStringLiteral("(refused)");
const QString LoginManagerStandIn::Silent = QStringLiteral("(silent)");
namespace {
// A held answer travels as one string: held("no") gives "(held)no", and the service cuts the
// prefix off again.
const QString HeldPrefix = QStringLiteral("(held)");
}
const QString LoginManagerStandIn::RefusalName
    = QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
const QString LoginManagerStandIn::RefusalMessage = QStringLiteral("Interactive authentication required.");

namespace {
const QString ServiceName = QStringLiteral("org.freedesktop.login1");
const QString ObjectPath = QStringLiteral("/org/freedesktop/login1");
// Qt keeps D-Bus connections by name for the whole process, so a running number gives each
// instance its own.
int lastConnection = 0;
}

// The public slots are what the bus sees as methods, under the interface named in the class info.
// QDBusContext gives them the message being handled, which error and delayed replies need.
class LoginManagerStandIn::Service : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_answers;
    QStringList m_calls;
    QList<QDBusMessage> m_held;

public slots:
    QString CanPowerOff() { return query(QStringLiteral("CanPowerOff")); }
    QString CanReboot() { return query(QStringLiteral("CanReboot")); }
    QString CanSuspend() { return query(QStringLiteral("CanSuspend")); }
    void PowerOff(bool interactive) { act(QStringLiteral("PowerOff"), interactive); }
    void Reboot(bool interactive) { act(QStringLiteral("Reboot"), interactive); }
    void Suspend(bool interactive) { act(QStringLiteral("Suspend"), interactive); }

private:
    // Records the call and gives its answer, or sends the error or holds the reply back.
    QString answer(const QString& call, const QString& method, const QString& usual)
    {
        QString answer;
        {
            // The lock ends with this block. QMutex is not recursive, so the held branch below
            // could not lock it again otherwise.
            QMutexLocker locker(&m_mutex);
            m_calls << call;
            answer = m_answers.value(method, usual);
        }
        if (answer == Refused) {
            sendErrorReply(RefusalName, RefusalMessage);
            // After an error reply or setDelayedReply(true), QtDBus does not send the returned
            // value, so the empty string never reaches the caller.
            return QString();
        }
        if (answer == Silent) {
            // Never answered: the caller's own timeout ends the call.
            setDelayedReply(true);
            return QString();
        }
        if (answer.startsWith(HeldPrefix)) {
            setDelayedReply(true);
            QMutexLocker locker(&m_mutex);
            // The reply is built now because message() is valid only while the call is being
            // handled.
            m_held << message().createReply(answer.mid(HeldPrefix.size()));
            return QString();
        }
        return answer;
    }

    QString query(const QString& method) { return answer(method + QStringLiteral("()"), method, "yes"); }

    void act(const QString& method, bool interactive)
    {
        // The returned text is dropped, as these slots answer with an empty reply; the call
        // matters for the record and for the refused, silent and held cases.
        answer(QStringLiteral("%1(%2)").arg(method, interactive ? "true" : "false"), method, QString());
    }
};

QString LoginManagerStandIn::held(const QString& text) { return HeldPrefix + text; }

LoginManagerStandIn::LoginManagerStandIn(const QString& address)
    : m_service(new Service)
    , m_connectionName(QStringLiteral("login-manager-stand-in-%1").arg(++lastConnection))
{
    m_thread.setObjectName(QStringLiteral("login-manager-stand-in"));
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    // QtDBus runs the slots in the thread the object lives in, so the move comes before the object
    // is registered.
    m_service->moveToThread(&m_thread);
    m_thread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    // The object is registered before the name is taken, so a client that sees the service also
    // finds its object. A failed step skips the ones after it.
    m_onBus = bus.isConnected() && bus.registerObject(ObjectPath, m_service, QDBusConnection::ExportAllSlots)
        && bus.registerService(ServiceName);
}

LoginManagerStandIn::~LoginManagerStandIn()
{
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(ServiceName);
    bus.unregisterObject(ObjectPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
}

bool LoginManagerStandIn::isOnBus() const { return m_onBus; }

void LoginManagerStandIn::setAnswer(const QString& method, const QString& answer)
{
    QMutexLocker locker(&m_service->m_mutex);
    if (answer.isEmpty())
        m_service->m_answers.remove(method);
    else
        m_service->m_answers.insert(method, answer);
}

QStringList LoginManagerStandIn::calls() const
{
    QMutexLocker locker(&m_service->m_mutex);
    return m_service->m_calls;
}

void LoginManagerStandIn::clearCalls()
{
    QMutexLocker locker(&m_service->m_mutex);
    m_service->m_calls.clear();
}

void LoginManagerStandIn::releaseHeld()
{
    QList<QDBusMessage> held;
    {
        QMutexLocker locker(&m_service->m_mutex);
        // Taking the whole list under the lock lets the replies go out without it; a call held
        // meanwhile waits for the next release.
        held.swap(m_service->m_held);
    }
    QDBusConnection bus(m_connectionName);
    for (const QDBusMessage& reply : held)
        bus.send(reply);
}

#include "loginmanagerstandin.moc"
