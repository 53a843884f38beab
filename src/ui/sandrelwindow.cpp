/*
 * Carries window settings from request to effect, and the window's real state back into the
 * settings. A command or the page writes a value in section "main"; the section's notice reaches
 * updateMainSectionSettings, which calls updateWindowState, updateForcedScreen or switchWebMode.
 * When the visibility changes, onVisibilityChanged stores the result, and a counter keeps that
 * write from being applied a second time. Geometry takes a separate path: saveGeometry must run
 * before the window goes full screen, as loadGeometry later restores what it stored. The request
 * filter follows the web view's profile and comes off before the window is destroyed.
 */
#include "ui/sandrelwindow.h"

#include "core/log.h"
#include "display/displaycomponent.h"
#include "input/eventfilter.h"
#include "input/inputcomponent.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"
#include "shared/paths.h"
#include "system/systemcomponent.h"
#include "taskbar/taskbarcomponent.h"
#include "ui/pagerequestfilter.h"
#include "ui/pagerules.h"
#include "ui/windowgeometry.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWebEngineProfile>
#include <QQuickItem>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

namespace {
const QString MainSection = QStringLiteral("main");
const QString StateSection = QStringLiteral("state");

// After entering full screen, and after a screen is added, the window system has settled the
// window's screen by then; the forced screen is applied on top of that.
const int ForcedScreenDelayMs = 200;
const int DebugInfoIntervalMs = 1000;

QVariant mainValue(const QString& key) { return SettingsComponent::Get().value(MainSection, key); }

// The directory of the program's own pages: the web-extension files that ship beside the program.
QString ownPagesDir() { return Paths::webExtensionPath(QStringLiteral("extension")); }
}

// The order matters: geometry is loaded before visibilityChanged is connected, so a stored
// maximised state is set without running onVisibilityChanged, while updateWindowState comes after
// it, so the first showing is handled like a later change.
SandrelWindow::SandrelWindow(QWindow* parent)
    : QQuickWindow(parent)
    , m_showDebugLayer(false)
    , m_infoTimer(nullptr)
    , m_ignoreFullscreenSettingsChange(0)
    , m_webDesktopMode(false)
    , m_requestFilter(new PageRequestFilter(ownPagesDir(), this))
{
    setFlags(flags() | Qt::WindowFullscreenButtonHint);

    m_infoTimer = new QTimer(this);
    m_infoTimer->setObjectName(QStringLiteral("debugInfoTimer"));
    m_infoTimer->setInterval(DebugInfoIntervalMs);

    // m_webDesktopMode is the mode in effect, the setting is the mode asked for; switchWebMode
    // brings them together later. A value other than "desktop" counts as the TV mode.
    m_webDesktopMode = mainValue(QStringLiteral("webMode")).toString() == QLatin1String("desktop");

    installEventFilter(new EventFilter(this));

    connect(m_infoTimer, &QTimer::timeout, this, &SandrelWindow::updateDebugInfo);

    // The last argument names a slot as text, which the compiler does not check: renaming a slot
    // needs the same change here. "close" is the slot of QWindow itself, and reaches closingWindow
    // through the closing signal.
    InputComponent& input = InputComponent::Get();
    input.registerHostCommand(QStringLiteral("close"), this, "close");
    input.registerHostCommand(QStringLiteral("toggleDebug"), this, "toggleDebug");
    input.registerHostCommand(QStringLiteral("reload"), this, "reloadWeb");
    input.registerHostCommand(QStringLiteral("fullscreen"), this, "toggleFullscreen");
    input.registerHostCommand(QStringLiteral("minimize"), this, "minimizeWindow");
    input.registerHostCommand(QStringLiteral("switchMode"), this, "toggleWebMode");
    // The name the built-in keyboard map sends.
    input.registerHostCommand(QStringLiteral("toggleWebMode"), this, "toggleWebMode");

    setColor(QColor(QStringLiteral("#000000")));

    loadGeometry();

    if (SettingsSection* main = SettingsComponent::Get().findSection(MainSection))
        connect(main, &SettingsSection::valuesUpdated, this, &SandrelWindow::updateMainSectionSettings);

    connect(this, &QWindow::visibilityChanged, this, &SandrelWindow::onVisibilityChanged);

    // Queued: the window system has reported the new position, screen or state by then.
    connect(this, &QWindow::screenChanged, this, &SandrelWindow::updateCurrentScreen, Qt::QueuedConnection);
    connect(this, &QWindow::xChanged, this, &SandrelWindow::updateCurrentScreen, Qt::QueuedConnection);
    connect(this, &QWindow::yChanged, this, &SandrelWindow::updateCurrentScreen, Qt::QueuedConnection);
    connect(this, &QWindow::visibilityChanged, this, &SandrelWindow::updateCurrentScreen, Qt::QueuedConnection);
    connect(this, &QWindow::windowStateChanged, this, &SandrelWindow::updateCurrentScreen, Qt::QueuedConnection);

    // Queued: the engine creates the document's items, and hands them to the window, after this constructor.
    connect(
        this, &SandrelWindow::enableVideoWindowSignal, this, &SandrelWindow::enableVideoWindow, Qt::QueuedConnection);
    connect(&PlayerComponent::Get(), &PlayerComponent::windowVisible, this, &SandrelWindow::playerWindowVisible,
        Qt::QueuedConnection);

    // The signal's argument type is private to Qt Quick, so it can only be connected by name.
    connect(this, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(closingWindow()));
    connect(qApp, &QCoreApplication::aboutToQuit, this, &SandrelWindow::closingWindow);

    // False: the user has not placed the window yet, so there is no position worth storing over
    // the saved one.
    updateWindowState(false);
    updateScreens();

    connect(qApp, &QGuiApplication::screenAdded, this, &SandrelWindow::onScreenAdded);
    connect(qApp, &QGuiApplication::screenRemoved, this, &SandrelWindow::onScreenRemoved);

    emit enableVideoWindowSignal();
}

