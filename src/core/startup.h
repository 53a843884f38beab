#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

class QCommandLineParser;

// The pieces of start-up that main() runs in its fixed order, kept here so they can be tested. What
// start-up does with the components and the main window is in app/appstartup.h.

// Web-engine switches added to the arguments the application object sees (never to the option parser).
extern QStringList g_qtFlags;

namespace Startup {
// argv followed by a copy of each entry of list, then a null pointer. Never freed: the application
// objects keep pointers into it for the life of the process.
char** appendCommandLineArguments(int argc, char** argv, const QStringList& list);
// The program's own options, in help-text order.
QList<QCommandLineOption> commandLineOptions();
// The description, the help and version options, then the program's options.
void addCommandLineOptions(QCommandLineParser& parser);
// Prints the licence text and a newline to standard output.
void ShowLicenseInfo();
void detectOpenGLEarly();
void detectOpenGLLate();
// "scale-factor": "auto" or empty turns on high-DPI scaling, "none" leaves scaling alone, other text
// becomes QT_SCALE_FACTOR.
void applyScaleFactor(const QString& value);
// "platform": anything but "default" or empty becomes QT_QPA_PLATFORM.
void applyPlatform(const QString& value);
// QtWebEngine refuses to start as root with its sandbox on: turn it off then, and only then.
void disableWebEngineSandboxForRoot();
}

// The built-in resource tree lives in the static library, which Qt does not register on its own.
// Call once before anything reads ":/".
void initOrvelleResources();
