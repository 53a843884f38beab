/*
 * Answers the page's questions about the host and carries out its requests, drawing on the
 * settings store, the version strings and Qt. Public methods fetch the current settings or
 * addresses and pass them to static functions, which decide over plain values. Little is kept
 * between calls: the cursor flag with its hide timer, the rate limit for opening addresses, and
 * the handshake version. The constructor already uses the settings store, and
 * componentInitialize() the input component; host commands follow in componentPostInitialize(). A
 * refused request ends in a log line and an early return, not in an error to the caller.
 */
#include "system/systemcomponent.h"

#include "core/log.h"
#include "input/inputcomponent.h"
#include "platform/osxutils.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/paths.h"
#include "shared/version.h"
#include "system/restart.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

namespace {
// Looked up with value(), so a code missing here gives an empty string, not "unknown"; only code 0
// has that name.
const QMap<int, QString> g_platformTypeNames = {
    { 0, QStringLiteral("unknown") },
    { 1, QStringLiteral("macosx") },
    { 2, QStringLiteral("windows") },
    { 3, QStringLiteral("linux") },
    { 4, QStringLiteral("openelec") },
};

const QMap<int, QString> g_platformArchNames = {
    { 0, QStringLiteral("unknown") },
    { 1, QStringLiteral("i386") },
    { 2, QStringLiteral("x86_64") },
    { 3, QStringLiteral("rpi2") },
};

const int MouseHideDelayMs = 5000;

// Where a Flatpak sandbox shows the host's os-release.
const char* const FlatpakOsRelease = "/run/host/os-release";
}

// The platform codes and the scale are set here and not changed afterwards, which the CONSTANT
// properties rely on. The hide timer is not started: the cursor begins visible and stays so until
// the first hide request.
SystemComponent::SystemComponent(QObject* parent)
    : ComponentBase(parent)
    , m_mouseOutTimer(new QTimer(this))
    , m_platformType(1)
    , m_platformArch(0)
    , m_cursorVisible(true)
    , m_scale(1.0)
    , m_refusedExternalOpens(0)
{
    // Each show starts one countdown. In the desktop web mode its end changes nothing, because
    // setCursorVisibility() turns the hide into a show of a cursor that is already visible.
    m_mouseOutTimer->setSingleShot(true);
    connect(m_mouseOutTimer, &QTimer::timeout, this, [this] { setCursorVisibility(false); });

    // Without an "audio" section at this moment no connection is made, and capabilitiesChanged is
    // not emitted later either. The handler ignores the values it is given and builds the whole
    // string again from the store.
    if (SettingsSection* audio = SettingsComponent::Get().findSection(QStringLiteral("audio"))) {
        connect(audio, &SettingsSection::valuesUpdated, this,
            [this](const QVariantMap&) { emit capabilitiesChanged(getCapabilitiesString()); });
    }
}

SystemComponent::~SystemComponent() = default;

bool SystemComponent::componentInitialize()
{
    // mkpath() also creates missing parents and succeeds when the directory is already there, so
    // this can run at every start.
    QDir().mkpath(Paths::dataDir(QStringLiteral("scripts")));
    QDir().mkpath(Paths::dataDir(QStringLiteral("sounds")));

    connect(&InputComponent::Get(), &InputComponent::receivedInput, this, [this] { setCursorVisibility(false); });
    return true;
}

void SystemComponent::componentPostInitialize()
{
    // The members are named as text, so the compiler does not notice when one is renamed: change
    // both together. The first is an invokable method, the second a signal of this class.
    InputComponent::Get().registerHostCommand(QStringLiteral("script"), this, "runUserScript");
    InputComponent::Get().registerHostCommand(QStringLiteral("message"), this, "hostMessage");
}

QString SystemComponent::getPlatformTypeString() const { return g_platformTypeNames.value(m_platformType); }

QString SystemComponent::getPlatformArchString() const { return g_platformArchNames.value(m_platformArch); }

QVariantMap SystemComponent::systemInformation()
{
    const QString type = getPlatformTypeString();
    // Asked of Qt at run time, unlike getPlatformArchString(), which names the fixed code 0. On an
    // arm64 machine "build" is therefore "macosx-arm64", while the user agent says
    // "macosx-unknown".
    const QString arch = QSysInfo::currentCpuArchitecture();
    const QString version = Version::GetVersionString();
    const int productId = 3;

    // One string value, so the log shows it in double quotes, as every text value.
    qDebug() << QStringLiteral("System Information : build(%1)-arch(%2).dist(%3).version(%4).productid(%5)")
                    .arg(type, arch, type, version, QString::number(productId));

    return QVariantMap {
        { QStringLiteral("build"), type + "-" + arch },
        { QStringLiteral("dist"), type },
        { QStringLiteral("version"), version },
        { QStringLiteral("productid"), productId },
    };
}

