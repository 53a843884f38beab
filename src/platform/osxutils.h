#pragma once

#include <QString>

// The few calls into the operating system that other code needs, on this platform: the host name, and
// the cursor through Qt's override cursor. Shutting down, restarting and sleeping are the login
// manager's (see LoginManager).
namespace OSXUtils {
QString ComputerName();
// Hides (false) or shows (true) the mouse cursor. Calls nest like the platform's: every hide needs
// one show. GUI thread.
void SetCursorVisible(bool visible);

// For tests: whether the cursor is hidden now.
bool IsCursorHidden();
}
