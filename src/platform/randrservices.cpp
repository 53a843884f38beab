#include "platform/randrservices.h"

#include <QDebug>

// Xlib's headers come after Qt's, whose names their macros would replace.
#include "platform/randrpointers.h"

#include <atomic>

// Xlib's macro would replace the layer's own status name below.
#undef Success

namespace DisplayServices {

namespace {
    // Xlib's error handler is one for the whole process: while a trap lives, the errors of its connection
    // are recorded (the first one counts) and every other connection's go to the handler there was before.
    // Another thread (Qt's render thread on its own connection) may enter the handler as a trap ends, so
    // the handler reads only process-wide values, never a trap object that may be gone. One trap at a
    // time, on the GUI thread.
    class ErrorTrap {
    public:
        explicit ErrorTrap(Display* display)
            : m_display(display)
        {
            s_error.store(0);
            s_display.store(display);
            s_previous.store(XSetErrorHandler(&ErrorTrap::handle));
        }
        ~ErrorTrap()
        {
            XSync(m_display, False);
            XSetErrorHandler(s_previous.load());
            s_display.store(nullptr);
        }
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;

        // The first error of the requests made so far (since forget()); 0 when there was none.
        int error()
        {
            XSync(m_display, False);
            return s_error.load();
        }
        void forget()
        {
            XSync(m_display, False);
            s_error.store(0);
        }

    private:
        static int handle(Display* display, XErrorEvent* event)
        {
            if (display == s_display.load()) {
                int none = 0;
                s_error.compare_exchange_strong(none, event->error_code);
                return 0;
            }
            const XErrorHandler previous = s_previous.load();
            return previous ? previous(display, event) : 0;
        }

        Display* m_display;
        static std::atomic<Display*> s_display;
        static std::atomic<XErrorHandler> s_previous;
        static std::atomic<int> s_error;
    };
    std::atomic<Display*> ErrorTrap::s_display { nullptr };
    std::atomic<XErrorHandler> ErrorTrap::s_previous { nullptr };
    std::atomic<int> ErrorTrap::s_error { 0 };

    using RandrPointers::CrtcInfo;
    using RandrPointers::OutputInfo;

    QString setStatusText(Status status)
    {
        switch (status) {
        case RRSetConfigInvalidConfigTime:
            return QStringLiteral("the configuration changed meanwhile");
        case RRSetConfigInvalidTime:
            return QStringLiteral("a later configuration was set meanwhile");
        case RRSetConfigFailed:
            return QStringLiteral("the configuration failed");
        default:
            return QStringLiteral("status %1").arg(status);
        }
    }
}

// One reading of the server's configuration, with its errors trapped.
class RandrServices::Reading {
public:
    struct Output {
        RROutput id = None;
        RRCrtc crtc = None;
    };

    explicit Reading(RandrServices& layer)
        : m_layer(layer)
        , m_trap(layer.m_display)
    {
        Display* display = layer.m_display;
        const Window root = DefaultRootWindow(display);
        // The current configuration, without making the server probe every output again (slow, and on
        // some hardware visible); the server itself notices monitors that come and go.
        m_resources.reset(
            layer.atLeast(1, 3) ? XRRGetScreenResourcesCurrent(display, root) : XRRGetScreenResources(display, root));
        if (!m_resources)
            return;
        for (int i = 0; i < m_resources->noutput; ++i) {
            const OutputInfo info = outputInfo(m_resources->outputs[i]);
            if (info && info->connection == RR_Connected && info->crtc != None)
                m_displays.append({ m_resources->outputs[i], info->crtc });
        }
    }

    bool isValid() const { return m_resources != nullptr; }
    XRRScreenResources* resources() const { return m_resources.get(); }
    ErrorTrap& trap() { return m_trap; }

    // The connected outputs that have a CRTC, in the server's order.
    const QVector<Output>& displays() const { return m_displays; }
    std::optional<Output> display(DisplayId id) const
    {
        for (const Output& output : m_displays) {
            if (output.id == id)
                return output;
        }
        return std::nullopt;
    }

    OutputInfo outputInfo(RROutput output) const
    {
        return OutputInfo(XRRGetOutputInfo(m_layer.m_display, m_resources.get(), output));
    }
    CrtcInfo crtcInfo(RRCrtc crtc) const
    {
        return CrtcInfo(XRRGetCrtcInfo(m_layer.m_display, m_resources.get(), crtc));
    }

    std::optional<Mode> mode(RRMode id) const
    {
        for (int i = 0; i < m_resources->nmode; ++i) {
            const XRRModeInfo& info = m_resources->modes[i];
            if (info.id != id)
                continue;
            Mode mode;
            mode.width = int(info.width);
            mode.height = int(info.height);
            mode.refreshRate = refreshRate(info.dotClock, info.hTotal, info.vTotal,
                (info.modeFlags & RR_DoubleScan) != 0, (info.modeFlags & RR_Interlace) != 0);
            mode.pixelEncoding = encodingOfDepth(DefaultDepth(m_layer.m_display, DefaultScreen(m_layer.m_display)));
            mode.ioFlags = (info.modeFlags & RR_Interlace) != 0 ? InterlacedFlag : 0;
            mode.ioModeId = int(info.id);
            return mode;
        }
        return std::nullopt;
    }

private:
    RandrServices& m_layer;
    ErrorTrap m_trap;
    RandrPointers::Resources m_resources;
    QVector<Output> m_displays;
};

std::unique_ptr<RandrServices> RandrServices::open(const QByteArray& displayName)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return nullptr;
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Asked of the server first: libXrandr keeps what it learns of a display without the extension
    // after the display is closed.
    if (!XQueryExtension(display, "RANDR", &opcode, &eventBase, &errorBase)
        || !XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) || major < 1
        || (major == 1 && minor < 2)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<RandrServices>(new RandrServices(display, major, minor));
}

