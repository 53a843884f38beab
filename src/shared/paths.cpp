/*
 * Builds paths on each call from Qt's standard locations, the executable's directory, the install
 * prefix or the environment, caching nothing. Data and log lookups create their directory as a
 * side effect, while resource lookups only test for existence. Callers get no failure signal, just
 * a fallback path.
 */
#include "shared/paths.h"

#include "core/log.h"
#include "shared/names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QDir writableLocation(QStandardPaths::StandardLocation location)
{
    const QString base = QStandardPaths::writableLocation(location);
    QDir dir(base + "/" + Names::MainName());
    if (!dir.mkpath(dir.absolutePath())) {
        LOG_HERE.warning() << "Failed to create directory:" << QDir(base).absolutePath();
        // A default QDir stands for the current directory, so dataDir() then resolves against
        // that.
        return QDir();
    }
    // The directory holds the user's settings and the web client's storage: the user's alone.
    QFile::setPermissions(dir.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

// The user name in the socket path must not be able to reach another directory.
QString socketUserName()
{
    // A value with a slash counts as unset: USER "a/b" with USERNAME "bob" gives "bob".
    for (const char* variable : { "USER", "USERNAME" }) {
        QString name = QString::fromUtf8(qgetenv(variable));
        if (name.contains('/'))
            name.clear();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("unknown");
}
}

QString Paths::dataDir(const QString& file)
{
    QDir dir = writableLocation(QStandardPaths::GenericDataLocation);
    if (file.isEmpty())
        return dir.absolutePath();
    return dir.filePath(file);
}

QString Paths::logDir(const QString& file)
{
    QDir home(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    const QString logs = QStringLiteral("Library/Logs/") + Names::MainName();
    home.mkpath(logs);
    // cd() succeeds only on an existing directory, so this also catches a failed mkpath().
    if (home.cd(logs))
        return home.filePath(file);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).filePath(file);
}

QString Paths::resourceDir(const QString& file)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString prefix = QStringLiteral(ORVELLE_INSTALL_PREFIX);
    // Order decides: a file beside the executable wins over an installed copy.
    const QStringList candidates = {
        appDir + "/" + file,
        appDir + "/" + "../Resources/" + file,
        prefix + "/share/orvellemediaplayer/" + file,
        prefix + "/orvellemediaplayer/" + file,
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Nothing was found, so the returned path does not exist and the caller's open will fail.
    return candidates.first();
}

QString Paths::webExtensionPath(const QString& mode)
{
    return resourceDir(QStringLiteral("web-client/%1").arg(mode)) + "/";
}

QString Paths::socketName(const QString& name)
{
    return QStringLiteral("/tmp/qzk_%1_%2.sock").arg(name, socketUserName());
}
