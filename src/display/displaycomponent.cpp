/*
 * Finds the display under the application's window, switches its video mode and can put the
 * earlier mode back. switchToBestVideoMode() picks a mode by frame rate and remembers the one
 * before, restorePreviousVideoMode() returns to it, and switchCommand() takes a mode as text and
 * drops that memory when it succeeds. These three have the display manager read the displays again
 * before they use an index, because indexes may shift between readings. Screen changes reported by
 * Qt lead to the same re-reading a second later.
 */
#include "display/displaycomponent.h"

#include "display/displaymanagerosx.h"
#include "input/inputcomponent.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {
// The mode a "switch" command asks for: the current mode with the tokens' changes, or a mode id.
struct SwitchRequest {
    DMVideoMode mode;
    // Set only by a "mode=" token with an id valid on the display; -1 means the mode must be
    // searched by size and rate.
    int modeId = -1;
};

// Starts from the current mode, so whatever the command leaves out stays as it is; of two tokens
// for the same field the later wins, and one that does not parse is skipped. From 1920x1080 at 60
// Hz progressive, "1280x720 50hz i" asks for 1280x720 at 50 Hz interlaced, while "24hz" changes
// the rate alone.
SwitchRequest parseSwitchCommand(
    const QString& command, const DMVideoMode& current, const DisplayManager& manager, int display)
{
    SwitchRequest request { current, -1 };
    for (const QString& piece : command.split(QLatin1Char(' '))) {
        const QString token = piece.trimmed();
        bool ok = false;
        if (token == QLatin1String("p")) {
            request.mode.interlaced = false;
        } else if (token == QLatin1String("i")) {
            request.mode.interlaced = true;
        } else if (token.endsWith(QLatin1String("hz"))) {
            const float rate = token.chopped(2).toFloat(&ok);
            if (ok)
                request.mode.refreshRate = rate;
        } else if (token.startsWith(QLatin1String("mode="))) {
            const int id = token.mid(5).toInt(&ok, 10);
            if (ok && manager.isValidDisplayMode(display, id))
                request.modeId = id;
        } else if (token.contains(QLatin1Char('x'))) {
            const QStringList size = token.split(QLatin1Char('x'));
            bool widthOk = false;
            bool heightOk = false;
            // Both numbers must parse before either is used: "1280x" and "1x2x3" leave the size
            // unchanged.
            const int width = size.size() == 2 ? size.at(0).toInt(&widthOk, 10) : 0;
            const int height = size.size() == 2 ? size.at(1).toInt(&heightOk, 10) : 0;
            if (widthOk && heightOk) {
                request.mode.width = width;
                request.mode.height = height;
            }
        }
    }
    return request;
}

// Among the modes of the requested size, depth and interlace, the one nearest to the requested rate;
// the lowest id among equals. -1 when none has that size, depth and interlace.
int nearestMode(const DMVideoModeMap& modes, const DMVideoMode& requested)
{
    int chosen = -1;
    float chosenDistance = 0;
    for (const DMVideoModePtr& mode : modes) {
        // No token sets the depth, so this keeps the search to the depth of the current mode.
        if (mode->width != requested.width || mode->height != requested.height
            || mode->bitsPerPixel != requested.bitsPerPixel || mode->interlaced != requested.interlaced)
            continue;
        const float distance = std::fabs(mode->refreshRate - requested.refreshRate);
        // There is no limit on the distance: if 50 Hz is asked for and the candidates run at 24
        // and 60, the distances are 26 and 10 and the 60 Hz mode is chosen. The strict comparison
        // keeps the earlier of two equals.
        if (chosen < 0 || distance < chosenDistance) {
            chosen = mode->id;
            chosenDistance = distance;
        }
    }
    return chosen;
}
}

DisplayComponent::DisplayComponent(QObject* parent)
    : ComponentBase(parent)
    , m_reinitTimer(this)
{
}

DisplayComponent::~DisplayComponent() = default;

bool DisplayComponent::componentInitialize()
{
    // An existing manager is kept; a new one has this component as its parent, which deletes it.
    if (!m_displayManager)
        m_displayManager = new DisplayManagerOSX(this);
    if (!initializeDisplayManager())
        return false;

    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::screenAdded, this, &DisplayComponent::monitorChange);
        connect(application, &QGuiApplication::screenRemoved, this, &DisplayComponent::monitorChange);
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::refreshRateChanged, this, &DisplayComponent::monitorChange);
        connect(screen, &QScreen::geometryChanged, this, &DisplayComponent::monitorChange);
    }
    return true;
}