SandrelWindow::~SandrelWindow()
{
    // The base window still reports its hiding while it is destroyed, when this part is gone.
    disconnect(this, nullptr, this, nullptr);
    // The profile outlives the window and does not own the filter.
    if (m_filteredProfile)
        m_filteredProfile->setUrlRequestInterceptor(nullptr);
    // Takes back the pointer given in enableVideoWindow. The taskbar component needs no such call,
    // since its QPointer clears itself.
    DisplayComponent::Get().setApplicationWindow(nullptr);
}

void SandrelWindow::RegisterClass() { qmlRegisterType<SandrelWindow>("Sandrel", 1, 0, "SandrelWindow"); }

void SandrelWindow::setFullScreen(bool enable)
{
    qDebug() << "setting fullscreen = " << enable;
    SettingsComponent::Get().setValue(MainSection, QStringLiteral("fullscreen"), enable);
}

void SandrelWindow::setAlwaysOnTop(bool enable)
{
    qDebug() << "setting always on top = " << enable;
    SettingsComponent::Get().setValue(MainSection, QStringLiteral("alwaysOnTop"), enable);
}

QSize SandrelWindow::windowMinSize() const { return WindowGeometry::MinimumSize; }

QString SandrelWindow::webUrl() const
{
    const QString url = SettingsComponent::Get().getWebClientUrl(m_webDesktopMode);
    // The text has to carry its scheme: "myserver" parses as a path with an empty scheme, is
    // neither a web page nor one of the program's own, and gives the start page.
    if (PageRules::mayHoldComponents(QUrl(url), ownPagesDir()))
        return url;
    // A data: page would get the components, and an internal page such as chrome://crash would end the
    // page at every start: the user gets the start page, to choose a server again.
    qWarning() << "Refusing the configured web-client address" << PageRules::forLog(QUrl(url))
               << "(only http and https addresses can be used); showing the start page";
    return SettingsComponent::bundledWebClientUrl();
}

bool SandrelWindow::mayShowPage(const QUrl& url) const
{
    if (PageRules::mayHoldComponents(url, ownPagesDir()))
        return true;
    qWarning() << "Refusing to show" << PageRules::forLog(url) << "in the window";
    return false;
}

void SandrelWindow::openLogFile() { SystemComponent::Get().openLogFile(); }

QString SandrelWindow::logFilePath() const { return Log::FilePath(); }

