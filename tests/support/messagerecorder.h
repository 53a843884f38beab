#pragma once

#include <QString>
#include <QStringList>

// Keeps every message of the process (and hands it on to the handler that was there before), so a
// test can look at what was logged inside asynchronous steps. Any thread.
namespace MessageRecorder {
void install();
void uninstall();
// The number of messages so far: the start of what since() returns.
int mark();
QStringList since(int mark);
// The warning, critical and fatal messages since mark (also those a test expects and ignores).
QStringList warningsSince(int mark);
// Whether one of the messages since mark contains text.
bool contains(int mark, const QString& text);
}
