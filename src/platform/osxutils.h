#pragma once

#include <QList>
#include <QString>

// The few calls into the operating system that other code needs. This is the stand-in for the
// platform this program was designed on: the host name, and the cursor through Qt's override cursor.
// System events (shut down, restart, sleep) are recorded for tests and never acted on, so nothing
// here can take down the machine it runs on.
namespace OSXUtils {
QString ComputerName();
// Returns the status of the request, 0 when it was "sent" (recorded).
int SendAppleEventToSystemProcess(quint32 eventId);
// Hides (false) or shows (true) the mouse cursor. Calls nest like the platform's: every hide needs
// one show. GUI thread.
void SetCursorVisible(bool visible);

// For tests: the requests made so far, and the status the next requests return.
QList<quint32> RecordedSystemEvents();
void SetSystemEventStatus(int status);
bool IsCursorHidden();
}
