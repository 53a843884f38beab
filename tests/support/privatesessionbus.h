#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

#include <signal.h>
#include <sys/types.h>

// A session bus of the test's own: a dbus-daemon started for it and ended with it, so nothing ever
// reaches the desktop's real session bus. The test points DBUS_SESSION_BUS_ADDRESS at it before
// anything in the process connects to the session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        QProcess daemon;
        daemon.start("dbus-daemon", { "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1" });
        // The forked daemon keeps running; the starter ends once both lines are written.
        if (!daemon.waitForFinished(30000) || daemon.exitCode() != 0)
            return;
        const QList<QByteArray> lines = daemon.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() != 2)
            return;
        m_address = lines.at(0).trimmed();
        m_pid = lines.at(1).trimmed().toLongLong();
    }

    ~PrivateSessionBus()
    {
        if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGTERM);
            // A stopped daemon takes the signal once it runs again.
            ::kill(pid_t(m_pid), SIGCONT);
        }
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty() && m_pid > 0; }
    QString address() const { return QString::fromUtf8(m_address); }
    // Makes it the session bus of this process.
    void makeSessionBus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address); }
    // A connection of its own to it, under name.
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address(), name); }
    // Stops the daemon as a debugger or a frozen session would: its socket still takes connections,
    // and nobody answers on them until resume().
    bool stop() const { return m_pid > 0 && ::kill(pid_t(m_pid), SIGSTOP) == 0; }
    bool resume() const { return m_pid > 0 && ::kill(pid_t(m_pid), SIGCONT) == 0; }

private:
    QByteArray m_address;
    qint64 m_pid = 0;
};
