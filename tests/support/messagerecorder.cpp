/*
 * Puts a handler in front of Qt's current one, which stores each message with its type and passes
 * it on. The lists only grow, even across uninstall(), so a number from mark() stays a valid
 * start.
 */
#include "messagerecorder.h"

#include <QList>
#include <QMutex>
#include <QtGlobal>

namespace {
QMutex g_mutex;
QStringList g_messages;
QList<QtMsgType> g_types;
QtMessageHandler g_previous = nullptr;
bool g_installed = false;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker locker(&g_mutex);
        g_messages << message;
        g_types << type;
    }
    // Called without the lock, since a handler that used mark() or since() would deadlock on it.
    if (g_previous)
        g_previous(type, context, message);
}
}

void MessageRecorder::install()
{
    // A second install would make record() its own predecessor and recurse without end.
    if (g_installed)
        return;
    g_previous = qInstallMessageHandler(record);
    g_installed = true;
}

void MessageRecorder::uninstall()
{
    if (!g_installed)
        return;
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_installed = false;
}

int MessageRecorder::mark()
{
    QMutexLocker locker(&g_mutex);
    return g_messages.size();
}

QStringList MessageRecorder::since(int mark)
{
    QMutexLocker locker(&g_mutex);
    return g_messages.mid(mark);
}

QStringList MessageRecorder::warningsSince(int mark)
{
    QMutexLocker locker(&g_mutex);
    QStringList warnings;
    for (int i = qMax(mark, 0); i < g_messages.size(); ++i) {
        // Both lists grow under one lock, so an index means the same message in each.
        if (g_types.at(i) != QtDebugMsg && g_types.at(i) != QtInfoMsg)
            warnings << g_messages.at(i);
    }
    return warnings;
}

bool MessageRecorder::contains(int mark, const QString& text)
{
    for (const QString& message : since(mark)) {
        if (message.contains(text))
            return true;
    }
    return false;
}
