#pragma once

#include "core/componentbase.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QTimer;

// The "system" component: the page's window onto the host. It names the platform, builds the user
// agent, the capabilities profile and the native-shell script the document injects into every page,
// records the web client's handshake (hello), shows and hides the mouse cursor with a 5-second
// automatic hide, opens web addresses in the desktop's browser, runs user scripts from the data
// directory and ends or restarts the program.
//
// A process-wide singleton; GUI thread only, no locks. Published on the web channel as "system".
class SystemComponent : public ComponentBase {
    Q_OBJECT
    DEFINE_SINGLETON(SystemComponent)

    Q_PROPERTY(bool isMacos READ isMacos CONSTANT)
    Q_PROPERTY(bool isWindows READ isWindows CONSTANT)
    Q_PROPERTY(bool isLinux READ isLinux CONSTANT)
    Q_PROPERTY(double scale READ scale CONSTANT)

public:
    ~SystemComponent() override;

    // Creates the "scripts" and "sounds" directories and hides the cursor on every input. Always true.
    bool componentInitialize() override;
    const char* componentName() override { return "system"; }
    bool componentExport() override { return true; }
    // Registers the host commands "script" and "message".
    void componentPostInitialize() override;

    // The version the page passed to hello(); the handshake is done while it is non-empty.
    QString webClientVersion() const { return m_webClientVersion; }
    bool cursorVisible() const { return m_cursorVisible; }
    // 1 here; 4 ("openelec") would mean a machine that is always full screen.
    int platformType() const { return m_platformType; }
    // The names of the platform type and architecture codes; empty for a code without a name.
    QString getPlatformTypeString() const;
    QString getPlatformArchString() const;

    bool isMacos() const { return m_platformType == 1; }
    bool isWindows() const { return m_platformType == 2; }
    bool isLinux() const { return m_platformType == 3; }
    double scale() const { return m_scale; }

    Q_INVOKABLE QVariantMap systemInformation();
    // Quits the event loop.
    Q_INVOKABLE void exit();
    // Quits the event loop; main() starts a new copy of the program once this one has let go of the
    // single-instance guard (see system/restart.h).
    Q_INVOKABLE void restart();
    // The page's console: logged at info level as "JS: <text>" unless the level hides info messages.
    // A text longer than MaxConsoleMessageLength is cut there, and the line says how much was cut.
    Q_INVOKABLE void info(const QString& text);
    // Shows or hides the mouse cursor. In the desktop web mode the cursor always stays visible. Showing
    // starts the 5-second hide timer; a request for the current state does nothing (the timer is not
    // restarted). Every hide is balanced by one show.
    Q_INVOKABLE void setCursorVisibility(bool visible);
    Q_INVOKABLE QString getUserAgent();
    // The system part of the window's debug overlay.
    Q_INVOKABLE QString debugInformation();
    Q_INVOKABLE QStringList networkAddresses();
    // Hands an http or https address to the desktop; anything else (file:, custom schemes, which can
    // start programs) is refused with a warning. Each call starts a program (the desktop's opener), so
    // at most one call in ExternalUrlIntervalMs is honoured; the first refused call of a burst is
    // logged, and the number of the others with the next call that is honoured.
    Q_INVOKABLE void openExternalUrl(const QString& url);
    // Runs, detached and without a shell or arguments, the executable of that file name in the data
    // directory's "scripts". Names with a "/", "." and ".." are refused.
    Q_INVOKABLE void runUserScript(const QString& script);
    // "nativeshell.js" of the extension directory with every data placeholder replaced by the Base64 of
    // the page's start data (compact JSON); empty when the file cannot be read.
    Q_INVOKABLE QString getNativeShellScript();
    Q_INVOKABLE void checkForUpdates();
    // The web client's handshake; an empty version undoes it.
    Q_INVOKABLE void hello(const QString& version);
    Q_INVOKABLE QString getCapabilitiesString();

    // Whether openExternalUrl would start the opener now (the interval since the last one has passed).
    bool mayOpenExternalUrlNow() const;
    // Opens the program's own log file with the desktop's opener. Not on the web channel: the error
    // text of the window offers it, the page never names a file.
    void openLogFile();

    static const int MaxConsoleMessageLength = 4096;
    static const int ExternalUrlIntervalMs = 1000;

    // The rules behind the methods above, over plain values, so they can be checked without the host.
    // text cut to maxLength characters, with a note of how many were cut.
    static QString cutConsoleMessage(const QString& text, int maxLength = MaxConsoleMessageLength);
    // Addresses that are not loopback, IPv4 or IPv6, and whose text does not begin with "fe80::".
    static QStringList filterNetworkAddresses(const QList<QHostAddress>& addresses);
    static QString capabilitiesString(const QString& channels, bool passthroughDts, bool passthroughAc3);
    // "layout", or "tv" when osReleasePath exists and names SteamOS.
    static QString shellMode(const QString& layout, const QString& osReleasePath);
    // The script with every placeholder replaced by the Base64 of data as compact JSON.
    static QString fillNativeShellScript(const QString& script, const QVariantMap& data);
    // The file a script name stands for in scriptsDir, or empty (and a warning) when the name is refused.
    static QString userScriptPath(const QString& scriptsDir, const QString& script);

signals:
    void capabilitiesChanged(const QString& capabilities);
    void userInfoChanged();
    void updateInfoEmitted(const QString& url);
    void hostMessage(const QString& message);
    // Emitted by the settings store's host commands; never by this component.
    void settingsMessage(const QString& setting, const QString& value);
    void scaleChanged(double scale);

private:
    explicit SystemComponent(QObject* parent = nullptr);

    QTimer* m_mouseOutTimer;
    int m_platformType;
    int m_platformArch;
    QString m_webClientVersion;
    bool m_cursorVisible;
    double m_scale;
    // Since the desktop's opener was last started for openExternalUrl; invalid before.
    QElapsedTimer m_lastExternalOpen;
    int m_refusedExternalOpens;
};
