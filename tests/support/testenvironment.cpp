#include "testenvironment.h"

#include "core/startup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fnmatch.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> g_home;
// A test that runs itself (or another test program) as a child hands its home down.
QString g_inheritedHome;
std::string g_inheritedKtnRoot;

void pointAt(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
    const QString runtime = home + "/.runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct Setup {
    // A program the test killed leaves its sockets under /tmp; they carry this process's user name.
    ~Setup()
    {
        // The helper encoder's working directory that this process made (KTN_ROOT names it) and did not get to
        // tear down; one handed down by a parent is the parent's.
        const char* ktnRoot = getenv("KTN_ROOT");
        if (ktnRoot && g_inheritedKtnRoot != ktnRoot && fnmatch("*/tdx-ktn-*", ktnRoot, 0) == 0)
            nftw(ktnRoot, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (!g_inheritedHome.isEmpty())
            return;
        // Plain POSIX calls: this runs while static objects go, when Qt's own machinery may be gone.
        const char* user = getenv("USER");
        if (!user || strncmp(user, "orvelletest", 11) != 0)
            return;
        const std::string pattern = std::string("qzk_*_") + user + ".sock";
        if (DIR* tmp = opendir("/tmp")) {
            while (dirent* entry = readdir(tmp)) {
                if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0)
                    unlink((std::string("/tmp/") + entry->d_name).c_str());
            }
            closedir(tmp);
        }
    }

    Setup()
    {
        g_inheritedHome = QString::fromLocal8Bit(qgetenv("ORVELLE_TEST_HOME"));
        g_inheritedKtnRoot = qgetenv("KTN_ROOT").toStdString();
        if (g_inheritedHome.isEmpty()) {
            g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/orvelle-test-XXXXXX");
            pointAt(g_home->path());
            const QByteArray user = "orvelletest" + QByteArray::number(getpid());
            qputenv("USER", user);
            qputenv("USERNAME", user);
            // Never the desktop's own session bus: a test that needs one starts a private bus.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            // Nor the machine's system bus, named or at its usual socket.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", TestEnvironment::noSystemBus().toUtf8());
        }
        Startup::disableWebEngineSandboxForRoot();
        // Tests never make a sound.
        qputenv("SDL_AUDIODRIVER", "dummy");
        initOrvelleResources();
    }
};
Setup g_setup;
}

QString TestEnvironment::noSystemBus() { return QStringLiteral("unix:path=/dev/null/no-system-bus"); }

QString TestEnvironment::home() { return g_home ? g_home->path() : g_inheritedHome; }

QProcessEnvironment TestEnvironment::processEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVELLE_TEST_HOME", home());
    return environment;
}

void TestEnvironment::resetHome()
{
    g_inheritedHome.clear();
    g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/orvelle-test-XXXXXX");
    pointAt(g_home->path());
}

QString TestEnvironment::programPath() { return QStringLiteral(ORVELLE_TEST_PROGRAM); }

QString TestEnvironment::sourceDir() { return QStringLiteral(ORVELLE_TEST_SOURCE_DIR); }

QString TestEnvironment::binaryDir() { return QStringLiteral(ORVELLE_TEST_BINARY_DIR); }

QString TestEnvironment::dataDir() { return home() + "/.local/share/Orvelle Media Player"; }

QString TestEnvironment::logFile() { return home() + "/Library/Logs/Orvelle Media Player/Orvelle Media Player.log"; }