void SandrelWindow::setWebView(QQuickItem* item)
{
    if (item == m_webView)
        return;
    if (m_webView)
        disconnect(m_webView, nullptr, this, nullptr);
    m_webView = item;
    // Only a web view has a profile; its type is private to Qt, so its signal is connected by name.
    if (m_webView && m_webView->metaObject()->indexOfSignal("profileChanged()") >= 0)
        connect(m_webView, SIGNAL(profileChanged()), this, SLOT(filterProfileRequests()));
    // The view may have its profile already, in which case no profileChanged follows; with a null
    // item this call takes the filter off the old profile.
    filterProfileRequests();
    emit webViewChanged();
}

void SandrelWindow::filterProfileRequests()
{
    QQuickWebEngineProfile* profile = nullptr;
    if (m_webView)
        profile = qobject_cast<QQuickWebEngineProfile*>(m_webView->property("profile").value<QObject*>());
    if (profile == m_filteredProfile)
        return;
    // The old profile can outlive its view, and would keep a pointer to a filter that is deleted
    // with this window.
    if (m_filteredProfile)
        m_filteredProfile->setUrlRequestInterceptor(nullptr);
    m_filteredProfile = profile;
    if (profile)
        profile->setUrlRequestInterceptor(m_requestFilter);
}

void SandrelWindow::setVideoItem(PlayerQuickItem* item)
{
    if (item == m_videoItem)
        return;
    m_videoItem = item;
    emit videoItemChanged();
}

void SandrelWindow::setWebVisible(bool visible)
{
    if (QQuickItem* web = webView())
        web->setVisible(visible);
}

void SandrelWindow::otherAppFocus()
{
    // QWindow takes activation as a request of its own, not as a window state.
    setWindowStates(windowStates() & ~Qt::WindowMinimized);
    // Only the minimised bit was cleared, so a window that was full screen or maximised keeps that
    // state when it comes back.
    requestActivate();
    raise();
}

void SandrelWindow::toggleDebug()
{
    // Goes through setProperty because, for a MEMBER property, that also emits debugLayerChanged
    // when the value changes; a plain assignment to m_showDebugLayer would not.
    if (property("showDebugLayer").toBool()) {
        m_infoTimer->stop();
        setProperty("showDebugLayer", false);
    } else {
        m_infoTimer->start();
        // The first tick comes only after 1000 ms, so the text is filled here before the layer is
        // shown.
        updateDebugInfo();
        setProperty("showDebugLayer", true);
    }
}

void SandrelWindow::toggleFullscreen() { setFullScreen(visibility() != QWindow::FullScreen); }

void SandrelWindow::toggleWebMode()
{
    SettingsComponent::Get().setValue(
        MainSection, QStringLiteral("webMode"), m_webDesktopMode ? QStringLiteral("tv") : QStringLiteral("desktop"));
}

void SandrelWindow::toggleAlwaysOnTop() { setAlwaysOnTop(!isAlwaysOnTop()); }

void SandrelWindow::reloadWeb() { emit reloadWebClient(); }

void SandrelWindow::minimizeWindow()
{
    if (visibility() != QWindow::FullScreen)
        setVisibility(QWindow::Minimized);
}

void SandrelWindow::closingWindow()
{
    // In full screen the rectangle is the screen's, and saving it would lose the windowed one. The
    // function can run twice in one shutdown, from the closing signal and again from aboutToQuit.
    if (!mainValue(QStringLiteral("fullscreen")).toBool())
        saveGeometry();
    QGuiApplication::quit();
}

void SandrelWindow::enableVideoWindow()
{
    PlayerComponent::Get().setWindow(this);
    DisplayComponent::Get().setApplicationWindow(this);
    TaskbarComponent::Get().setWindow(this);
}

void SandrelWindow::resizeEvent(QResizeEvent* event)
{
    qDebug() << "resize event:" << event->size();
    QQuickWindow::resizeEvent(event);
}

