#include "ui/sandrelwindow.h"

#include <QGuiApplication>
#include <QQmlEngine>

SandrelWindow::SandrelWindow(QWindow* parent)
    : QQuickWindow(parent)
{
    // The signal's argument type is private to Qt Quick, so it can only be connected by name.
    connect(this, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(closingWindow()));
    resize(1280, 720);
    show();
}

SandrelWindow::~SandrelWindow() = default;

void SandrelWindow::RegisterClass()
{
    qmlRegisterType<SandrelWindow>("Sandrel", 1, 0, "SandrelWindow");
}

void SandrelWindow::otherAppFocus()
{
    setWindowStates((windowStates() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
}

void SandrelWindow::closingWindow()
{
    QGuiApplication::quit();
}
