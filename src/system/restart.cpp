/*
 * Keeps one pending program path in a file-level string, where empty means no request and a later
 * request replaces an earlier one.
 */
#include "system/restart.h"

#include <QDebug>
#include <QProcess>

namespace {
QString g_restartProgram;
}

void Restart::request(const QString& program) { g_restartProgram = program; }

bool Restart::isRequested() { return !g_restartProgram.isEmpty(); }

QStringList Restart::argumentsFor(const QStringList& parseList) { return parseList.mid(1); }

bool Restart::startPending(const QStringList& parseList)
{
    if (!isRequested())
        return false;

    const QString program = g_restartProgram;
    // Cleared before launching, so a failed start is not repeated by another call.
    g_restartProgram.clear();
    if (!QProcess::startDetached(program, argumentsFor(parseList))) {
        qWarning() << "Failed to restart:" << program;
        return false;
    }
    return true;
}
