#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The built program as a child process, in the test's home, for end-to-end tests. The display is
// the one the test runs on (Xvfb in the test command). Waits are on events, with generous bounds.
class ProgramRunner {
public:
    ProgramRunner();
    ~ProgramRunner(); // kills the program if it still runs

    void start(const QStringList& arguments = QStringList());
    // Starts it windowed, in its default place, with its output going to files in the test's home.
    void startWindowed();
    // Closes the main window and waits until the program has ended by itself with status 0.
    bool closeAndExitCleanly();
    // True once the log file holds a line containing text.
    bool waitForLog(const QString& text, int timeoutMs = 60000);
    bool waitForExit(int timeoutMs = 60000);
    // Asks the window system to close the main window (as the close button does).
    bool closeMainWindow(int timeoutMs = 30000);
    // Waits until the program's GUI thread has done everything it was given before: a line it cannot
    // parse, sent to its single-instance socket, is answered by a warning from its event loop.
    bool waitForEventLoop(int timeoutMs = 30000);

    QString log() const;
    QProcess& process() { return m_process; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QByteArray standardOutput() { return m_out += m_process.readAllStandardOutput(); }
    QByteArray standardError() { return m_err += m_process.readAllStandardError(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    int m_barriers = 0;
    QByteArray m_out;
    QByteArray m_err;
};
