#include "platform/displayservices.h"

#include "platform/randrservices.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

namespace DisplayServices {

const char* const Encoding32Bit = "--------RRRRRRRRGGGGGGGGBBBBBBBB";
const char* const Encoding16Bit = "-RRRRRGGGGGBBBBB";
const char* const Encoding8Bit = "PPPPPPPP";

namespace {
    std::unique_ptr<Services>& installed()
    {
        // One slot shared by current() and install(), created on first use. An empty slot means
        // that the default has still to be made.
        static std::unique_ptr<Services> services;
        return services;
    }

    std::unique_ptr<Services> defaultServices()
    {
        // A server reached through DISPLAY on another platform (XWayland under Wayland) is not where the
        // window is shown.
        if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (std::unique_ptr<RandrServices> randr = RandrServices::open()) {
                qInfo().noquote() << QStringLiteral("Display modes through the X server's RandR %1.%2")
                                         .arg(randr->majorVersion())
                                         .arg(randr->minorVersion());
                return randr;
            }
        }
        qInfo() << "Display modes through Qt's screens (one mode each)";
        return std::make_unique<ScreenServices>();
    }

    bool sameMode(const Mode& a, const Mode& b)
    {
        // The refresh rate is compared exactly, so 59.94 and 60 are different modes. A caller
        // should pass on a mode it was given rather than rebuild one.
        return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate
            && a.pixelEncoding == b.pixelEncoding && a.ioFlags == b.ioFlags && a.ioModeId == b.ioModeId;
    }
}

QString encodingOfDepth(int depth)
{
    switch (depth) {
    case 24:
    case 32:
        return QLatin1String(Encoding32Bit);
    case 16:
        return QLatin1String(Encoding16Bit);
    case 8:
        return QLatin1String(Encoding8Bit);
    default:
        return QString();
    }
}

Services& current()
{
    std::unique_ptr<Services>& services = installed();
    // The reference returned stays valid only until the next install(), which destroys the object
    // behind it.
    if (!services)
        services = defaultServices();
    return *services;
}

// Passing null empties the slot, so the next current() reads the environment variable again.
void install(std::unique_ptr<Services> services) { installed() = std::move(services); }

// ScreenServices

DisplayId ScreenServices::idOf(QScreen* screen)
{
    auto it = m_ids.constFind(screen);
    if (it != m_ids.constEnd())
        return it.value();
    // Ids count up from 1 and are not reused, which leaves 0 free for mainDisplay() to report that
    // there is no primary screen.
    const DisplayId id = m_nextId++;
    m_ids.insert(screen, id);
    return id;
}

QScreen* ScreenServices::screenOf(DisplayId display) const
{
    for (QScreen* screen : QGuiApplication::screens()) {
        // This lookup gives out no ids: a screen can be found by its id only after
        // activeDisplays(), mainDisplay() or displayAt() has numbered it.
        if (m_ids.value(screen) == display)
            return screen;
    }
    return nullptr;
}

Mode ScreenServices::modeOf(const QScreen* screen)
{
    Mode mode;
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    mode.width = pixels.width();
    mode.height = pixels.height();
    mode.refreshRate = screen->refreshRate();
    mode.pixelEncoding = encodingOfDepth(screen->depth());
    return mode;
}

int ScreenServices::activeDisplays(int maxCount, QVector<DisplayId>& ids)
{
    ids.clear();
    // Without an application object there are no screens to ask about; that counts as an empty
    // list, not as a failure.
    if (!qGuiApp)
        return Success;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A screen that is gone may leave its address to a new one, which must not inherit its id.
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (!screens.contains(it.key()))
            it = m_ids.erase(it);
        else
            ++it;
    }
    for (QScreen* screen : screens) {
        if (ids.size() >= maxCount)
            break;
        ids.append(idOf(screen));
    }
    return Success;
}

std::optional<QVector<Mode>> ScreenServices::allModes(DisplayId display)
{
    const std::optional<Mode> mode = currentMode(display);
    if (!mode)
        return std::nullopt;
    return QVector<Mode> { *mode };
}

std::optional<Mode> ScreenServices::currentMode(DisplayId display)
{
    const QScreen* screen = qGuiApp ? screenOf(display) : nullptr;
    if (!screen)
        return std::nullopt;
    return modeOf(screen);
}

int ScreenServices::setMode(DisplayId display, const Mode& mode)
{
    const std::optional<Mode> shown = currentMode(display);
    if (!shown)
        return IllegalArgument;
    return sameMode(*shown, mode) ? Success : Failure;
}

DisplayId ScreenServices::mainDisplay()
{
    QScreen* primary = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return primary ? idOf(primary) : 0;
}

std::optional<DisplayId> ScreenServices::displayAt(const QPoint& point)
{
    if (!qGuiApp)
        return std::nullopt;
    // Geometry is in Qt's desktop coordinates, not in the pixels modeOf() reports. Where screens
    // overlap, the first in Qt's order wins.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(point))
            return idOf(screen);
    }
    return std::nullopt;
}

// ConfiguredServices

ConfiguredServices::Display* ConfiguredServices::find(DisplayId display)
{
    // The pointer leads into the displays list itself, so that setMode() can change the entry; it
    // must not be kept across a change to that list. With duplicate ids the first entry is used.
    for (Display& d : displays) {
        if (d.id == display)
            return &d;
    }
    return nullptr;
}

int ConfiguredServices::activeDisplays(int maxCount, QVector<DisplayId>& ids)
{
    ids.clear();
    // A configured failure leaves ids empty, as they were cleared before this check.
    if (listStatus != Success)
        return listStatus;
    for (const Display& d : qAsConst(displays)) {
        if (ids.size() >= maxCount)
            break;
        ids.append(d.id);
    }
    return Success;
}

std::optional<QVector<Mode>> ConfiguredServices::allModes(DisplayId display)
{
    const Display* d = find(display);
    if (!d)
        return std::nullopt;
    return d->modes;
}

std::optional<Mode> ConfiguredServices::currentMode(DisplayId display)
{
    const Display* d = find(display);
    if (!d || !d->currentIoModeId)
        return std::nullopt;
    if (d->modes) {
        for (const Mode& mode : *d->modes) {
            if (mode.ioModeId == *d->currentIoModeId)
                return mode;
        }
    }
    // A current mode the list does not offer.
    Mode mode;
    // Only the id is known then: with modes 1 and 2 listed and 7 current, the result is mode 7
    // with size 0 x 0.
    mode.ioModeId = *d->currentIoModeId;
    return mode;
}

int ConfiguredServices::setMode(DisplayId display, const Mode& mode)
{
    // Recorded before any check, so calls for unknown displays and calls that fail are listed as
    // well.
    setCalls.append({ display, mode });
    Display* d = find(display);
    if (!d)
        return IllegalArgument;
    // Only the id is kept, without checking that the display offers it; currentMode() looks up the
    // rest later.
    if (d->setModeStatus == Success)
        d->currentIoModeId = mode.ioModeId;
    return d->setModeStatus;
}

DisplayId ConfiguredServices::mainDisplay() { return main; }

std::optional<DisplayId> ConfiguredServices::displayAt(const QPoint& point)
{
    for (const Display& d : qAsConst(displays)) {
        if (d.bounds.contains(point))
            return d.id;
    }
    return std::nullopt;
}
}
