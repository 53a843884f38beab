#pragma once

#include <QString>

class QObject;
class QQmlApplicationEngine;

// Owner of the one QML engine. GUI thread only.
namespace Globals {
// Creates the engine, parentless, at the first call.
QQmlApplicationEngine* Engine();
void SetContextProperty(const QString& name, QObject* object);
// Deletes the engine (and with it the window) if there is one; a later Engine() makes a new one.
void EngineDestroy();
// The engine's first root object (the document's window); null when there is no engine or no root object.
QObject* RootObject();
}
