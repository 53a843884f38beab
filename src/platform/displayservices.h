#pragma once

#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class QScreen;

// The display services the display backend is written against: the active displays, all modes of a
// display, its current mode, setting a mode, the main display and the display under a point. A display
// is known by the platform's id, which stays the same while it is connected (its place in the list may
// change); a mode is known by its IO mode id. GUI thread only.
namespace DisplayServices {

using DisplayId = quint32;

// Pixel-encoding texts of the usual depths.
extern const char* const Encoding32Bit;
extern const char* const Encoding16Bit;
extern const char* const Encoding8Bit;
// The pixel-encoding text of a screen depth in bits (24 and 32 give the 32-bit one); empty for others.
QString encodingOfDepth(int depth);
// Bit of Mode::ioFlags that marks an interlaced mode.
constexpr quint32 InterlacedFlag = 0x40;

// Status codes of the operations that report one.
constexpr int Success = 0;
constexpr int Failure = 1000;
constexpr int IllegalArgument = 1001;

struct Mode {
    int width = 0;
    int height = 0;
    // Hz; 0 when the platform does not know it.
    double refreshRate = 0;
    QString pixelEncoding;
    quint32 ioFlags = 0;
    int ioModeId = 0;
};

class Services {
public:
    virtual ~Services() = default;
    // Fills ids with at most maxCount active displays, in the platform's order; returns a status.
    virtual int activeDisplays(int maxCount, QVector<DisplayId>& ids) = 0;
    // All modes of the display in the platform's order, nothing when they cannot be had.
    virtual std::optional<QVector<Mode>> allModes(DisplayId display) = 0;
    // Nothing when the current mode cannot be read.
    virtual std::optional<Mode> currentMode(DisplayId display) = 0;
    // Returns a status.
    virtual int setMode(DisplayId display, const Mode& mode) = 0;
    virtual DisplayId mainDisplay() = 0;
    // The display that contains the global point, nothing when none does.
    virtual std::optional<DisplayId> displayAt(const QPoint& point) = 0;
};

// The screens as Qt sees them: one display per screen, in Qt's order, the primary screen as the main
// display, and one mode each, the screen's size in pixels, depth and refresh rate. Modes cannot be
// changed here: setting any mode but the one shown fails with Failure.
class ScreenServices : public Services {
public:
    int activeDisplays(int maxCount, QVector<DisplayId>& ids) override;
    std::optional<QVector<Mode>> allModes(DisplayId display) override;
    std::optional<Mode> currentMode(DisplayId display) override;
    int setMode(DisplayId display, const Mode& mode) override;
    DisplayId mainDisplay() override;
    std::optional<DisplayId> displayAt(const QPoint& point) override;

    static Mode modeOf(const QScreen* screen);

private:
    DisplayId idOf(QScreen* screen);
    QScreen* screenOf(DisplayId display) const;

    QHash<QScreen*, DisplayId> m_ids;
    DisplayId m_nextId = 1;
};

// Displays as the owner describes them, for tests in one process. A successful setMode makes the mode
// current on that display.
class ConfiguredServices : public Services {
public:
    struct Display {
        DisplayId id = 0;
        // Where the display lies on the desktop, for displayAt.
        QRect bounds;
        // Nothing: the modes cannot be read.
        std::optional<QVector<Mode>> modes = QVector<Mode>();
        // The IO mode id of the current mode; nothing: it cannot be read.
        std::optional<int> currentIoModeId;
        int setModeStatus = Success;
    };
    struct SetCall {
        DisplayId display;
        Mode mode;
    };

    QVector<Display> displays;
    DisplayId main = 0;
    int listStatus = Success;
    QVector<SetCall> setCalls;

    int activeDisplays(int maxCount, QVector<DisplayId>& ids) override;
    std::optional<QVector<Mode>> allModes(DisplayId display) override;
    std::optional<Mode> currentMode(DisplayId display) override;
    int setMode(DisplayId display, const Mode& mode) override;
    DisplayId mainDisplay() override;
    std::optional<DisplayId> displayAt(const QPoint& point) override;

private:
    Display* find(DisplayId display);
};

// The services the display backend uses. Until some are installed, the default: RandrServices when the
// application runs on X11 (Qt's platform "xcb") and the server of DISPLAY has RandR 1.2 or later,
// otherwise (Wayland, another platform, no RandR) ScreenServices; an info line says which.
Services& current();
// Replaces the services from now on; null goes back to the default above, made anew at the next
// current(). For tests in one process.
void install(std::unique_ptr<Services> services);
}
