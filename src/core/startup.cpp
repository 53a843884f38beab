/*
 * Prepares the arguments, the command-line options and the environment for Qt. The platform and
 * scaling steps only leave a value in an environment variable or an application attribute, which
 * Qt reads while the application object is constructed, so they have to run before that. The
 * sandbox step likewise has to come before the web engine starts.
 */
#include "core/startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSurfaceFormat>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

QStringList g_qtFlags = { "--disable-web-security", "--enable-gpu-rasterization" };

char** Startup::appendCommandLineArguments(int argc, char** argv, const QStringList& list)
{
    // The extra slot, zeroed by calloc(), is the closing null pointer. With argc 2 and two entries
    // there are 5 slots: 0 and 1 share the original strings, 2 and 3 hold the copies, 4 is null.
    // The new count, argc plus the list's size, is left to the caller.
    char** newArgv = static_cast<char**>(calloc(size_t(argc + list.size() + 1), sizeof(char*)));
    memcpy(newArgv, argv, size_t(argc) * sizeof(char*));
    int pos = argc;
    for (const QString& entry : list)
        newArgv[pos++] = qstrdup(entry.toUtf8().constData());
    return newArgv;
}

QList<QCommandLineOption> Startup::commandLineOptions()
{
    return {
        { { "l", "licenses" }, "Show license information" },
        { "desktop", "Start in desktop mode" },
        { "tv", "Start in TV mode" },
        { "windowed", "Start in windowed mode" },
        { "fullscreen", "Start in fullscreen" },
        { "terminal", "Log to terminal" },
        { "disable-gpu", "Disable QtWebEngine gpu accel" },
        { "force-external-webclient", "Use webclient provided by server" },
        { "scale-factor", "Set to a integer or default auto which controlsthe scale (DPI) of the desktop interface.",
            "scale", "auto" },
        { "remote-debugging-port", "Port number for devtools.", "port" },
        { "platform", "Equivalant to QT_QPA_PLATFORM.", "platform", "default" },
    };
}

void Startup::addCommandLineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Orvelle Media Player"));
    parser.addHelpOption();
    parser.addVersionOption();

    // The switches go in as one list, the options with a value one by one.
    const QList<QCommandLineOption> options = commandLineOptions();
    // Indexes 0 to 7 are the switches, 8 to 10 the options with a value. Both calls register
    // options alike, so the split does not affect parsing.
    parser.addOptions(options.mid(0, 8));
    for (const QCommandLineOption& option : options.mid(8))
        parser.addOption(option);
}

void Startup::ShowLicenseInfo()
{
    QFile licenses(QStringLiteral(":/misc/licenses.txt"));
    QByteArray contents;
    // If the resource cannot be opened, contents stays empty and just the newline is printed.
    if (licenses.open(QIODevice::ReadOnly | QIODevice::Text))
        contents = licenses.readAll();
    printf("%.*s\n", int(contents.size()), contents.constData());
    fflush(stdout);
}

void Startup::detectOpenGLEarly()
{
    // Starts from the current default, so fields other than version and profile keep their values.
    // The result applies to surfaces created afterwards.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setMajorVersion(3);
    format.setMinorVersion(2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
}

void Startup::detectOpenGLLate() { }

void Startup::applyScaleFactor(const QString& value)
{
    // "none" fits neither branch, so nothing is set. Other text is passed on unchecked: "1.5"
    // gives QT_SCALE_FACTOR=1.5.
    if (value.isEmpty() || value == QLatin1String("auto"))
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    else if (value != QLatin1String("none"))
        qputenv("QT_SCALE_FACTOR", value.toUtf8());
}

void Startup::applyPlatform(const QString& value)
{
    // With "default", a QT_QPA_PLATFORM already in the environment stays in force.
    if (!value.isEmpty() && value != QLatin1String("default"))
        qputenv("QT_QPA_PLATFORM", value.toUtf8());
}

void Startup::disableWebEngineSandboxForRoot()
{
    // A variable that is already set wins, whatever its value, so the user's own choice is not
    // overwritten.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Defined outside any namespace because Q_INIT_RESOURCE does not work inside one.
void initOrvelleResources() { Q_INIT_RESOURCE(orvelle); }