void DisplayComponent::componentPostInitialize()
{
    // The slot is given by name as text, so renaming switchCommand() requires changing this string
    // too; the compiler would not notice.
    InputComponent::Get().registerHostCommand(QStringLiteral("switch"), this, "switchCommand");
}

void DisplayComponent::monitorChange()
{
    qInfo() << "Monitor change detected.";
    // The timer's single-shot flag only serves as a mark that a re-reading is queued; the waiting
    // is done by the separate singleShot() call. Screen changes often come in bursts: the first
    // one queues the work, and those that follow before the mark is cleared return here.
    if (m_reinitTimer.isSingleShot())
        return;
    m_reinitTimer.setSingleShot(true);
    QTimer::singleShot(1000, this, [this]() { initializeDisplayManager(); });
}

bool DisplayComponent::initializeDisplayManager()
{
    // Cleared first, so a change reported from now on queues a new run. A direct call clears the
    // mark as well, but a run that is already queued still takes place.
    m_reinitTimer.setSingleShot(false);
    bool initialized = false;
    if (m_displayManager) {
        initialized = m_displayManager->initialize();
        followSwitchBackMode();
    }
    // Emitted on each pass, even when the rate is the same or the initialisation failed.
    emit refreshRateChanged();
    return initialized;
}

void DisplayComponent::forgetSwitchBackMode()
{
    m_switchBackMode = -1;
    m_switchBackDisplay = -1;
    m_switchBackPlatformMode.reset();
}

// The platform mode identifies the remembered mode across re-readings; the two indexes are just
// its present position. When it is not found, the indexes become -1 but the platform mode is kept,
// so a later re-reading can find it again if the display returns.
void DisplayComponent::followSwitchBackMode()
{
    if (!m_switchBackPlatformMode)
        return;
    const std::optional<QPair<int, int>> positions = m_displayManager->findPlatformMode(*m_switchBackPlatformMode);
    m_switchBackDisplay = positions ? positions->first : -1;
    m_switchBackMode = positions ? positions->second : -1;
}

int DisplayComponent::getApplicationDisplay(bool silent)
{
    if (!m_appWindow || !m_displayManager)
        return -1;
    const QRect geometry = m_appWindow->geometry();
    // A window that spans two displays belongs to the one under its centre: at x 1800 and 400
    // wide, its centre is x 1999, beyond a 1920-wide display that starts at 0.
    const QPoint centre = geometry.center();
    if (!silent)
        qInfo() << "Looking for a display at:" << geometry << "(center:" << centre << ")";
    const int display = m_displayManager->getDisplayFromPoint(centre);
    if (!silent)
        qInfo() << "Display index:" << display;
    return display;
}

// Returns true only when the mode was changed; false also covers the case where the current mode
// is already the best one.
bool DisplayComponent::switchToBestVideoMode(float fps)
{
    initializeDisplayManager();
    if (!m_displayManager)
        return false;

    const int display = getApplicationDisplay(false);
    if (display < 0) {
        qInfo() << "Not switching rate - current display not found.";
        return false;
    }

    const int current = m_displayManager->getCurrentDisplayMode(display);
    // Only the mode of before the first switch is kept, however many switches follow.
    if (!hasSwitchBackMemory()) {
        // Stored before it is known whether a switch will follow. If none does, a later restore
        // finds this mode still current and merely forgets it.
        m_switchBackMode = current;
        m_switchBackDisplay = display;
        m_switchBackPlatformMode = m_displayManager->platformMode(display, current);
    }

    qDebug() << "Current display:" << display << "mode:" << current;

    DMMatchMediaInfo info { fps, false };
    const int best = m_displayManager->findBestMatch(display, info);
    if (best < 0) {
        qDebug() << "No video mode found as better match.";
        return false;
    }
    if (best == current) {
        qInfo() << "No better video mode than the currently active one found.";
        return false;
    }

    qDebug() << "Best video matching mode is " << m_displayManager->videoMode(display, best)->prettyName()
             << "on display" << display;
    if (m_displayManager->setDisplayMode(display, best))
        return true;
    qInfo() << "Mode switching failed.";
    return false;
}

bool DisplayComponent::restorePreviousVideoMode()
{
    initializeDisplayManager();
    if (!m_displayManager)
        return false;

    const int display = m_switchBackDisplay;
    const int mode = m_switchBackMode;
    // This return comes before the forgetting, so a remembered mode whose display is absent at the
    // moment is kept for a later call.
    if (!m_displayManager->isValidDisplayMode(display, mode))
        return false;

    // Stays true when the display already shows the remembered mode, as nothing is left to do.
    bool result = true;
    if (m_displayManager->getCurrentDisplayMode(display) != mode) {
        qDebug() << "Restoring VideoMode to" << m_displayManager->videoMode(display, mode)->prettyName() << "on display"
                 << display;
        result = m_displayManager->setDisplayMode(display, mode);
    }
    // Forgotten even when the switch failed, so the next switchToBestVideoMode() records the mode
    // that is current then.
    forgetSwitchBackMode();
    return result;
}

