#pragma once

#include "platform/displayservices.h"

#include <QByteArray>

#include <memory>

struct _XDisplay;

namespace DisplayServices {

// The display services of an X server through its RandR extension (1.2 or later), over an X connection of
// the layer's own, opened by open() and closed by the destructor; Qt's connection is never touched, so an
// error here cannot reach Qt's handling of its own. Every call reads the server afresh: a change made by
// another program is seen by the next call. GUI thread only.
//
// A display is a connected output that has a CRTC, known by its output id, in the server's order; the main
// display is the primary output, else the first display. A display's modes are the output's modes, each
// known by its RandR mode id (Mode::ioModeId), with the pixel encoding of the screen's depth; the current
// mode is the mode of the output's CRTC. Only the X screen the connection opens on is seen.
//
// X errors (an output, CRTC or mode that vanished between two calls) are caught on this connection and make
// the call fail: Failure, IllegalArgument or nothing, as the operation reports failures.
class RandrServices : public Services {
public:
    // A layer on the display of that name (DISPLAY when empty); null, without a message, when the display
    // cannot be opened or its RandR is missing or older than 1.2.
    static std::unique_ptr<RandrServices> open(const QByteArray& displayName = QByteArray());
    ~RandrServices() override;

    RandrServices(const RandrServices&) = delete;
    RandrServices& operator=(const RandrServices&) = delete;

    int activeDisplays(int maxCount, QVector<DisplayId>& ids) override;
    std::optional<QVector<Mode>> allModes(DisplayId display) override;
    std::optional<Mode> currentMode(DisplayId display) override;
    // Sets the mode on the output's CRTC with the CRTC's position, rotation and outputs as they are; the
    // screen's size stays. IllegalArgument when the output or its CRTC is gone, Failure when the server
    // refuses the configuration or reports an error (a mode that is gone or not the output's), with a
    // warning that says why.
    int setMode(DisplayId display, const Mode& mode) override;
    DisplayId mainDisplay() override;
    // From the CRTCs' rectangles in the server's order of the outputs.
    std::optional<DisplayId> displayAt(const QPoint& point) override;

    // The extension's version on this server.
    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }

    // Hz from a mode's timings: the dot clock over the totals, the vertical total doubled for a doublescan
    // mode and halved for an interlaced one (whose rate is its field rate); 0 without timings.
    static double refreshRate(
        unsigned long dotClock, unsigned int hTotal, unsigned int vTotal, bool doubleScan, bool interlaced);

private:
    RandrServices(_XDisplay* display, int major, int minor);
    bool atLeast(int major, int minor) const;

    class Reading;

    _XDisplay* m_display = nullptr;
    int m_major = 0;
    int m_minor = 0;
};
}