void SandrelWindow::updateWindowState(bool saveGeo)
{
    // The stored setting is asked first; the platform type or forceAlwaysFS can turn a stored
    // false into full screen, but nothing here turns a stored true into a window.
    bool fullscreen = mainValue(QStringLiteral("fullscreen")).toBool();
    if (!fullscreen)
        fullscreen = SystemComponent::Get().platformType() == 4 || mainValue(QStringLiteral("forceAlwaysFS")).toBool();

    if (fullscreen) {
        // Has to happen before setVisibility: afterwards geometry() may already give the
        // full-screen rectangle. When already full screen there is no windowed rectangle to keep.
        if (saveGeo && visibility() != QWindow::FullScreen)
            saveGeometry();
        setVisibility(QWindow::FullScreen);
        QTimer::singleShot(ForcedScreenDelayMs, this, &SandrelWindow::updateForcedScreen);
    } else {
        // Still windowed (always on top toggled): where the user has moved or resized the window since
        // it was last saved is what the load below is to restore.
        if (saveGeo && visibility() == QWindow::Windowed)
            saveGeometry();
        // Comes before loadGeometry, which may maximise the window again; the other way round this
        // line would undo that.
        setVisibility(QWindow::Windowed);
        loadGeometry();
        // Set in the windowed case only: full screen leaves the flag as it is, and the stored
        // choice takes effect on the way back.
        setFlag(Qt::WindowStaysOnTopHint, mainValue(QStringLiteral("alwaysOnTop")).toBool());
    }

    InputComponent::Get().cancelAutoRepeat();
}

void SandrelWindow::onVisibilityChanged(QWindow::Visibility visibility)
{
    qDebug() << "QWindow visibility set to" << visibility;

    // However the window leaves full screen, the page's own full-screen request ends with it: otherwise
    // the page still takes itself for full screen, and its next request changes nothing.
    if (visibility != QWindow::FullScreen) {
        QQuickItem* web = webView();
        if (web && web->property("isFullScreen").toBool())
            QMetaObject::invokeMethod(web, "fullScreenCancelled");
    }

    if (visibility == QWindow::Windowed && mainValue(QStringLiteral("forceAlwaysFS")).toBool()) {
        qWarning() << "Forcing re-entering fullscreen because of forceAlwaysFS setting!";
        // updateForcedScreen goes full screen itself when a forced screen is connected but returns
        // early otherwise, so the visibility is set here as well. The return keeps this passing
        // windowed state from being stored as fullscreen = false.
        updateForcedScreen();
        setVisibility(QWindow::FullScreen);
        return;
    }

    // Minimised, maximised and hidden write nothing: a full-screen window that gets minimised
    // keeps fullscreen = true.
    if (visibility == QWindow::Windowed || visibility == QWindow::FullScreen) {
        // The window system has already done it: store the state without applying it again.
        ++m_ignoreFullscreenSettingsChange;
        // The counter covers a notice that arrives during setValue, before it drops back to 0.
        // Counting, unlike a flag, also withstands a nested visibility change.
        SettingsComponent::Get().setValue(MainSection, QStringLiteral("fullscreen"), visibility == QWindow::FullScreen);
        SystemComponent::Get().setCursorVisibility(false);
        --m_ignoreFullscreenSettingsChange;
    }

    InputComponent::Get().cancelAutoRepeat();
}

void SandrelWindow::updateMainSectionSettings(const QVariantMap& values)
{
    if (values.contains(QStringLiteral("disablemouse")))
        SystemComponent::Get().setCursorVisibility(!values.value(QStringLiteral("disablemouse")).toBool());

    if (values.contains(QStringLiteral("alwaysOnTop")))
        updateWindowState(true);

    if (values.contains(QStringLiteral("fullscreen")) && m_ignoreFullscreenSettingsChange == 0)
        updateWindowState(true);

    if (values.contains(QStringLiteral("webMode"))) {
        InputComponent::Get().cancelAutoRepeat();
        const bool desktop = values.value(QStringLiteral("webMode")).toString() == QLatin1String("desktop");
        // A notice that repeats the mode in effect must not stop playback for nothing.
        if (desktop != m_webDesktopMode) {
            if (mainValue(QStringLiteral("layout")).toString() == QLatin1String("auto"))
                QTimer::singleShot(0, this, [this, desktop] { switchWebModeLater(desktop); });
            else
                switchWebMode(desktop);
        }
    }

    if (values.contains(QStringLiteral("startupurl")))
        emit webUrlChanged();

    if (values.contains(QStringLiteral("forceFSScreen")))
        updateForcedScreen();
}

