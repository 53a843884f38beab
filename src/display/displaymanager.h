#pragma once

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QString>

#include <optional>

// One video mode of one display. Its id is its place in the backend's list of modes for the display,
// 0 to n-1, valid until the next DisplayManager::initialize.
struct DMVideoMode {
    int id = 0;
    int width = 0;
    int height = 0;
    // 32, 16 or 8; 0 when the backend cannot tell.
    int bitsPerPixel = 0;
    float refreshRate = 0;
    bool interlaced = false;

    // " 1920 x 1080 x 32bpp @59.94Hz": sizes right-aligned in 5 characters, "i" or a blank after the
    // height, the depth in 2 characters, the rate with six significant digits and no trailing zeros.
    QString prettyName() const;
};
using DMVideoModePtr = QSharedPointer<DMVideoMode>;
using DMVideoModeMap = QMap<int, DMVideoModePtr>;

// One display; its id is its place in the backend's list of active displays, 0 to n-1.
struct DMDisplay {
    int id = 0;
    QString name;
    DMVideoModeMap modes;
};
using DMDisplayPtr = QSharedPointer<DMDisplay>;
using DMDisplayMap = QMap<int, DMDisplayPtr>;

// What the media needs of a mode.
struct DMMatchMediaInfo {
    // Frames per second.
    float refreshRate = 0;
    bool interlaced = false;
};

struct DMVideoModeWeight {
    float weight = 0;
    DMVideoModePtr mode;
};

// The display backend: the displays of the host and their modes, rebuilt by initialize(), and the
// operations on them. Owned by the display component, GUI thread only. Ids are positions in the latest
// initialize(); ids outside it give false or -1.
class DisplayManager : public QObject {
    Q_OBJECT
public:
    explicit DisplayManager(QObject* parent = nullptr);
    ~DisplayManager() override;

    // A backend clears and refills m_displayMap, then calls this, which logs the inventory and gives true.
    virtual bool initialize();
    virtual bool setDisplayMode(int display, int mode) = 0;
    // -1 when unknown or the display is not valid.
    virtual int getCurrentDisplayMode(int display) = 0;
    virtual int getMainDisplay() = 0;
    virtual int getDisplayFromPoint(int x, int y) = 0;

    // What names a mode on the platform, across initialisations: ids of the platform's own where the
    // backend has them. The base names a mode by its position, which holds only while nothing changes.
    struct PlatformMode {
        quint64 display = 0;
        qint64 mode = 0;
        bool operator==(const PlatformMode& other) const { return display == other.display && mode == other.mode; }
    };
    // Nothing when the pair is not a valid display mode.
    virtual std::optional<PlatformMode> platformMode(int display, int mode);
    // The positions of that mode in the latest initialize(); nothing when it is no longer there.
    virtual std::optional<QPair<int, int>> findPlatformMode(const PlatformMode& platformMode);

    // Null when the display's current mode is not known.
    DMVideoModePtr getCurrentVideoMode(int display);
    // Null when the pair is not a valid display mode.
    DMVideoModePtr videoMode(int display, int mode) const;
    bool isValidDisplay(int display) const;
    bool isValidDisplayMode(int display, int mode) const;
    // Whether multiple is a whole multiple of refresh: within n x 0.01 when exact, else within 1.0.
    static bool isRateMultipleOf(float refresh, float multiple, bool exact);
    // The id of the mode that suits the media best on the display, -1 when none does. Only modes of the
    // current size and depth can win; ties go to the lowest id.
    int findBestMatch(int display, DMMatchMediaInfo& info);
    int getDisplayFromPoint(const QPoint& point) { return getDisplayFromPoint(point.x(), point.y()); }

    // The weighing itself, for any list of modes: what findBestMatch does once it has the setting and
    // the current mode.
    static int findBestMatch(
        const DMVideoModeMap& modes, const DMVideoMode& current, const DMMatchMediaInfo& info, bool avoid25And30);

    DMDisplayMap m_displayMap;
};
