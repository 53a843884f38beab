#pragma once

#include <QDebug>
#include <QMessageLogger>
#include <QString>

// A message that carries its source file, line and function into the log line. Only the paths and
// the local JSON server code use it; every other message has no function and line 0.
#define LOG_HERE QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO)

// The process-wide message handler: level filter, one pattern, credential masking, a copy to
// standard error on request and one log file per run. The handler may be entered from any thread.
namespace Log {
// The most one run writes into its log file: past it one line says that the rest is not logged, and
// only a fatal message is still written. The terminal copy goes on.
const qint64 MaxFileBytes = qint64(128) * 1024 * 1024;

// The one log file of a run, in the user's log directory, named after the product.
QString FilePath();
void Init();
void Uninit();
void EnableTerminalOutput();
// The level of a "logLevel" text: trace 0 ... fatal 5, other text 1, empty text -1 (leave as is).
int LevelFromText(const QString& text);
// Logs "Setting log level to:" and sets the level of the text; an empty text changes nothing. The
// application hands it the configured "logLevel" once its document is loaded.
void ApplyLogLevel(const QString& text);
bool ShouldLogInfo();
// Masks, in place, every credential that follows one of the known markers.
void CensorAuthTokens(QString& line);
}
