/*
 * Answers host name queries, logs requested system events and counts cursor hides. One mutex
 * covers the event log and the status returned for it. The hide count has no lock and belongs to
 * the GUI thread.
 */
#include "platform/osxutils.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMutex>
#include <QSysInfo>

namespace {
QMutex eventsMutex;
QList<quint32> recordedEvents;
int eventStatus = OSXUtils::SystemEventNotSent;
int cursorHideCount = 0;
}

QString OSXUtils::ComputerName() { return QSysInfo::machineHostName(); }

int OSXUtils::SendAppleEventToSystemProcess(quint32 eventId)
{
    QMutexLocker locker(&eventsMutex);
    // The page can ask as often as it likes: only the latest requests are kept.
    constexpr int keptEvents = 64;
    // Dropping the oldest first keeps the list at 64: the 65th request pushes out the first.
    if (recordedEvents.size() >= keptEvents)
        recordedEvents.removeFirst();
    recordedEvents.append(eventId);
    return eventStatus;
}

void OSXUtils::SetCursorVisible(bool visible)
{
    if (!qGuiApp)
        return;
    if (visible) {
        // A show without a matching hide is ignored, since restoring could pop an override cursor
        // set by other code.
        if (cursorHideCount > 0) {
            --cursorHideCount;
            QGuiApplication::restoreOverrideCursor();
        }
    } else {
        ++cursorHideCount;
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    }
}

QList<quint32> OSXUtils::RecordedSystemEvents()
{
    QMutexLocker locker(&eventsMutex);
    return recordedEvents;
}

void OSXUtils::ClearRecordedSystemEvents()
{
    QMutexLocker locker(&eventsMutex);
    recordedEvents.clear();
}

void OSXUtils::SetSystemEventStatus(int status)
{
    QMutexLocker locker(&eventsMutex);
    eventStatus = status;
}

bool OSXUtils::IsCursorHidden() { return cursorHideCount > 0; }