void SandrelWindow::switchWebMode(bool desktop)
{
    PlayerComponent::Get().stop();
    // The mode is set before the signals, because webUrl reads it: a listener of webUrlChanged
    // would otherwise get the old mode's address.
    m_webDesktopMode = desktop;
    emit webDesktopModeChanged();
    emit webUrlChanged();
}

void SandrelWindow::switchWebModeLater(bool desktop)
{
    // Runs from the event loop: the page that asked for the switch has finished its call by then.
    switchWebMode(desktop);
    if (desktop)
        SystemComponent::Get().setCursorVisibility(true);
}

void SandrelWindow::playerWindowVisible(bool visible)
{
    // A transparent background lets what lies behind the page show through; without a visible
    // player the page is back on black.
    if (QQuickItem* web = webView())
        web->setProperty("backgroundColor", visible ? QColor(Qt::transparent) : QColor(QStringLiteral("#000000")));

    // Showing and hiding again makes the cursor go over the video that has just appeared.
    if (visible && !SystemComponent::Get().cursorVisible()) {
        SystemComponent::Get().setCursorVisibility(true);
        SystemComponent::Get().setCursorVisibility(false);
    }
}

void SandrelWindow::updateDebugInfo()
{
    // Fetched once and kept, since this function runs every second while the layer is on; an empty
    // answer is asked for again next time.
    if (m_systemDebugInfo.isEmpty())
        m_systemDebugInfo = SystemComponent::Get().debugInformation();

    m_debugInfo = m_systemDebugInfo;
    m_debugInfo += DisplayComponent::Get().debugInformation();
    if (PlayerQuickItem* video = videoItem())
        m_debugInfo += video->debugInfo();

    QString windowing;
    {
        QDebug stream(&windowing);
        stream << "Qt windowing info:\n";
        stream << "  FS: " << visibility() << "\n";
        stream << "  Geo: " << geometry() << "\n";
        for (QScreen* screen : QGuiApplication::screens())
            stream << "  Screen" << screen->name() << screen->geometry() << "\n";
        stream << "\n";
    }
    m_debugInfo += windowing;

    m_videoInfo = PlayerComponent::Get().videoInformation();

    // One signal serves debugInfo and videoInfo, so it goes out after both are set.
    emit debugInfoChanged();
}

// Geometry and screens.

std::optional<QRect> SandrelWindow::currentScreenGeometry() const
{
    if (QScreen* current = screen())
        return current->geometry();
    return std::nullopt;
}

QRect SandrelWindow::loadGeometryRect()
{
    return WindowGeometry::restoreRect(SettingsComponent::Get().value(StateSection, QStringLiteral("geometry")),
        WindowGeometry::fromScreens(QGuiApplication::screens()), currentScreenGeometry());
}

QScreen* SandrelWindow::loadLastScreen()
{
    // A forced name wins: with "HDMI-1" forced but unplugged, the result is null even if
    // lastUsedScreen names a connected "DP-1", and loadGeometry keeps the current screen.
    QString name = mainValue(QStringLiteral("forceFSScreen")).toString();
    if (name.isEmpty())
        name = SettingsComponent::Get().value(StateSection, QStringLiteral("lastUsedScreen")).toString();
    if (name.isEmpty())
        return nullptr;

    // One list serves both the search and the lookup: the index counts in the list that was handed
    // over, and a second screens() call could differ.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = WindowGeometry::indexOfScreen(WindowGeometry::fromScreens(screens), name);
    if (index < 0) {
        qDebug() << "Tried to find screen:" << name << "but it was not present";
        return nullptr;
    }
    return screens.at(index);
}

void SandrelWindow::loadGeometry()
{
    const QRect rect = loadGeometryRect();
    QScreen* target = loadLastScreen();
    if (!target)
        target = screen();

    // Goes by the stored setting, not by the visibility. This branch saves nothing, so the stored
    // windowed rectangle stays.
    if (mainValue(QStringLiteral("fullscreen")).toBool()) {
        qDebug() << "Load FullScreen geo...";
        if (target) {
            setGeometry(rect);
            setScreen(target);
        }
    } else {
        setGeometry(rect);
        if (SettingsComponent::Get().value(StateSection, QStringLiteral("maximized")).toBool())
            setVisibility(QWindow::Maximized);
        // Writes back the rectangle in use, which can differ from the stored one. In the
        // constructor the window is still hidden unless it was maximised, so only the screen's
        // name is stored then.
        saveGeometry();
    }
}

