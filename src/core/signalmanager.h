#pragma once

#include <QObject>

class QGuiApplication;

// Turns SIGHUP, SIGTERM and SIGUSR1 into work on the GUI thread.
class SignalManager : public QObject
{
    Q_OBJECT
public:
    explicit SignalManager(QGuiApplication* app);
    ~SignalManager() override;

private:
    QGuiApplication* m_app;
};