// Gives 0 when the rate is unknown: no manager, no window, no display under it or no current mode.
// It uses the last reading of the displays and does not start a new one.
double DisplayComponent::currentRefreshRate()
{
    if (!m_displayManager)
        return 0;
    const int display = getApplicationDisplay(false);
    if (display < 0)
        return 0;
    const DMVideoModePtr mode = m_displayManager->getCurrentVideoMode(display);
    return mode ? double(mode->refreshRate) : 0;
}

void DisplayComponent::switchCommand(QString command)
{
    if (!m_displayManager) {
        qCritical() << "Display manager not set";
        return;
    }
    // Unlike the two methods above, a failed re-reading ends the command here.
    if (!initializeDisplayManager()) {
        qCritical() << "Could not reinitialize display manager";
        return;
    }
    const int display = getApplicationDisplay(false);
    if (display < 0) {
        qCritical() << "Current display not found";
        return;
    }
    const DMVideoModePtr current = m_displayManager->getCurrentVideoMode(display);
    if (!current) {
        qCritical() << "Current mode not found";
        return;
    }

    SwitchRequest request = parseSwitchCommand(command, *current, *m_displayManager, display);
    qInfo() << "Current mode:" << current->prettyName();

    const DMVideoModeMap modes = m_displayManager->m_displayMap.value(display)->modes;
    if (request.modeId < 0) {
        qInfo() << "Mode requested by command:" << request.mode.prettyName();
        // Reached without a valid "mode=" id, so a bad id falls back to the search, which then
        // starts from the current size and rate plus any other tokens.
        request.modeId = nearestMode(modes, request.mode);
    }
    if (request.modeId < 0) {
        qInfo() << "Requested mode not found.";
        return;
    }

    qInfo() << "Found mode to switch to:" << modes.value(request.modeId)->prettyName();
    // A mode set by command counts as the new normal, so restorePreviousVideoMode() will not undo
    // it. If the switch fails, the memory stays.
    if (m_displayManager->setDisplayMode(display, request.modeId))
        forgetSwitchBackMode();
    else
        qInfo() << "Switching failed.";
}

// For example, -1 gives "(not found)", an unknown display 7 gives "#7 (not valid)", and a valid
// display 0 gives "#0 " and its name.
QString DisplayComponent::displayName(int display)
{
    if (display < 0)
        return QStringLiteral("(not found)");
    const QString prefix = QStringLiteral("#%1 ").arg(display);
    if (!m_displayManager || !m_displayManager->isValidDisplay(display))
        return prefix + QStringLiteral("(not valid)");
    return prefix + m_displayManager->m_displayMap.value(display)->name;
}

QString DisplayComponent::modePretty(int display, int mode)
{
    if (mode < 0)
        return QStringLiteral("(not found)");
    const QString prefix = QStringLiteral("#%1 ").arg(mode);
    if (!m_displayManager || !m_displayManager->isValidDisplayMode(display, mode))
        return prefix + QStringLiteral("(not valid)");
    return prefix + m_displayManager->videoMode(display, mode)->prettyName();
}

// Describes the state of the last reading without refreshing it, and looks up the display silently
// so that building the text adds no lines to the log.
QString DisplayComponent::debugInformation()
{
    QString text = QStringLiteral("Display\n");
    if (!m_displayManager) {
        text += QStringLiteral("  (no DisplayManager initialized)\n");
    } else {
        const int screen = m_appWindow ? getApplicationDisplay(true) : -1;
        text += QStringLiteral("  Current screen: ") + displayName(screen) + QLatin1Char('\n');
        if (screen >= 0)
            text += QStringLiteral("  Current mode: ")
                + modePretty(screen, m_displayManager->getCurrentDisplayMode(screen)) + QLatin1Char('\n');
        // These lines appear only while the remembered mode is valid at its present position.
        if (m_displayManager->isValidDisplayMode(m_switchBackDisplay, m_switchBackMode)) {
            text += QStringLiteral("  Switch back on screen: ") + displayName(m_switchBackDisplay) + QLatin1Char('\n');
            text += QStringLiteral("  Switch back to mode: ") + modePretty(m_switchBackDisplay, m_switchBackMode)
                + QLatin1Char('\n');
        }
    }
    // The empty line separates this block from any text put after it.
    text += QLatin1Char('\n');
    return text;
}
