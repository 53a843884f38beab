/*
 * Answers questions about displays through one replaceable services object, backed either by Qt's
 * screens or by a description read from JSON. Callers go through current(), which creates the
 * default on first use, while install() swaps the object. The screen-backed version hands out its
 * own ids and remembers them per screen, so an id has to be obtained from it before modes can be
 * asked for. The configured version answers from its list of displays and changes that list when a
 * mode is set.
 */
#include "platform/displayservices.h"

#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cmath>

namespace DisplayServices {

const char* const Encoding32Bit = "--------RRRRRRRRGGGGGGGGBBBBBBBB";
const char* const Encoding16Bit = "-RRRRRGGGGGBBBBB";
const char* const Encoding8Bit = "PPPPPPPP";

namespace {
    const char* const ConfigurationVariable = "ORVELLE_DISPLAY_SERVICES";

    std::unique_ptr<Services>& installed()
    {
        // One slot shared by current() and install(), created on first use. An empty slot means
        // that the default has still to be made.
        static std::unique_ptr<Services> services;
        return services;
    }

    std::unique_ptr<Services> defaultServices()
    {
        const QString path = QString::fromLocal8Bit(qgetenv(ConfigurationVariable));
        // An unset variable and an empty one are treated alike.
        if (path.isEmpty())
            return std::make_unique<ScreenServices>();

        QFile file(path);
        QString error;
        std::unique_ptr<ConfiguredServices> configured;
        if (!file.open(QIODevice::ReadOnly))
            error = file.errorString();
        else
            configured = ConfiguredServices::fromJson(file.readAll(), &error);
        // Reached both when the file cannot be opened and when its content is refused; error then
        // holds the reason from whichever step failed.
        if (!configured) {
            qWarning() << "Display services from" << path << "not usable:" << error << "- using the screens";
            return std::make_unique<ScreenServices>();
        }
        qInfo() << "Display services from" << path;
        return configured;
    }

    bool sameMode(const Mode& a, const Mode& b)
    {
        // The refresh rate is compared exactly, so 59.94 and 60 are different modes. A caller
        // should pass on a mode it was given rather than rebuild one.
        return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate
            && a.pixelEncoding == b.pixelEncoding && a.ioFlags == b.ioFlags && a.ioModeId == b.ioModeId;
    }

    // A JSON number as an int only when it is a whole number in range.
    bool readInt(const QJsonObject& object, const char* key, int& value, QString* error)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        // A missing key is no error: value keeps what the caller put there, which is how the
        // defaults of the structs survive. An explicit null is not missing and is refused below.
        if (v.isUndefined())
            return true;
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::trunc(d) || d < -2147483648.0 || d > 4294967295.0) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key));
            return false;
        }
        // The range reaches past int so that unsigned 32-bit ids fit: 4294967295 becomes -1 here,
        // and the caller's cast to an unsigned type restores it. The step through qint64 is needed
        // because converting a double directly to an int that cannot hold it is undefined.
        value = static_cast<int>(static_cast<qint64>(d));
        return true;
    }

    bool readMode(const QJsonValue& value, Mode& mode, QString* error)
    {
        if (!value.isObject()) {
            if (error)
                *error = QStringLiteral("a mode is not an object");
            return false;
        }
        const QJsonObject object = value.toObject();
        int flags = 0;
        if (!readInt(object, "width", mode.width, error) || !readInt(object, "height", mode.height, error)
            || !readInt(object, "ioFlags", flags, error) || !readInt(object, "ioModeId", mode.ioModeId, error))
            return false;
        mode.ioFlags = static_cast<quint32>(flags);
        // A missing or non-numeric rate becomes 0, the value for an unknown one.
        mode.refreshRate = object.value(QLatin1String("refreshRate")).toDouble();
        mode.pixelEncoding = object.value(QLatin1String("encoding")).toString(QLatin1String(Encoding32Bit));
        return true;
    }

    bool readDisplay(const QJsonValue& value, ConfiguredServices::Display& display, QString* error)
    {
        if (!value.isObject()) {
            if (error)
                *error = QStringLiteral("a display is not an object");
            return false;
        }
        const QJsonObject object = value.toObject();
        int id = 0;
        if (!readInt(object, "id", id, error) || !readInt(object, "setModeStatus", display.setModeStatus, error))
            return false;
        display.id = static_cast<DisplayId>(id);

        const QJsonArray bounds = object.value(QLatin1String("bounds")).toArray();
        // With any other number of entries the rectangle stays empty and displayAt() never finds
        // this display. [1920, 0, 1280, 1024] covers x from 1920 to 3199.
        if (bounds.size() == 4)
            display.bounds
                = QRect(bounds.at(0).toInt(), bounds.at(1).toInt(), bounds.at(2).toInt(), bounds.at(3).toInt());

        // Presence is tested separately because 0 is a valid mode id and must not be mistaken for
        // an absent one.
        if (object.contains(QLatin1String("current"))) {
            int current = 0;
            if (!readInt(object, "current", current, error))
                return false;
            display.currentIoModeId = current;
        }

        const QJsonValue modes = object.value(QLatin1String("modes"));
        // Only an explicit null makes the modes unreadable. A missing key gives an empty array
        // below, hence a readable list without modes.
        if (modes.isNull()) {
            display.modes.reset();
            return true;
        }
        for (const QJsonValue& entry : modes.toArray()) {
            Mode mode;
            if (!readMode(entry, mode, error))
                return false;
            // The optional can be dereferenced because a new Display starts with an empty list,
            // not with nothing.
            display.modes->append(mode);
        }
        return true;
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
    // Qt reports the size in device-independent units: 1280 x 720 at a ratio of 1.5 is 1920 x 1080
    // pixels.
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    mode.width = pixels.width();
    mode.height = pixels.height();
    mode.refreshRate = screen->refreshRate();
    switch (screen->depth()) {
    case 24:
    case 32:
        mode.pixelEncoding = QLatin1String(Encoding32Bit);
        break;
    case 16:
        mode.pixelEncoding = QLatin1String(Encoding16Bit);
        break;
    case 8:
        mode.pixelEncoding = QLatin1String(Encoding8Bit);
        break;
    default:
        // At any other depth the encoding stays empty. The IO flags and mode id are left at 0 for
        // every screen.
        break;
    }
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

std::unique_ptr<ConfiguredServices> ConfiguredServices::fromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // True for broken JSON and also for valid JSON with an array at the top. In the second case
    // the parser reports no error, so the message has to be supplied here.
    if (!document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a JSON object");
        return nullptr;
    }
    const QJsonObject object = document.object();
    auto services = std::make_unique<ConfiguredServices>();
    // Read into a plain int because readInt() cannot write to the unsigned id; without the key it
    // stays 0.
    int main = 0;
    if (!readInt(object, "main", main, error) || !readInt(object, "listStatus", services->listStatus, error))
        return nullptr;
    services->main = static_cast<DisplayId>(main);
    for (const QJsonValue& entry : object.value(QLatin1String("displays")).toArray()) {
        Display display;
        // One bad display rejects the whole document, and error keeps the message of the first
        // problem because reading stops there.
        if (!readDisplay(entry, display, error))
            return nullptr;
        services->displays.append(display);
    }
    return services;
}
}
