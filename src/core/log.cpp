/*
 * Passes Qt messages through one handler, which filters by level, formats, masks credentials, then
 * prints to the terminal and writes to the file. Log::Init() installs the handler, and the first
 * message that passes the filter opens the file. The level and the terminal switch are atomics,
 * set from outside without the handler's mutex; the file and its counters change only while that
 * mutex is held. A fatal message passes both the level filter and the size limit, then aborts the
 * process.
 */
#include "core/log.h"

#include "shared/names.h"
#include "shared/paths.h"
#include "shared/version.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
std::atomic<int> logLevel { 0 };
std::atomic<bool> logToTerminal { false };

// On the same scale as LevelFromText(): at level 3 ("warn") an info message (2) is dropped and a
// warning (3) is kept. Levels 0 and 1 both let everything through.
const QHash<QtMsgType, int> messageLevelValue = {
    { QtDebugMsg, 1 },
    { QtInfoMsg, 2 },
    { QtWarningMsg, 3 },
    { QtCriticalMsg, 4 },
    { QtFatalMsg, 5 },
};

const char* const credentialMarkers[] = {
    "api_key=",
    "X-Fennimark-Token%3D",
    "X-Fennimark-Token=",
    "ApiKey=",
    "AccessToken=",
    "AccessToken\":\"",
};

// Touched only with the handler's mutex held.
std::unique_ptr<QFile> logFile;
bool logFileOpen = false;
qint64 logFileBytes = 0;
bool logFileFull = false;

// Room kept below the limit for the line that says the limit is reached and for a fatal message.
const qint64 LogFileReserveBytes = 64 * 1024;

// A message logged by something the handler itself calls must not wait for the mutex it holds.
thread_local bool insideHandler = false;

bool endsCredential(QChar c) { return c.isSpace() || c == '&' || c == ';' || c == '"' || c == '\''; }

// Overwrites in place, so the line keeps its length: "api_key=abc&n=1" becomes "api_key=xxx&n=1".
// The search resumes at the end of the masked value, so repeated markers are masked too.
void censorAfterMarker(QString& line, const QString& marker)
{
    int pos = line.indexOf(marker);
    while (pos >= 0) {
        int end = pos + marker.size();
        while (end < line.size() && !endsCredential(line[end]))
            line[end++] = 'x';
        pos = line.indexOf(marker, end);
    }
}

void openLogFile()
{
    const QString path = Log::FilePath();
    logFile = std::make_unique<QFile>(path);
    // The log can hold addresses and names of the user's server: owner-only, also when it existed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    logFileOpen = logFile->open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle);
    // Once opened, the QFile closes the descriptor itself; after a failed open it is still ours to
    // close.
    if (!logFileOpen)
        ::close(fd);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (insideHandler) {
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }

    static QMutex mutex;
    QMutexLocker locker(&mutex);
    insideHandler = true;

    if (messageLevelValue.value(type) < logLevel && type != QtFatalMsg) {
        insideHandler = false;
        return;
    }

    // The pointer is set even when opening fails, so the file is tried once per process and a
    // later message cannot truncate it again.
    if (!logFile)
        openLogFile();

    QString line = qFormatLogMessage(type, context, message);
    // Masking comes before both outputs, so terminal and file get the same masked line.
    Log::CensorAuthTokens(line);

    if (logToTerminal) {
        fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        fflush(stderr);
    }

    if (logFileOpen && (!logFileFull || type == QtFatalMsg)) {
        QByteArray bytes = line.toUtf8();
        bytes += '\n';
        // Whoever fills the log (a page's console, a flood of socket clients), the disk keeps its room;
        // the message that ends the process is still written.
        if (logFileBytes + bytes.size() > Log::MaxFileBytes - LogFileReserveBytes && type != QtFatalMsg) {
            bytes
                = qFormatLogMessage(QtWarningMsg, QMessageLogContext(),
                      QStringLiteral("The log file has reached its limit of %1 MiB: the rest of this run is not logged")
                          .arg(Log::MaxFileBytes / (1024 * 1024)))
                      .toUtf8()
                + '\n';
            logFileFull = true;
        }
        // Counting from 0 is right because the file was truncated when it was opened.
        logFileBytes += logFile->write(bytes);
        logFile->flush();
    }

    if (type == QtFatalMsg)
        abort();

    insideHandler = false;
}
}

QString Log::FilePath() { return Paths::logDir(Names::MainName() + ".log"); }

void Log::Init()
{
    // Logged before the handler is installed, so this line goes to the handler that was in place
    // before.
    qDebug() << "Logging to " << Log::FilePath().toUtf8().constData();

    qSetMessagePattern("%{time yyyy-MM-dd hh:mm:ss.zzz} [%{type}] %{function} @ %{line} - %{message}");
    qInstallMessageHandler(logMessageHandler);

    qInfo() << "Starting Orvelle Media Player version:" << Version::GetVersionString().toUtf8().constData()
            << "build date:" << Version::GetBuildDate().toUtf8().constData();
    qInfo() << QString("  Running on: %1 [%2] arch %3")
                   .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture())
                   .toUtf8()
                   .constData();
    qInfo() << "  Qt Version:" << QT_VERSION_STR << QString("[%1]").arg(QSysInfo::buildAbi()).toUtf8().constData();
}

void Log::Uninit() { qInstallMessageHandler(nullptr); }

void Log::EnableTerminalOutput() { logToTerminal = true; }

int Log::LevelFromText(const QString& text)
{
    if (text.isEmpty())
        return -1;
    static const char* const names[] = { "trace", "debug", "info", "warn", "error", "fatal" };
    // The index is the level, so the order of the names matters. The comparison is case-sensitive:
    // "INFO" matches nothing and gives 1.
    for (int level = 0; level < 6; ++level) {
        if (text == QLatin1String(names[level]))
            return level;
    }
    return 1;
}

void Log::ApplyLogLevel(const QString& text)
{
    const int level = LevelFromText(text);
    if (level < 0)
        return;
    // Logged before the change, so the old level decides whether it appears: a switch from "info"
    // to "error" is still announced.
    qInfo() << "Setting log level to:" << text;
    logLevel = level;
}

// True for levels 0 to 2, the ones at which the handler keeps an info message (2).
bool Log::ShouldLogInfo() { return logLevel < 3; }

void Log::CensorAuthTokens(QString& line)
{
    for (const char* marker : credentialMarkers)
        censorAfterMarker(line, QString::fromLatin1(marker));
}