void SystemComponent::exit() { QCoreApplication::quit(); }

void SystemComponent::restart()
{
    qInfo() << "Restarting: a new instance starts once this one has ended";
    Restart::request(QCoreApplication::applicationFilePath());
    QCoreApplication::quit();
}

QString SystemComponent::cutConsoleMessage(const QString& text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // Never half of a surrogate pair.
    int keep = maxLength;
    // The test for keep above zero also protects at(): with maxLength 0 there is no last character
    // to look at, and only the note is returned.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    // Counted from keep, after any step back. With a limit of 512, a text of 600 UTF-16 units
    // keeps 512 and reports 88; if the 512th is a high surrogate, it keeps 511 and reports 89. The
    // note comes on top, so the result can be longer than maxLength.
    return text.left(keep) + QStringLiteral(" [... %1 more characters not logged]").arg(text.size() - keep);
}

void SystemComponent::info(const QString& text)
{
    // The level is tested first, so a hidden message costs no cutting. noquote() writes the text
    // as the page gave it, without added quotes or escapes.
    if (Log::ShouldLogInfo())
        qInfo().noquote() << "JS:" << cutConsoleMessage(text);
}

void SystemComponent::setCursorVisibility(bool visible)
{
    // This must come before the comparison below. If the mode becomes "desktop" while the cursor
    // is hidden, the next call brings it back, even a call that asks to hide it.
    if (SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("webMode")).toString()
        == QLatin1String("desktop"))
        visible = true;

    // Qt keeps override cursors on a stack. Two hides in a row would push two blank cursors, and a
    // single restore would leave the pointer invisible.
    if (visible == m_cursorVisible)
        return;
    m_cursorVisible = visible;

    // Without a GUI application object the override cursor is skipped, but the flag, the timer and
    // the platform call below still follow the request.
    if (visible) {
        if (qGuiApp)
            QGuiApplication::restoreOverrideCursor();
        m_mouseOutTimer->start(MouseHideDelayMs);
    } else {
        if (qGuiApp)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        m_mouseOutTimer->stop();
    }

    OSXUtils::SetCursorVisible(visible);
}

QString SystemComponent::getUserAgent()
{
    return QStringLiteral("OrvelleMediaPlayer %1 (%2-%3 %4)")
        .arg(Version::GetVersionString())
        .arg(getPlatformTypeString())
        .arg(getPlatformArchString())
        .arg(QSysInfo::productVersion());
}

QString SystemComponent::debugInformation()
{
    QString text;
    // Ends every line with a newline; calls with an empty string make the blank lines between the
    // blocks and after the last one.
    auto line = [&text](const QString& content) { text += content + QLatin1Char('\n'); };

    line(QStringLiteral("Orvelle Media Player"));
    line("  Version: " + Version::GetVersionString() + " built: " + Version::GetBuildDate());
    line("  Web Client Version: " + Version::GetWebVersion());
    line("  Web Client URL: " + SettingsComponent::Get().getWebClientUrl(true));
    line("  Platform: " + getPlatformTypeString() + "-" + getPlatformArchString());
    line("  User-Agent: " + getUserAgent());
    line("  Qt version: " + QString::fromLatin1(qVersion()) + QStringLiteral("(%1)").arg(Version::GetQtDepsVersion()));
    line("  Depends version: " + Version::GetDependenciesVersion());
    line(QString());
    line(QStringLiteral("Files"));
    line("  Log file: " + Log::FilePath());
    line("  Config file: " + Paths::dataDir(QStringLiteral("orvellemediaplayer.conf")));
    line(QString());
    line(QStringLiteral("Network Addresses"));
    for (const QString& address : networkAddresses())
        line("  " + address);
    line(QString());
    return text;
}

QStringList SystemComponent::networkAddresses() { return filterNetworkAddresses(QNetworkInterface::allAddresses()); }

