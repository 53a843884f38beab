/*
 * Writes a shell script that appends its arguments to a text file, and reads that file back as a
 * list. install() has to run before the program starts with the PATH from environment().
 */
#include "fakeopener.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>

FakeOpener::FakeOpener()
    : m_bin(TestEnvironment::home() + "/bin")
    , m_record(TestEnvironment::home() + "/opened.txt")
{
}

bool FakeOpener::install()
{
    if (!QDir().mkpath(m_bin))
        return false;
    const QString path = m_bin + "/xdg-open";
    // "$*" joins the arguments, so a call with a and b becomes the one line "a b".
    return TestFiles::write(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(m_record) + "'\n")
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment FakeOpener::environment(QProcessEnvironment environment) const
{
    environment.insert("PATH", m_bin + ":" + environment.value("PATH"));
    for (const char* variable : { "BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION" })
        environment.remove(QString::fromLatin1(variable));
    return environment;
}

QStringList FakeOpener::opened() const
{
    return QString::fromUtf8(TestFiles::read(m_record)).split('\n', Qt::SkipEmptyParts);
}
