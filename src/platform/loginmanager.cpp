#include "platform/loginmanager.h"

#include "platform/busprobe.h"
#include "platform/systembus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QLocalSocket>
#include <QStringList>
#include <QTimer>

const QString LoginManager::Service = QStringLiteral("org.freedesktop.login1");
const QString LoginManager::Path = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager::Interface = QStringLiteral("org.freedesktop.login1.Manager");

namespace {
LoginManager* replacement = nullptr;
int lastConnection = 0;

constexpr std::array<LoginManager::Action, 3> Actions { LoginManager::PowerOff, LoginManager::Reboot,
    LoginManager::Suspend };

QString methodName(LoginManager::Action action)
{
    switch (action) {
    case LoginManager::PowerOff:
        return QStringLiteral("PowerOff");
    case LoginManager::Reboot:
        return QStringLiteral("Reboot");
    case LoginManager::Suspend:
        return QStringLiteral("Suspend");
    }
    return QString();
}

QString describe(const QDBusError& error) { return error.name() + QStringLiteral(": ") + error.message(); }

// Errors that mean nobody answered, as opposed to an answer that refuses.
bool unanswered(const QDBusError& error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut || error.type() == QDBusError::Disconnected;
}
}

LoginManager& LoginManager::instance()
{
    if (replacement)
        return *replacement;
    static LoginManager systemBusManager;
    return systemBusManager;
}

void LoginManager::setInstance(LoginManager* manager) { replacement = manager; }

LoginManager::LoginManager(const QString& address, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_connectionName(QStringLiteral("orvelle-login-manager-%1").arg(++lastConnection))
    , m_probeTimer(new QTimer(this))
{
    m_probeTimer->setSingleShot(true);
    connect(m_probeTimer, &QTimer::timeout, this, [this]() {
        notice(QStringLiteral("the system bus did not answer"));
        endProbe();
        finishRound();
    });
}

LoginManager::~LoginManager()
{
    // The calls under way go before their connection does.
    qDeleteAll(findChildren<QDBusPendingCallWatcher*>());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection LoginManager::connection() const { return QDBusConnection(m_connectionName); }

bool LoginManager::isConnected() const { return connection().isConnected(); }

bool LoginManager::allows(Action action) const { return m_allows.at(action); }

void LoginManager::refresh()
{
    if (m_roundActive)
        return;
    m_roundActive = true;
    ++m_round;
    m_sinceRound.start();
    m_roundAllows = {};
    m_roundHadProblem = false;
    // From the event loop, so that a round never ends inside the call that asked for it.
    QMetaObject::invokeMethod(this, &LoginManager::startRound, Qt::QueuedConnection);
}

void LoginManager::refreshIfStale()
{
    if (!m_sinceRound.isValid() || m_sinceRound.hasExpired(RefreshIntervalMs))
        refresh();
}

void LoginManager::startRound()
{
    if (connection().isConnected()) {
        query();
        return;
    }
    // A bus that went away leaves a connection that cannot come back.
    QDBusConnection::disconnectFromBus(m_connectionName);
    probe();
}

void LoginManager::probe()
{
    const QString address = m_address.isEmpty() ? SystemBus::address() : m_address;
    QString path;
    m_entry = SystemBus::socketEntry(address, &path);
    if (m_entry.isEmpty()) {
        notice(address.isEmpty() ? QStringLiteral("no system bus")
                                 : QStringLiteral("no socket path in the bus address ") + address);
        finishRound();
        return;
    }

    m_probe = new QLocalSocket(this);
    QLocalSocket* socket = m_probe;
    connect(socket, &QLocalSocket::connected, this, [socket]() { socket->write(BusProbe::greeting()); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, path]() {
        if (socket != m_probe || !socket->canReadLine())
            return;
        const bool bus = BusProbe::isBusAnswer(socket->readLine());
        endProbe();
        if (bus) {
            connectBus(m_entry);
            return;
        }
        notice(QStringLiteral("no bus answers at ") + path);
        finishRound();
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket, path]() {
        if (socket != m_probe)
            return;
        notice(QStringLiteral("the system bus cannot be reached at %1: %2").arg(path, socket->errorString()));
        endProbe();
        finishRound();
    });
    m_probeTimer->start(ProbeTimeoutMs);
    socket->connectToServer(path);
}

void LoginManager::endProbe()
{
    m_probeTimer->stop();
    if (!m_probe)
        return;
    QLocalSocket* socket = m_probe;
    m_probe = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LoginManager::connectBus(const QString& entry)
{
    const QDBusConnection bus = QDBusConnection::connectToBus(entry, m_connectionName);
    if (!bus.isConnected()) {
        notice(QStringLiteral("the system bus refused the connection: ") + describe(bus.lastError()));
        QDBusConnection::disconnectFromBus(m_connectionName);
        finishRound();
        return;
    }
    query();
}

void LoginManager::query()
{
    const QDBusConnection bus = connection();
    m_pendingQueries = int(Actions.size());
    for (const Action action : Actions) {
        const QDBusMessage call
            = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Can") + methodName(action));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, QueryTimeoutMs), this);
        const int round = m_round;
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, round, action](QDBusPendingCallWatcher* finished) { answered(round, action, finished); });
    }
}

void LoginManager::answered(int round, Action action, QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    if (round != m_round || !m_roundActive)
        return;
    const QDBusPendingReply<QString> reply = *watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        if (!unanswered(error) && round >= m_silentUntilRound)
            m_silent = false;
        notice(QStringLiteral("Can%1 failed: %2").arg(methodName(action), describe(error)));
    } else {
        if (round >= m_silentUntilRound)
            m_silent = false;
        const QString answer = reply.value();
        m_roundAllows.at(action) = answer == QLatin1String("yes") || answer == QLatin1String("challenge");
    }
    if (--m_pendingQueries == 0)
        finishRound();
}

void LoginManager::finishRound()
{
    m_roundActive = false;
    m_pendingQueries = 0;
    const bool changed = m_allows != m_roundAllows || !m_everEnded;
    m_allows = m_roundAllows;
    m_everEnded = true;
    if (changed) {
        QStringList allowed;
        for (const Action action : Actions) {
            if (m_allows.at(action))
                allowed << methodName(action);
        }
        qInfo() << "Power actions the login manager allows:" << allowed;
    }
    // A problem that comes back after a round without one is told again.
    if (!m_roundHadProblem)
        m_problem.clear();
    emit refreshed();
}

void LoginManager::notice(const QString& problem)
{
    m_roundHadProblem = true;
    // Said once, not at every round the page asks for.
    if (problem == m_problem)
        return;
    m_problem = problem;
    qInfo() << "Login manager:" << problem;
}

LoginManager::Result LoginManager::request(Action action)
{
    Result result;
    const QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        // The bus may be there by the next request.
        refreshIfStale();
        result.error = QStringLiteral("not connected to the system bus");
        return result;
    }
    if (m_silent) {
        refreshIfStale();
        result.error = QStringLiteral("the login manager has not answered since an earlier request");
        return result;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, methodName(action));
    call << false; // interactive: never ask the user for a password on the page's behalf
    const QDBusMessage reply = bus.call(call, QDBus::Block, ActionTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        result.done = true;
        return result;
    }
    const QDBusError error(reply);
    result.error = methodName(action) + QStringLiteral(": ") + describe(error);
    if (unanswered(error)) {
        m_silent = true;
        // The answers of a round under way were asked for before this request: only a later round counts.
        m_silentUntilRound = m_round + 1;
        if (!m_roundActive)
            refresh();
    }
    return result;
}
