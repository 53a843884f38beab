#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A stand-in for the desktop's URL opener, for the built program: an "xdg-open" in a directory of the
// test's home that only records its arguments, one call a line. The program finds it first on PATH.
class FakeOpener {
public:
    FakeOpener();

    // Writes the opener; false when it cannot.
    bool install();
    // environment with the opener first on PATH and without the variables that would make the
    // desktop's tools choose another program.
    QProcessEnvironment environment(QProcessEnvironment environment) const;
    // What it was asked to open so far, in order.
    QStringList opened() const;

private:
    QString m_bin;
    QString m_record;
};
