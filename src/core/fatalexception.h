#pragma once

#include <QException>
#include <QString>

// The one exception type of the program: thrown where it cannot go on, caught only around the
// whole of main() (and where Qt delivers events, see Application::notify), which logs it at
// fatal level and so ends the process.
class FatalException : public QException {
public:
    explicit FatalException(const QString& message)
        : m_message(message)
    {
    }
    ~FatalException() override = default;

    const QString& message() const { return m_message; }

private:
    QString m_message;
};
