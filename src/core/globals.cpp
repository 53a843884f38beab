/*
 * Keeps one QML engine that is created on demand; RootObject() looks at the pointer itself and not
 * through Engine(), so asking for the window never creates an engine.
 */
#include "core/globals.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>

namespace {
QQmlApplicationEngine* g_engine = nullptr;
}

QQmlApplicationEngine* Globals::Engine()
{
    if (!g_engine)
        g_engine = new QQmlApplicationEngine;
    return g_engine;
}

void Globals::SetContextProperty(const QString& name, QObject* object)
{
    Engine()->rootContext()->setContextProperty(name, object);
}

void Globals::EngineDestroy()
{
    delete g_engine;
    // Without the reset, Engine() would hand out the deleted engine.
    g_engine = nullptr;
}

QObject* Globals::RootObject()
{
    if (!g_engine || g_engine->rootObjects().isEmpty())
        return nullptr;
    return g_engine->rootObjects().first();
}
