/*
 * Wraps Qt's event delivery so that a FatalException ends the process with a log line; exceptions
 * of other types pass through notify() unchanged.
 */
#include "core/application.h"

#include "core/fatalexception.h"

#include <QMessageLogger>

#include <cstdlib>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

Application::~Application() = default;

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (FatalException& e) {
        reportFatalException(e.message());
    }
}

void reportFatalException(const QString& message)
{
    QMessageLogger(nullptr, 0, nullptr, "default")
        .fatal("Unhandled FatalException: %s", message.toLocal8Bit().constData());
    // Keeps the [[noreturn]] promise even if fatal() should come back.
    abort();
}