QStringList SystemComponent::filterNetworkAddresses(const QList<QHostAddress>& addresses)
{
    QStringList result;
    for (const QHostAddress& address : addresses) {
        if (address.isLoopback())
            continue;
        const auto protocol = address.protocol();
        // Drops null addresses and those without a single definite protocol.
        if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
            continue;
        const QString text = address.toString();
        // An IPv6 text may end in its interface, such as "%en0"; a test of the beginning is not
        // disturbed by that.
        if (text.startsWith(QLatin1String("fe80::")))
            continue;
        result << text;
    }
    return result;
}

void SystemComponent::openExternalUrl(const QString& url)
{
    // The desktop's URL handler starts programs for file: paths and custom schemes; a page may only
    // send the user to the web.
    const QUrl target(url, QUrl::TolerantMode);
    // QUrl gives the scheme in lower case, so "HTTPS:" passes too. Text without a scheme is
    // refused: tolerant parsing does not add one.
    const QString scheme = target.scheme();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning() << "Refusing to open external URL that is not http or https:" << cutConsoleMessage(url, 512);
        return;
    }
    if (!mayOpenExternalUrlNow()) {
        // Counts the refusals since the last honoured call. If five calls come too early, the
        // first is logged and the count reaches 5; the next honoured call reports 5 and resets it.
        // A single refusal gets no summary, as its own warning has said it all. Addresses refused
        // for their scheme are not counted.
        if (m_refusedExternalOpens++ == 0)
            qWarning() << "Refusing to open external URLs more often than once a second:"
                       << cutConsoleMessage(url, 512);
        return;
    }
    if (m_refusedExternalOpens > 1)
        qWarning() << "Refused" << m_refusedExternalOpens << "requests to open external URLs in all";
    m_refusedExternalOpens = 0;
    // Restarted for honoured calls only, so a page that keeps asking does not push its next chance
    // further away. The result of the opener is not looked at: a failed attempt uses up the
    // interval as well.
    m_lastExternalOpen.start();
    QDesktopServices::openUrl(target);
}

bool SystemComponent::mayOpenExternalUrlNow() const
{
    // The timer is invalid until the first honoured call, which is therefore allowed at once.
    // hasExpired() needs more than the interval: at exactly 1000 ms the call is still refused.
    return !m_lastExternalOpen.isValid() || m_lastExternalOpen.hasExpired(ExternalUrlIntervalMs);
}

void SystemComponent::openLogFile()
{
    const QString path = Log::FilePath();
    qInfo() << "Opening the log file:" << path;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString SystemComponent::userScriptPath(const QString& scriptsDir, const QString& script)
{
    // Only the file name of a script in the scripts directory: nothing that could reach elsewhere.
    if (script.isEmpty() || script == QLatin1String(".") || script == QLatin1String("..")
        || script.contains(QLatin1Char('/')) || script.contains(QChar::Null)) {
        qWarning() << "Refusing to run script:" << script << "(only file names in" << scriptsDir << "are run)";
        return QString();
    }
    // filePath() would return an absolute name unchanged and ignore scriptsDir; the refusal of "/"
    // above rules that out. Whether the file exists is left to the caller.
    return QDir(scriptsDir).filePath(script);
}

void SystemComponent::runUserScript(const QString& script)
{
    const QString path = userScriptPath(Paths::dataDir(QStringLiteral("scripts")), script);
    if (path.isEmpty())
        return;

    const QFileInfo info(path);
    if (!info.exists()) {
        qWarning() << "Could not find script:" << path;
        return;
    }
    // Needed besides the executable test below, since a directory usually carries the execute
    // permission too.
    if (!info.isFile()) {
        qWarning() << "Script:" << script << "is not a regular file";
        return;
    }
    if (!info.isExecutable()) {
        qWarning() << "Script:" << script << "is not executable";
        return;
    }

    qInfo() << "Running script:" << path;
    // The program-and-arguments form: no shell sees the path, which holds blanks.
    if (QProcess::startDetached(path, QStringList()))
        qDebug() << "Script started successfully";
    else
        qWarning() << "Error running script:" << path;
}

QString SystemComponent::shellMode(const QString& layout, const QString& osReleasePath)
{
    // A missing or unreadable file, or one without the SteamOS name, leaves the layout as
    // configured.
    if (!QFileInfo::exists(osReleasePath))
        return layout;

    qDebug() << "Found flatpak os-release file";
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly)
        && QString::fromUtf8(file.readAll()).contains(QLatin1String("NAME=\"SteamOS\""))) {
        qDebug() << "Detected SteamOS";
        return QStringLiteral("tv");
    }
    return layout;
}