void SandrelWindow::saveGeometry()
{
    qDebug() << "Window state when saving geometry:" << visibility();

    const QRect rect = geometry();
    // An unsuitable rectangle stops the whole save, the screen's name included.
    if (!WindowGeometry::isSavable(rect, WindowGeometry::fromScreens(QGuiApplication::screens())))
        return;

    qDebug() << "Saving window geometry:" << rect;

    SettingsComponent& settings = SettingsComponent::Get();
    // A hidden window keeps its last stored rectangle and maximised state; only the screen's name
    // is renewed.
    if (visibility() != QWindow::Hidden) {
        settings.setValue(StateSection, QStringLiteral("geometry"), WindowGeometry::rectToMap(rect));
        settings.setValue(StateSection, QStringLiteral("maximized"), visibility() == QWindow::Maximized);
    }
    QScreen* current = screen();
    settings.setValue(StateSection, QStringLiteral("lastUsedScreen"), current ? current->name() : QString());
}

bool SandrelWindow::fitsInScreens(const QRect& rect)
{
    return WindowGeometry::fitsInScreens(rect, WindowGeometry::fromScreens(QGuiApplication::screens()));
}

QScreen* SandrelWindow::findCurrentScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = WindowGeometry::findCurrentScreen(geometry(), WindowGeometry::fromScreens(screens));
    // Without a match Qt's own answer is used, which may be null, so callers check.
    return index < 0 ? screen() : screens.at(index);
}

void SandrelWindow::updateScreens()
{
    QScreen* current = findCurrentScreen();
    const QString selected = mainValue(QStringLiteral("forceFSScreen")).toString();

    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        QScreen* screen = screens.at(i);
        qDebug() << "Screen" << i << screen << screen->geometry() << screen->virtualGeometry()
                 << "active:" << (screen == current) << "selected:" << (screen->name() == selected);
    }

    const QVariantList choices
        = WindowGeometry::screenChoices(WindowGeometry::fromScreens(screens), screens.indexOf(current), selected);
    SettingsComponent::Get().updatePossibleValues(MainSection, QStringLiteral("forceFSScreen"), choices);

    // The name is kept, not the pointer, which would dangle once the screen is unplugged.
    m_currentScreenName = current ? current->name() : QString();
}

void SandrelWindow::updateCurrentScreen()
{
    QScreen* current = findCurrentScreen();
    // Dragging the window within "DP-1" calls this for many positions and changes nothing;
    // crossing to "HDMI-1" rebuilds the choices once.
    if ((current ? current->name() : QString()) != m_currentScreenName)
        updateScreens();
}

void SandrelWindow::onScreenAdded(QScreen* screen)
{
    Q_UNUSED(screen)
    updateScreens();
    QTimer::singleShot(ForcedScreenDelayMs, this, &SandrelWindow::updateForcedScreen);
}

void SandrelWindow::onScreenRemoved(QScreen* screen)
{
    Q_UNUSED(screen)
    updateScreens();
}

void SandrelWindow::updateForcedScreen()
{
    // Empty means no screen is forced. A connected one takes the window full screen even from a
    // windowed state.
    const QString name = mainValue(QStringLiteral("forceFSScreen")).toString();
    if (name.isEmpty())
        return;

    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = WindowGeometry::indexOfScreen(WindowGeometry::fromScreens(screens), name);
    if (index < 0)
        return;

    QScreen* target = screens.at(index);
    qDebug() << "Forcing screen to" << target->name();
    // The window is moved first and made full screen last, as full screen fills the screen the
    // window is on. For a screen at 1920,0 of size 1920x1080 the window is given just that
    // rectangle.
    setScreen(target);
    setGeometry(target->geometry());
    setVisibility(QWindow::FullScreen);
    InputComponent::Get().cancelAutoRepeat();
}
