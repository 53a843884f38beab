#include "core/signalmanager.h"

#include <QGuiApplication>

SignalManager::SignalManager(QGuiApplication* app)
    : QObject(nullptr)
    , m_app(app)
{
}

SignalManager::~SignalManager() = default;
