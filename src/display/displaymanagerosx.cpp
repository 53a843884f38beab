/*
 * Reads displays and modes from the display services into two parallel tables, m_displayMap for
 * the shared base code and m_modeArrays with the services' own mode records, and translates
 * between positions and platform ids. initialize rebuilds both tables together, so one pair of
 * positions addresses the same mode in either. Setting a mode goes from position to platform
 * record; reading the current mode, the main display or the display at a point asks the services
 * afresh and goes back from platform id to position. An id that the latest initialize did not see
 * has no position and gives -1.
 */
#include "display/displaymanagerosx.h"

#include <QDebug>

#include <limits>

using DisplayServices::Mode;

namespace {
// An encoding that is none of the three gives 0. The mode weighing compares depths for equality,
// so two modes of unknown depth count as having the same depth.
int bitsPerPixelOf(const QString& encoding)
{
    if (encoding.compare(QLatin1String(DisplayServices::Encoding32Bit), Qt::CaseInsensitive) == 0)
        return 32;
    if (encoding.compare(QLatin1String(DisplayServices::Encoding16Bit), Qt::CaseInsensitive) == 0)
        return 16;
    if (encoding.compare(QLatin1String(DisplayServices::Encoding8Bit), Qt::CaseInsensitive) == 0)
        return 8;
    return 0;
}
}

DisplayManagerOSX::DisplayManagerOSX(QObject* parent)
    : DisplayManager(parent)
{
}

DisplayManagerOSX::~DisplayManagerOSX() = default;

int DisplayManagerOSX::indexOfDisplay(DisplayServices::DisplayId id) const
{
    // The search stops at the active count because the array is not wiped: entries beyond it may
    // be left from an earlier, longer list.
    for (quint32 i = 0; i < m_activeDisplayCount; ++i) {
        if (m_activeDisplayIds[i] == id)
            return int(i);
    }
    return -1;
}

bool DisplayManagerOSX::initialize()
{
    // Both tables are emptied before the services are asked, so after a failed read every display
    // id is invalid instead of pointing at old data.
    m_displayMap.clear();
    m_modeArrays.clear();

    DisplayServices::Services& services = DisplayServices::current();
    QVector<DisplayServices::DisplayId> ids;
    const int status = services.activeDisplays(MaxDisplays, ids);
    if (status != DisplayServices::Success) {
        m_activeDisplayCount = 0;
        qCritical() << "CGGetActiveDisplayList returned failure:" << status;
        return false;
    }
    // The services are asked for no more than there is room for; a layer that gives more is cut short.
    m_activeDisplayCount = quint32(qMin(ids.size(), MaxDisplays));
    for (quint32 i = 0; i < m_activeDisplayCount; ++i)
        m_activeDisplayIds[i] = ids.at(int(i));
    if (m_activeDisplayCount == 0)
        return false;

    int totalModes = 0;
    for (int i = 0; i < int(m_activeDisplayCount); ++i) {
        auto display = DMDisplayPtr::create();
        display->id = i;
        display->name = QStringLiteral("Display %1").arg(i);
        m_displayMap.insert(i, display);

        // The result is stored even when the modes could not be read. Such a display keeps its
        // position and its entry in the map, with no modes, so the displays after it stay aligned
        // with m_activeDisplayIds.
        const std::optional<QVector<Mode>> modes = services.allModes(m_activeDisplayIds[i]);
        m_modeArrays.insert(i, modes);
        if (!modes)
            continue;

        for (int m = 0; m < modes->size(); ++m) {
            const Mode& platformMode = modes->at(m);
            auto mode = DMVideoModePtr::create();
            mode->id = m;
            display->modes.insert(m, mode);

            mode->width = platformMode.width;
            mode->height = platformMode.height;
            mode->refreshRate = float(platformMode.refreshRate);
            // Built-in panels report no rate; they run at 60 Hz.
            if (mode->refreshRate == 0)
                mode->refreshRate = 60;
            mode->bitsPerPixel = bitsPerPixelOf(platformMode.pixelEncoding);
            mode->interlaced = (platformMode.ioFlags & DisplayServices::InterlacedFlag) != 0;
        }
        totalModes += modes->size();
    }

    // The displays found remain in the map here, although the result is false and no inventory is
    // logged.
    if (totalModes == 0)
        return false;
    // Comes last because the base asks for the main display and its current mode, which are looked
    // up in the tables filled above.
    return DisplayManager::initialize();
}

