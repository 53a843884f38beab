#pragma once

#include <QApplication>

// The application object. A FatalException that a slot or event handler throws must not travel
// through Qt's event dispatcher; it ends the process here with the same fatal line as in main().
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;
};

// Logs "Unhandled FatalException: <message>" at fatal level, which ends the process.
[[noreturn]] void reportFatalException(const QString& message);
