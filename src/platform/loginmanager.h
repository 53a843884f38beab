#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>

class QDBusPendingCallWatcher;
class QLocalSocket;
class QTimer;

// The power actions of the desktop's login manager (systemd-logind: the service "org.freedesktop.login1"
// on the system bus), reduced to what the power component needs: which of power off, reboot and suspend
// it allows this user, and a request to carry one out, never an interactive one.
//
// The window never waits on the bus to learn what is allowed: CanPowerOff, CanReboot and CanSuspend are
// asked asynchronously, in rounds, and allows() serves the answers of the latest round that ended (all
// false before the first, and for every answer but "yes" and "challenge", an error or no bus). A request
// is the one call that waits, because its caller is told at once whether it went through: it waits at
// most ActionTimeoutMs; after one went unanswered, requests fail at once until the login manager has
// answered a round begun since.
//
// Qt's connection to a bus waits without end for a bus that accepts the connection and never speaks, so
// before connecting the bus is asked over a plain local socket to list its authentication mechanisms;
// only a bus that answers within ProbeTimeoutMs is connected to. Only a socket path is ever used (see
// SystemBus), and nothing is connected to until a round is asked for.
//
// instance() is the one the power component uses: by default one on the system bus, made at first use,
// so a test can point DBUS_SYSTEM_BUS_ADDRESS elsewhere first, or hand in one of its own. GUI thread only.
class LoginManager : public QObject {
    Q_OBJECT
public:
    enum Action { PowerOff, Reboot, Suspend };
    Q_ENUM(Action)

    struct Result {
        bool done = false;
        // When not done: the login manager's error (name and message), or what kept the request from it.
        QString error;
    };

    static LoginManager& instance();
    // For tests: the instance from now on; null puts back the default one. The caller keeps ownership
    // and sets another before deleting it.
    static void setInstance(LoginManager* manager);

    // address: a D-Bus address; empty means the system bus's, looked up at each connection attempt.
    explicit LoginManager(const QString& address = QString(), QObject* parent = nullptr);
    ~LoginManager() override;

    // What the latest round that ended said about action.
    bool allows(Action action) const;
    // Begins a round (connecting first where no connection stands) unless one is under way; returns at
    // once. refreshed() follows when it ends.
    void refresh();
    // refresh() unless a round began less than RefreshIntervalMs ago: how often the page can make the
    // program ask.
    void refreshIfStale();
    // Asks for the action with interactive false and waits for the answer (see above).
    Result request(Action action);

    bool isConnected() const;
    // Whether a round is under way.
    bool isRefreshing() const { return m_roundActive; }

    static const QString Service;
    static const QString Path;
    static const QString Interface;
    static constexpr int ActionTimeoutMs = 2000;
    static constexpr int QueryTimeoutMs = 10000;
    static constexpr int ProbeTimeoutMs = 5000;
    static constexpr int RefreshIntervalMs = 5000;

signals:
    // A round ended: allows() gives what it learnt.
    void refreshed();

private:
    QDBusConnection connection() const;
    void startRound();
    void probe();
    void endProbe();
    void connectBus(const QString& entry);
    void query();
    void answered(int round, Action action, QDBusPendingCallWatcher* watcher);
    void finishRound();
    void notice(const QString& problem);

    QString m_address;
    QString m_connectionName;
    QLocalSocket* m_probe = nullptr;
    QTimer* m_probeTimer = nullptr;
    QString m_entry;

    bool m_roundActive = false;
    int m_round = 0;
    int m_pendingQueries = 0;
    QElapsedTimer m_sinceRound;
    std::array<bool, 3> m_roundAllows {};
    std::array<bool, 3> m_allows {};
    bool m_everEnded = false;
    bool m_roundHadProblem = false;

    // Requests fail at once until a round numbered from m_silentUntilRound on has been answered.
    bool m_silent = false;
    int m_silentUntilRound = 0;
    QString m_problem;
};