bool DisplayManagerOSX::setDisplayMode(int display, int mode)
{
    if (!isValidDisplayMode(display, mode))
        return false;
    // The services are given their own record of the mode, not the converted DMVideoMode, so the
    // position is checked against that list as well.
    const std::optional<QVector<Mode>> modes = m_modeArrays.value(display);
    if (!modes || mode >= modes->size())
        return false;

    const int status = DisplayServices::current().setMode(m_activeDisplayIds[display], modes->at(mode));
    if (status == DisplayServices::Success)
        return true;
    qCritical() << "CGDisplaySetDisplayMode() returned failure:" << status;
    return false;
}

int DisplayManagerOSX::getCurrentDisplayMode(int display)
{
    if (!isValidDisplay(display))
        return -1;
    const std::optional<QVector<Mode>> modes = m_modeArrays.value(display);
    if (!modes)
        return -1;

    // The current mode is read live but looked up in the list copied by initialize. A mode that
    // has appeared since then is not found and gives -1.
    const std::optional<Mode> current = DisplayServices::current().currentMode(m_activeDisplayIds[display]);
    if (!current)
        return -1;
    for (int m = 0; m < modes->size(); ++m) {
        // Modes are compared by IO mode id alone; if two entries share one, the lower position is
        // returned.
        if (modes->at(m).ioModeId == current->ioModeId)
            return m;
    }
    return -1;
}

int DisplayManagerOSX::getMainDisplay() { return indexOfDisplay(DisplayServices::current().mainDisplay()); }

int DisplayManagerOSX::getDisplayFromPoint(int x, int y)
{
    const std::optional<DisplayServices::DisplayId> id = DisplayServices::current().displayAt(QPoint(x, y));
    if (!id)
        return -1;
    return indexOfDisplay(*id);
}

// The answer stays meaningful when positions shift. With platform displays 7 and 9 at positions 0
// and 1, a mode on position 1 is named by display 9; once 7 is gone and the list is read again,
// findPlatformMode finds it on position 0.
std::optional<DisplayManager::PlatformMode> DisplayManagerOSX::platformMode(int display, int mode)
{
    if (!isValidDisplayMode(display, mode))
        return std::nullopt;
    const std::optional<QVector<Mode>> modes = m_modeArrays.value(display);
    if (!modes || mode >= modes->size())
        return std::nullopt;
    return PlatformMode { m_activeDisplayIds[display], modes->at(mode).ioModeId };
}

std::optional<QPair<int, int>> DisplayManagerOSX::findPlatformMode(const PlatformMode& platformMode)
{
    // Tested before the cast, since a value too large for DisplayId would be cut down and might
    // equal the id of a different display.
    if (platformMode.display > quint64(std::numeric_limits<DisplayServices::DisplayId>::max()))
        return std::nullopt;
    const int display = indexOfDisplay(DisplayServices::DisplayId(platformMode.display));
    if (display < 0)
        return std::nullopt;
    const std::optional<QVector<Mode>> modes = m_modeArrays.value(display);
    if (!modes)
        return std::nullopt;
    // The mode's place in the list is searched anew, as the list may have changed length or order
    // since the mode was named.
    for (int m = 0; m < modes->size(); ++m) {
        if (modes->at(m).ioModeId == platformMode.mode)
            return qMakePair(display, m);
    }
    return std::nullopt;
}
