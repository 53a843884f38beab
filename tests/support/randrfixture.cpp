/*
 * Talks to the X server over its own connection to create RandR modes, attach them to the first
 * output, and switch and read the mode shown. The constructor sets m_output only after the
 * extension checks pass, and the other members test for it before making requests. X errors arrive
 * asynchronously, so requests that may be refused run under ignoreError() and are followed by
 * XSync() before the previous handler returns. Created modes are kept in m_added for the
 * destructor to remove.
 */
#include "randrfixture.h"

#include "platform/randrpointers.h"

#include <unistd.h>

#include <memory>

namespace {
using RandrPointers::CrtcInfo;
using RandrPointers::OutputInfo;
using RandrPointers::Resources;

// The "Current" request returns the configuration the server already knows, without making it
// probe its outputs.
Resources resourcesOf(Display* display)
{
    return Resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
}

// The fixture's requests fail only in a broken test; their errors must not end the test process.
int ignoreError(Display*, XErrorEvent*) { return 0; }
}

RandrFixture::RandrFixture()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Outputs and CRTCs exist only from RandR 1.2 on: 1.1 stops here and leaves m_output at 0,
    // while 1.2 and 1.6 go on.
    if (!XRRQueryExtension(m_display, &eventBase, &errorBase) || !XRRQueryVersion(m_display, &major, &minor)
        || (major == 1 && minor < 2))
        return;
    const Resources resources = resourcesOf(m_display);
    if (!resources || resources->noutput < 1)
        return;
    m_output = resources->outputs[0];
    // Stays 0 when the output has no CRTC; the destructor then has no mode to put back.
    m_firstMode = currentMode();
}

