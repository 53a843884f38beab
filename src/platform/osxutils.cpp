/*
 * Wraps Qt's host name lookup and its override cursor stack, counting the hides.
 */
#include "platform/osxutils.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSysInfo>

namespace {
int cursorHideCount = 0;
}

QString OSXUtils::ComputerName() { return QSysInfo::machineHostName(); }

void OSXUtils::SetCursorVisible(bool visible)
{
    // Before the application object exists, a hide is not even counted.
    if (!qGuiApp)
        return;
    if (visible) {
        // A surplus show must not pop an override cursor set elsewhere.
        if (cursorHideCount > 0) {
            --cursorHideCount;
            QGuiApplication::restoreOverrideCursor();
        }
    } else {
        ++cursorHideCount;
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    }
}

bool OSXUtils::IsCursorHidden() { return cursorHideCount > 0; }
