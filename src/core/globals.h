#pragma once

#include <QString>

class QObject;
class QQmlApplicationEngine;
class SandrelWindow;

// Owner of the one QML engine. GUI thread only.
namespace Globals {
// Creates the engine, parentless, at the first call.
QQmlApplicationEngine* Engine();
void SetContextProperty(const QString& name, QObject* object);
// Deletes the engine (and with it the window) if there is one; a later Engine() makes a new one.
void EngineDestroy();
// The engine's first root object as the main window; null when there is none or it is another type.
SandrelWindow* MainWindow();
}