RandrFixture::~RandrFixture()
{
    if (!m_display)
        return;
    // The server is left as it was: its mode shown again, the fixture's modes taken off the output and
    // destroyed. Disconnecting alone does not do it once any client has had the server probe its outputs
    // (Qt does): the output then keeps the modes.
    if (m_firstMode != 0 && currentMode() != m_firstMode)
        setMode(m_firstMode);
    XErrorHandler previous = XSetErrorHandler(&ignoreError);
    for (const quint32 mode : qAsConst(m_added)) {
        // RandR refuses to destroy a mode that an output still lists, so it is taken off the
        // output first.
        XRRDeleteOutputMode(m_display, m_output, mode);
        XRRDestroyMode(m_display, mode);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(m_display);
}

quint32 RandrFixture::addMode(
    const QByteArray& name, int width, int height, unsigned long dotClock, int hTotal, int vTotal, unsigned long flags)
{
    if (!isValid())
        return 0;
    XRRModeInfo info {};
    info.width = unsigned(width);
    info.height = unsigned(height);
    info.dotClock = dotClock;
    // The horizontal pulse fills the second quarter of the blanking: a width of 1920 with a total
    // of 2200 leaves 280, so it runs from 1990 to 2060. The vertical one takes fixed lines, 1084
    // to 1089 for a height of 1080, so vTotal has to reach at least height + 9.
    info.hSyncStart = unsigned(width + (hTotal - width) / 4);
    info.hSyncEnd = unsigned(width + (hTotal - width) / 2);
    info.hTotal = unsigned(hTotal);
    info.vSyncStart = unsigned(height + 4);
    info.vSyncEnd = unsigned(height + 9);
    info.vTotal = unsigned(vTotal);
    // A name of this fixture alone: the modes of an earlier client may outlive it for a moment.
    static int fixtures = 0;
    // The prefix is made once per fixture: in process 4321 the first fixture turns "fullhd-24"
    // into "4321-1-fullhd-24".
    if (m_namePrefix.isEmpty())
        m_namePrefix = QByteArray::number(qint64(getpid())) + "-" + QByteArray::number(++fixtures) + "-";
    QByteArray ownName = m_namePrefix + name;
    // info only points at the characters, so ownName has to live until the mode has been created.
    info.name = ownName.data();
    info.nameLength = unsigned(ownName.size());
    info.modeFlags = flags;
    XErrorHandler previous = XSetErrorHandler(&ignoreError);
    const RRMode mode = XRRCreateMode(m_display, DefaultRootWindow(m_display), &info);
    if (mode != None) {
        XRRAddOutputMode(m_display, m_output, mode);
        // Remembered even if the output refuses the mode, so the destructor still destroys it.
        m_added.append(quint32(mode));
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    // The server's own list decides: a mode that was created but is not offered by the output
    // counts as refused.
    return mode != None && outputModes().contains(quint32(mode)) ? quint32(mode) : 0;
}

// A rate is the dot clock divided by the product of the totals: 74250000 / (2750 x 1125) is 24,
// and 148351500 / (2200 x 1125) is 59.94.
QVector<quint32> RandrFixture::addFullHdRates()
{
    // Totals of 2750 x 1125 (24 Hz family), 2640 x 1125 (50 Hz) and 2200 x 1125 (60 Hz family): these
    // dot clocks give the rates exactly.
    const QVector<quint32> ids { addMode("fullhd-23.976", 1920, 1080, 74175750, 2750, 1125),
        addMode("fullhd-24", 1920, 1080, 74250000, 2750, 1125), addMode("fullhd-50", 1920, 1080, 148500000, 2640, 1125),
        addMode("fullhd-59.94", 1920, 1080, 148351500, 2200, 1125) };
    // One refusal empties the result, but the modes that were accepted stay on the output until
    // the fixture goes.
    return ids.contains(0) ? QVector<quint32>() : ids;
}

quint32 RandrFixture::currentMode() const
{
    if (!m_display || m_output == 0)
        return 0;
    const Resources resources = resourcesOf(m_display);
    const OutputInfo output(resources ? XRRGetOutputInfo(m_display, resources.get(), m_output) : nullptr);
    // A null at any stage passes down the chain, so an output that is switched off and has no CRTC
    // gives 0.
    const CrtcInfo crtc(output && output->crtc ? XRRGetCrtcInfo(m_display, resources.get(), output->crtc) : nullptr);
    return crtc ? quint32(crtc->mode) : 0;
}

QVector<quint32> RandrFixture::outputModes() const
{
    QVector<quint32> modes;
    if (!isValid())
        return modes;
    const Resources resources = resourcesOf(m_display);
    const OutputInfo output(resources ? XRRGetOutputInfo(m_display, resources.get(), m_output) : nullptr);
    for (int i = 0; output && i < output->nmode; ++i)
        modes.append(quint32(output->modes[i]));
    return modes;
}

bool RandrFixture::setMode(quint32 mode)
{
    if (!isValid())
        return false;
    const Resources resources = resourcesOf(m_display);
    const OutputInfo output(resources ? XRRGetOutputInfo(m_display, resources.get(), m_output) : nullptr);
    const CrtcInfo crtc(output && output->crtc ? XRRGetCrtcInfo(m_display, resources.get(), output->crtc) : nullptr);
    if (!crtc)
        return false;
    XErrorHandler previous = XSetErrorHandler(&ignoreError);
    // Only the mode changes: position, rotation and the set of outputs are passed back as the CRTC
    // reported them.
    const Status status = XRRSetCrtcConfig(m_display, resources.get(), output->crtc, CurrentTime, crtc->x, crtc->y,
        RRMode(mode), crtc->rotation, crtc->outputs, crtc->noutput);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    // Success also needs the server to report the new mode when asked again.
    return status == RRSetConfigSuccess && currentMode() == mode;
}

void RandrFixture::withXlibDefaultErrorHandler(const std::function<void()>& what)
{
    // Passing nullptr selects Xlib's default handler. The handler belongs to the process, not to
    // one display, so errors on other connections meet it too while what() runs.
    XErrorHandler previous = XSetErrorHandler(nullptr);
    what();
    XSetErrorHandler(previous);
}
