#pragma once

#include "player/playerquickitem.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <optional>

class PageRequestFilter;
class QQuickWebEngineProfile;
class QResizeEvent;
class QScreen;
class QTimer;

// The main window: root object of "qrc:/ui/webview.qml", created by the QML engine while it loads
// the document. Its constructor, not the document, makes it visible. It hosts the web view and the
// video item, which the document hands it through webView and videoItem, follows the window
// settings of section "main" (full screen, always on top, the desktop or TV web mode), keeps its
// rectangle and screen across runs in section "state", shows the debug overlay, and hands itself to
// the player, display and taskbar components once the event loop runs.
//
// Requests from the user, the page and the host commands only write settings; the change notice of
// section "main" applies them. GUI thread only.
//
// The document's items are reached only through webView(), videoItem() and setWebVisible(): the
// document declares which of its items they are, so no one depends on the items' object names. An
// item the document does not declare (or that is gone) reads as null.
class SandrelWindow : public QQuickWindow {
    Q_OBJECT
    Q_PROPERTY(bool fullScreen READ isFullScreen WRITE setFullScreen NOTIFY fullScreenSwitched)
    Q_PROPERTY(bool showDebugLayer MEMBER m_showDebugLayer NOTIFY debugLayerChanged)
    Q_PROPERTY(QString debugInfo MEMBER m_debugInfo NOTIFY debugInfoChanged)
    Q_PROPERTY(QString videoInfo MEMBER m_videoInfo NOTIFY debugInfoChanged)
    Q_PROPERTY(QSize windowMinSize READ windowMinSize CONSTANT)
    Q_PROPERTY(bool alwaysOnTop READ isAlwaysOnTop WRITE setAlwaysOnTop)
    Q_PROPERTY(bool webDesktopMode MEMBER m_webDesktopMode NOTIFY webDesktopModeChanged)
    Q_PROPERTY(QString webUrl READ webUrl NOTIFY webUrlChanged)
    // The log file, for the error text's "logfile" link.
    Q_PROPERTY(QString logFilePath READ logFilePath CONSTANT)
    // Set once by the document: its web view and its video item.
    Q_PROPERTY(QQuickItem* webView READ webView WRITE setWebView NOTIFY webViewChanged FINAL)
    Q_PROPERTY(PlayerQuickItem* videoItem READ videoItem WRITE setVideoItem NOTIFY videoItemChanged FINAL)

public:
    explicit SandrelWindow(QWindow* parent = nullptr);
    ~SandrelWindow() override;

    // Registers the QML type "SandrelWindow" in module "Sandrel" 1.0.
    static void RegisterClass();

    bool isFullScreen() const { return visibility() == QWindow::FullScreen; }
    // Writes "fullscreen" of section "main"; the change notice applies it.
    Q_INVOKABLE void setFullScreen(bool enable);
    bool isAlwaysOnTop() const { return flags().testFlag(Qt::WindowStaysOnTopHint); }
    // Writes "alwaysOnTop" of section "main"; the change notice applies it.
    void setAlwaysOnTop(bool enable);
    QSize windowMinSize() const;
    // The configured start address; one the window may not show (see PageRules) gives way, with a
    // warning, to the bundled start page.
    QString webUrl() const;
    QString logFilePath() const;
    // Whether url may become the window's page; a refusal is logged. The document asks it for every
    // navigation of the window.
    Q_INVOKABLE bool mayShowPage(const QUrl& url) const;
    // Opens the program's own log file with the desktop's opener (the error text's "logfile" link).
    Q_INVOKABLE void openLogFile();

    // The document's items.
    // The web view that shows the web client; null without one.
    QQuickItem* webView() const { return m_webView.data(); }
    void setWebView(QQuickItem* item);
    // The item the player draws the video under; null without one.
    PlayerQuickItem* videoItem() const { return m_videoItem.data(); }
    void setVideoItem(PlayerQuickItem* item);
    // Shows or hides the web view (the video-only mode); nothing without one.
    void setWebVisible(bool visible);

    // Geometry and screens.
    // Applies the stored rectangle and the stored screen or maximised state.
    void loadGeometry();
    // Stores the rectangle, the maximised state and the screen in section "state" (three writes).
    void saveGeometry();
    QRect loadGeometryRect();
    // The screen named by "forceFSScreen", else by "lastUsedScreen"; null when neither is connected.
    QScreen* loadLastScreen();
    bool fitsInScreens(const QRect& rect);
    // The screen holding the largest part of the window.
    QScreen* findCurrentScreen();
    // Rebuilds the choices of "forceFSScreen" and remembers the current screen's name.
    void updateScreens();
    // Moves the window full screen onto the screen "forceFSScreen" names, when it is connected.
    void updateForcedScreen();

signals:
    void fullScreenSwitched();
    void enableVideoWindowSignal();
    void debugLayerChanged();
    void debugInfoChanged();
    void reloadWebClient();
    void webDesktopModeChanged();
    void webUrlChanged();
    void webViewChanged();
    void videoItemChanged();

public slots:
    // Brings the window to the front when a second start hands over to this instance.
    void otherAppFocus();
    void toggleDebug();
    void toggleFullscreen();
    void toggleWebMode();
    void toggleAlwaysOnTop();
    void reloadWeb();
    void minimizeWindow();

private slots:
    void closingWindow();
    void enableVideoWindow();
    void onVisibilityChanged(QWindow::Visibility visibility);
    void updateMainSectionSettings(const QVariantMap& values);
    void updateWindowState(bool saveGeo = true);
    void updateDebugInfo();
    void playerWindowVisible(bool visible);
    void onScreenAdded(QScreen* screen);
    void onScreenRemoved(QScreen* screen);
    void updateCurrentScreen();
    // Puts the request filter on the web view's profile, and takes it off the one before.
    void filterProfileRequests();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Stops playback, applies the mode, then emits webDesktopModeChanged and webUrlChanged.
    void switchWebMode(bool desktop);
    // The switch of "layout" "auto", deferred to the event loop; the desktop mode also shows the cursor.
    void switchWebModeLater(bool desktop);
    std::optional<QRect> currentScreenGeometry() const;

    bool m_showDebugLayer;
    QTimer* m_infoTimer;
    QString m_debugInfo;
    QString m_systemDebugInfo;
    QString m_videoInfo;
    int m_ignoreFullscreenSettingsChange;
    bool m_webDesktopMode;
    QString m_currentScreenName;
    QPointer<QQuickItem> m_webView;
    QPointer<PlayerQuickItem> m_videoItem;
    PageRequestFilter* m_requestFilter;
    QPointer<QQuickWebEngineProfile> m_filteredProfile;
};
