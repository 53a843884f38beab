/*
 * Starts the built program and drives it from outside, through its log file, its local socket and
 * a helper that closes its window. The polling loops pause in short waitForFinished() calls, so
 * they notice when the program ends instead of sitting out the timeout.
 */
#include "programrunner.h"

#include "shared/paths.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>

ProgramRunner::ProgramRunner()
{
    m_process.setProcessEnvironment(TestEnvironment::processEnvironment());
    m_process.setProgram(TestEnvironment::programPath());
}

ProgramRunner::~ProgramRunner()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

void ProgramRunner::start(const QStringList& arguments)
{
    m_process.setArguments(arguments);
    m_process.start();
    m_process.waitForStarted(30000);
}

void ProgramRunner::startWindowed()
{
    // With output sent to files, standardOutput() and standardError() have nothing to read.
    m_process.setStandardOutputFile(TestEnvironment::home() + "/program.out");
    m_process.setStandardErrorFile(TestEnvironment::home() + "/program.err");
    start({ QStringLiteral("--windowed") });
}

bool ProgramRunner::closeAndExitCleanly()
{
    return closeMainWindow() && waitForExit() && exitStatus() == QProcess::NormalExit && exitCode() == 0;
}

QString ProgramRunner::log() const
{
    QFile file(TestEnvironment::logFile());
    // A log that cannot be opened yet reads as empty, so waitForLog() keeps trying.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool ProgramRunner::waitForLog(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (log().contains(text))
            return true;
        // The program may have written its last lines between the check above and its end, so the
        // log is read once more.
        if (m_process.state() == QProcess::NotRunning)
            return log().contains(text);
        m_process.waitForFinished(50);
    }
    return false;
}

bool ProgramRunner::waitForEventLoop(int timeoutMs)
{
    // A connection of its own each time: the program warns only so often about one client.
    QLocalSocket channel;
    channel.connectToServer(Paths::socketName(QStringLiteral("tdxUniqueApplication")));
    if (!channel.waitForConnected(timeoutMs))
        return false;
    const QString warning = QStringLiteral("Failed to parse message from client:");
    channel.write("barrier\r\n");
    if (!channel.waitForBytesWritten(timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    // m_barriers counts the warnings already waited for: after two successful calls, the third
    // waits until the log holds three.
    while (log().count(warning) <= m_barriers) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForFinished(50);
    }
    ++m_barriers;
    return true;
}

bool ProgramRunner::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so that case is
    // answered first.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

bool ProgramRunner::closeMainWindow(int timeoutMs)
{
    // The window may not be mapped yet: try until it is there.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QProcess closer;
        closer.start(QStringLiteral(ORVELLE_TEST_CLOSEWINDOW), { QString::number(pid()) });
        if (closer.waitForFinished(10000) && closer.exitStatus() == QProcess::NormalExit && closer.exitCode() == 0)
            return true;
        // Pauses before the next attempt, but returns at once if the program ends.
        m_process.waitForFinished(200);
    }
    return false;
}
