#pragma once

#include <QList>
#include <QString>

// The few calls into the operating system that other code needs. This is the stand-in for the
// platform this program was designed on: the host name, and the cursor through Qt's override cursor.
// System events (shut down, restart, sleep) are recorded for tests and never acted on, so nothing
// here can take down the machine it runs on.
namespace OSXUtils {
// The events of the system process, by their four-character codes.
enum SystemEvent : quint32 {
    ShutDownEvent = 0x73687574, // 'shut'
    RestartEvent = 0x72657374, // 'rest'
    SleepEvent = 0x736C6570, // 'slep'
};
// The status a system event gets unless a test sets another: it was not sent. Its low 16 bits are
// not 0, so the request counts as failed and the page is never told that the computer is acting.
constexpr int SystemEventNotSent = -1;

QString ComputerName();
// Records the event and returns the status of the request: 0 (in its low 16 bits) when it was sent,
// which only a test can make it answer.
int SendAppleEventToSystemProcess(quint32 eventId);
// Hides (false) or shows (true) the mouse cursor. Calls nest like the platform's: every hide needs
// one show. GUI thread.
void SetCursorVisible(bool visible);

// For tests: the latest requests (the last 64), and the status the next requests return.
QList<quint32> RecordedSystemEvents();
void ClearRecordedSystemEvents();
void SetSystemEventStatus(int status);
bool IsCursorHidden();
}