RandrServices::RandrServices(_XDisplay* display, int major, int minor)
    : m_display(display)
    , m_major(major)
    , m_minor(minor)
{
}

RandrServices::~RandrServices() { XCloseDisplay(m_display); }

bool RandrServices::atLeast(int major, int minor) const
{
    return m_major > major || (m_major == major && m_minor >= minor);
}

double RandrServices::refreshRate(
    unsigned long dotClock, unsigned int hTotal, unsigned int vTotal, bool doubleScan, bool interlaced)
{
    double lines = vTotal;
    if (doubleScan)
        lines *= 2;
    if (interlaced)
        lines /= 2;
    if (dotClock == 0 || hTotal == 0 || lines == 0)
        return 0;
    return double(dotClock) / (double(hTotal) * lines);
}

int RandrServices::activeDisplays(int maxCount, QVector<DisplayId>& ids)
{
    ids.clear();
    const Reading reading(*this);
    if (!reading.isValid())
        return Failure;
    for (const Reading::Output& output : reading.displays()) {
        if (ids.size() >= maxCount)
            break;
        ids.append(DisplayId(output.id));
    }
    return Success;
}

std::optional<QVector<Mode>> RandrServices::allModes(DisplayId display)
{
    const Reading reading(*this);
    const std::optional<Reading::Output> output = reading.isValid() ? reading.display(display) : std::nullopt;
    if (!output)
        return std::nullopt;
    const OutputInfo info = reading.outputInfo(output->id);
    if (!info)
        return std::nullopt;
    QVector<Mode> modes;
    for (int i = 0; i < info->nmode; ++i) {
        if (const std::optional<Mode> mode = reading.mode(info->modes[i]))
            modes.append(*mode);
    }
    return modes;
}

std::optional<Mode> RandrServices::currentMode(DisplayId display)
{
    const Reading reading(*this);
    const std::optional<Reading::Output> output = reading.isValid() ? reading.display(display) : std::nullopt;
    if (!output)
        return std::nullopt;
    const CrtcInfo crtc = reading.crtcInfo(output->crtc);
    if (!crtc || crtc->mode == None)
        return std::nullopt;
    return reading.mode(crtc->mode);
}

int RandrServices::setMode(DisplayId display, const Mode& mode)
{
    // Mode 0 is "none": a CRTC given it would switch its outputs off.
    if (mode.ioModeId <= 0)
        return IllegalArgument;
    Reading reading(*this);
    if (!reading.isValid())
        return Failure;
    const std::optional<Reading::Output> output = reading.display(display);
    const CrtcInfo crtc = output ? reading.crtcInfo(output->crtc) : nullptr;
    if (!crtc)
        return IllegalArgument;

    // Only the set's own errors say whether it failed.
    reading.trap().forget();
    const Status status = XRRSetCrtcConfig(m_display, reading.resources(), output->crtc, CurrentTime, crtc->x, crtc->y,
        RRMode(mode.ioModeId), crtc->rotation, crtc->outputs, crtc->noutput);
    const int error = reading.trap().error();
    if (status == RRSetConfigSuccess && error == 0)
        return Success;

    QString reason;
    if (error != 0) {
        char text[128] = {};
        XGetErrorText(m_display, error, text, sizeof(text));
        reason = QString::fromLocal8Bit(text);
    } else {
        reason = setStatusText(status);
    }
    qWarning().noquote() << QStringLiteral("The X server did not set mode %1 on output %2: %3")
                                .arg(mode.ioModeId)
                                .arg(display)
                                .arg(reason);
    return Failure;
}

DisplayId RandrServices::mainDisplay()
{
    const Reading reading(*this);
    if (!reading.isValid() || reading.displays().isEmpty())
        return 0;
    // The primary output came with 1.3; it need not be a display (it may be off).
    if (atLeast(1, 3)) {
        const RROutput primary = XRRGetOutputPrimary(m_display, DefaultRootWindow(m_display));
        if (primary != None && reading.display(DisplayId(primary)))
            return DisplayId(primary);
    }
    return DisplayId(reading.displays().first().id);
}

std::optional<DisplayId> RandrServices::displayAt(const QPoint& point)
{
    const Reading reading(*this);
    if (!reading.isValid())
        return std::nullopt;
    for (const Reading::Output& output : reading.displays()) {
        const CrtcInfo crtc = reading.crtcInfo(output.crtc);
        if (crtc && QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height)).contains(point))
            return DisplayId(output.id);
    }
    return std::nullopt;
}
}