QString SystemComponent::fillNativeShellScript(const QString& script, const QVariantMap& data)
{
    // Base64 holds only letters, digits, "+", "/" and "=", so no setting's value can end a string
    // literal in the script or look like the placeholder. An empty map becomes "{}" and then
    // "e30=". The bytes are UTF-8, so the script has to decode them as such after the Base64.
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact);
    QString result = script;
    return result.replace(QLatin1String("@@data@@"), QString::fromLatin1(json.toBase64()));
}

QString SystemComponent::getNativeShellScript()
{
    SettingsComponent& settings = SettingsComponent::Get();
    const QString extensionPath = settings.getExtensionPath();
    qDebug() << QStringLiteral("Using path for extension: %1").arg(extensionPath);

    QString script;
    // Plain concatenation: the extension path has to end with "/".
    QFile file(extensionPath + "nativeshell.js");
    // On failure the script stays empty; the data is still gathered, but there is no placeholder
    // to replace and the result is empty.
    if (file.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(file.readAll());

    // Turns the list of sections into a map from each section's key to its settings. If a key came
    // twice, the later entry would win.
    QVariantMap descriptions;
    for (const QVariant& entry : settings.settingDescriptions()) {
        const QVariantMap section = entry.toMap();
        descriptions.insert(section.value(QStringLiteral("key")).toString(), section.value(QStringLiteral("settings")));
    }

    const QString layout = settings.value(QStringLiteral("main"), QStringLiteral("layout")).toString();
    const QVariantMap data {
        { QStringLiteral("deviceName"), settings.getClientName() },
        { QStringLiteral("scriptPath"), QString("file:///" + extensionPath) },
        { QStringLiteral("mode"), shellMode(layout, QString::fromLatin1(FlatpakOsRelease)) },
        { QStringLiteral("sections"), settings.orderedSections() },
        { QStringLiteral("settingsDescriptions"), descriptions },
        { QStringLiteral("settings"), settings.allValues(QString()) },
    };
    return fillNativeShellScript(script, data);
}

void SystemComponent::checkForUpdates()
{
    // No request is sent: with the setting on, listeners receive this fixed text; with it off,
    // nothing is emitted.
    if (SettingsComponent::Get().value(QStringLiteral("main"), QStringLiteral("checkForUpdates")).toBool())
        emit updateInfoEmitted(QStringLiteral("SSL_UNAVAILABLE"));
}

void SystemComponent::hello(const QString& version)
{
    qDebug() << QStringLiteral("Web-client (%1) fully inited.").arg(version);
    // No signal announces the change; code that waits for the handshake has to ask
    // webClientVersion().
    m_webClientVersion = version;
}

QString SystemComponent::capabilitiesString(const QString& channels, bool passthroughDts, bool passthroughAc3)
{
    // Passthrough matters for "2.0" only; any other channel setting gives 8 and 8. For "2.0" the
    // DTS and AC3 counts are 2 and 2 without passthrough, 2 and 8 with AC3 alone, and 8 and 2 with
    // DTS, whether or not AC3 is on.
    int dtsChannels = 8;
    int ac3Channels = 8;
    if (channels == QLatin1String("2.0")) {
        dtsChannels = passthroughDts ? 8 : 2;
        // With DTS passed through, AC3 is decoded to stereo even when it could be passed through too.
        ac3Channels = (passthroughAc3 && !passthroughDts) ? 8 : 2;
    }
    return QStringLiteral("protocols=shoutcast,http-video;videoDecoders=h264{profile:high&resolution:2160&level:52};"
                          "audioDecoders=mp3,aac,dts{bitrate:800000&channels:%1},ac3{bitrate:800000&channels:%2}")
        .arg(dtsChannels)
        .arg(ac3Channels);
}

QString SystemComponent::getCapabilitiesString()
{
    // Read from the store on every call and not cached, so the string follows the settings as they
    // stand.
    SettingsComponent& settings = SettingsComponent::Get();
    const QString audio = QStringLiteral("audio");
    return capabilitiesString(settings.value(audio, QStringLiteral("channels")).toString(),
        settings.value(audio, QStringLiteral("passthrough.dts")).toBool(),
        settings.value(audio, QStringLiteral("passthrough.ac3")).toBool());
}
