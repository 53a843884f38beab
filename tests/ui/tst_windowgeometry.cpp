/*
 * Checks the arithmetic that picks a window's place: the default rectangle, restoring a stored
 * one, whether a rectangle fits the screens or is worth saving, which screen a window is on, and
 * the list of screens to choose from. Screens are passed in as plain ScreenInfo values, so the
 * results do not depend on the machine's real displays. Most tests come in pairs: Qt Test runs the
 * function ending in _data first to fill a table, then calls its partner once for each row, which
 * fetches the columns by name and type. Rows share the two-screen desktop defined at the top, so
 * changing those constants changes the expected numbers in several tables.
 */
#include "ui/windowgeometry.h"

#include <QTest>

#include <optional>

namespace {
// Without a virtual geometry the screen becomes a desktop of its own, which is how the rows with
// separate desktops are built.
ScreenInfo screen(const QString& name, const QRect& geometry, const QRect& virtualGeometry = QRect())
{
    return ScreenInfo { name, geometry, virtualGeometry.isNull() ? geometry : virtualGeometry };
}

QVariantMap stored(double x, double y, double width, double height)
{
    // Numbers come back from the settings files as doubles.
    return QVariantMap { { "x", x }, { "y", y }, { "width", width }, { "height", height } };
}

// Two screens side by side on one virtual desktop.
const QRect LeftScreen(0, 0, 1920, 1080);
const QRect RightScreen(1920, 0, 1280, 1024);
// The union is 3200 x 1080 at 0,0: 1920 + 1280 wide and as high as the taller screen. The 56 rows
// below the right screen thus belong to the desktop although no screen shows them. These constants
// are initialized in the order they are written, so the list below must stay after them.
const QRect Desktop = LeftScreen.united(RightScreen);
const QList<ScreenInfo> TwoScreens { screen("left", LeftScreen, Desktop), screen("right", RightScreen, Desktop) };
}

typedef std::optional<QRect> OptionalRect;
// A type used as a test column must be known to Qt's metatype system. The declarations have to
// stand outside the unnamed namespace and before the first addColumn() that uses them.
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(QList<ScreenInfo>)

class TestWindowGeometry : public QObject {
    Q_OBJECT
private slots:
    void defaultRect_data()
    {
        QTest::addColumn<OptionalRect>("screen");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("no screen") << OptionalRect() << QRect(0, 0, 1280, 720);
        QTest::newRow("full hd") << OptionalRect(QRect(0, 0, 1920, 1080)) << QRect(320, 180, 1280, 720);
        // Centring is relative to the screen's own origin: x = 1920 + (1280 - 1280) / 2 and y =
        // (1024 - 720) / 2 = 152.
        QTest::newRow("second screen") << OptionalRect(RightScreen) << QRect(1920, 152, 1280, 720);
        // The default size is not shrunk to a smaller screen. It stays centred and sticks out on
        // both sides: (1024 - 1280) / 2 = -128.
        QTest::newRow("narrower than the default")
            << OptionalRect(QRect(0, 0, 1024, 768)) << QRect(-128, 24, 1280, 720);
        // (1023 - 1280) / 2 truncates toward zero: -128, not -129.
        QTest::newRow("odd and narrower") << OptionalRect(QRect(0, 0, 1023, 600)) << QRect(-128, -60, 1280, 720);
    }

    void defaultRect()
    {
        QFETCH(OptionalRect, screen);
        QFETCH(QRect, expected);
        QCOMPARE(WindowGeometry::defaultRect(screen), expected);
    }

    void restoreRect_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QStringList>("messages");

        // The default rectangle centred on the left screen, which restoreRect() below passes as
        // the screen to fall back to.
        const QRect fallback(320, 180, 1280, 720);
        // A value that is not a map, like an empty map in the next row, leads to the default
        // without any message being expected.
        QTest::newRow("schema default") << QVariant(QString()) << fallback << QStringList();
        QTest::newRow("empty map") << QVariant(QVariantMap()) << fallback << QStringList();
        QTest::newRow("usable") << QVariant(stored(100, 50, 800, 600)) << QRect(100, 50, 800, 600)
                                << QStringList { "Restoring geo: QRect(100,50 800x600)" };
        QTest::newRow("on the second screen") << QVariant(stored(2000, 100, 1000, 800)) << QRect(2000, 100, 1000, 800)
                                              << QStringList { "Restoring geo: QRect(2000,100 1000x800)" };
        QTest::newRow("across both screens of one desktop")
            << QVariant(stored(1500, 100, 1000, 800)) << QRect(1500, 100, 1000, 800)
            << QStringList { "Restoring geo: QRect(1500,100 1000x800)" };
        QTest::newRow("missing entries count as 0")
            << QVariant(QVariantMap { { "width", 800.0 }, { "height", 600.0 } }) << QRect(0, 0, 800, 600)
            << QStringList { "Restoring geo: QRect(0,0 800x600)" };
        // A size of zero is rejected as bad and not enlarged to the minimum, unlike the small but
        // positive sizes in the next rows.
        QTest::newRow("zero width") << QVariant(stored(10, 10, 0,
            600)) << fallback << QStringList { "Restoring geo: QRect(10,10 0x600)", "Geo bad, going for defaults" };
        // The message shows the stored size, while the result has the minimum of 213 x 120: the
        // enlargement comes after the logging and keeps the top left corner.
        QTest::newRow("too small is enlarged") << QVariant(stored(10, 20, 100, 50)) << QRect(10, 20, 213, 120)
                                               << QStringList { "Restoring geo: QRect(10,20 100x50)" };
        // As stored, the rectangle would end exactly at x = 3200 and fit. Enlarged to 213 x 120 it
        // reaches 3313 and 1120, beyond the 3200 x 1080 desktop, so the fit must be tested after
        // enlarging.
        QTest::newRow("enlarged beyond the desktop") << QVariant(stored(3100, 1000, 100, 20)) << fallback
                                                     << QStringList { "Restoring geo: QRect(3100,1000 100x20)",
                                                            "Could not fit stored geo into current screens" };
        // 2000 + 1201 = 3201, one more than the desktop's width. A window that does not fit is
        // replaced by the default, not moved or cut.
        QTest::newRow("one pixel beyond the right edge")
            << QVariant(stored(2000, 0, 1201, 600)) << fallback
            << QStringList { "Restoring geo: QRect(2000,0 1201x600)", "Could not fit stored geo into current screens" };
        QTest::newRow("exactly the desktop") << QVariant(stored(0, 0, 3200, 1080)) << QRect(0, 0, 3200, 1080)
                                             << QStringList { "Restoring geo: QRect(0,0 3200x1080)" };
    }

    void restoreRect()
    {
        QFETCH(QVariant, stored);
        QFETCH(QRect, expected);
        QFETCH(QStringList, messages);

        // Each message announced here must really appear, or Qt Test fails the row, so this checks
        // the log text as well as silencing it.
        for (const QString& message : messages)
            QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
        QCOMPARE(WindowGeometry::restoreRect(stored, TwoScreens, LeftScreen), expected);
    }

    void noScreensMeansNothingFits()
    {
        QVERIFY(!WindowGeometry::fitsInScreens(QRect(0, 0, 10, 10), {}));
        QTest::ignoreMessage(QtDebugMsg, "Restoring geo: QRect(0,0 800x600)");
        QTest::ignoreMessage(QtDebugMsg, "Could not fit stored geo into current screens");
        // With neither screens nor a screen to fall back to, the default size is placed at 0,0.
        QCOMPARE(WindowGeometry::restoreRect(stored(0, 0, 800, 600), {}, std::nullopt), QRect(0, 0, 1280, 720));
    }

    void fitsInScreens_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("fits");

        QTest::newRow("inside") << TwoScreens << QRect(10, 10, 100, 100) << true;
        QTest::newRow("edges included") << TwoScreens << Desktop << true;
        QTest::newRow("one pixel left of the desktop") << TwoScreens << QRect(-1, 0, 100, 100) << false;
        // The right screen ends at y = 1024 and this window covers 1030 to 1069. It still fits,
        // because the virtual desktop counts and not the single screen.
        QTest::newRow("below the shorter screen, inside the desktop's bounds")
            << TwoScreens << QRect(2000, 1030, 100, 40) << true;
        // Two screens that are separate desktops: a window across both fits neither.
        QTest::newRow("separate desktops") << QList<ScreenInfo> { screen("a", LeftScreen), screen("b", RightScreen) }
                                           << QRect(1800, 0, 300, 300) << false;
        // The swapped corners give a width and height of -99. The screen's own geometry would hold
        // the window, so the row shows that an invalid virtual geometry is not replaced by it.
        QTest::newRow("invalid virtual geometry")
            << QList<ScreenInfo> { ScreenInfo { "x", QRect(0, 0, 100, 100), QRect(QPoint(100, 100), QPoint(0, 0)) } }
            << QRect(10, 10, 10, 10) << false;
    }

    void fitsInScreens()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(QRect, rect);
        QFETCH(bool, fits);
        QCOMPARE(WindowGeometry::fitsInScreens(rect, screens), fits);
    }

    void isSavable_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("savable");

        QTest::newRow("normal") << QRect(0, 0, 800, 600) << true;
        // The limits are inclusive: 213 x 120 may be saved, and one pixel less in either
        // direction, as in the next two rows, may not.
        QTest::newRow("minimum size") << QRect(0, 0, 213, 120) << true;
        QTest::newRow("too narrow") << QRect(0, 0, 212, 600) << false;
        QTest::newRow("too low") << QRect(0, 0, 800, 119) << false;
        QTest::newRow("off the desktop") << QRect(-300, 0, 800, 600) << false;
    }

    void isSavable()
    {
        QFETCH(QRect, rect);
        QFETCH(bool, savable);
        QCOMPARE(WindowGeometry::isSavable(rect, TwoScreens), savable);
    }

    void findCurrentScreen_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<int>("expected");

        const QList<ScreenInfo> twins { screen("a", QRect(0, 0, 1000, 1000)), screen("b", QRect(1000, 0, 1000, 1000)) };
        QTest::newRow("no screens") << QList<ScreenInfo>() << QRect(0, 0, 100, 100) << -1;
        QTest::newRow("inside the first") << TwoScreens << QRect(10, 10, 100, 100) << 0;
        QTest::newRow("inside the second") << TwoScreens << QRect(2000, 10, 100, 100) << 1;
        // The window has 120 of its 400 columns on the left screen and 280 on the right, so the
        // larger overlap wins even though its top left corner is on the left.
        QTest::newRow("larger part on the second") << TwoScreens << QRect(1800, 0, 400, 400) << 1;
        QTest::newRow("tie goes to the earlier") << twins << QRect(900, 0, 200, 100) << 0;
        // Each twin holds 100 x 100 pixels of the window. With the list reversed the answer is
        // still 0, so position in the list settles a tie, not position on the desktop.
        QTest::newRow("tie in the other order")
            << QList<ScreenInfo> { twins.at(1), twins.at(0) } << QRect(900, 0, 200, 100) << 0;
        // A window that overlaps no screen still gets the first one; -1 is kept for an empty list.
        QTest::newRow("meets none") << TwoScreens << QRect(5000, 5000, 100, 100) << 0;
        // The first twin's last column is x = 999, so a window starting at 1000 shares no pixels
        // with it.
        QTest::newRow("touching edge only") << twins << QRect(1000, 0, 100, 100) << 1;
    }

    void findCurrentScreen()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(QRect, window);
        QFETCH(int, expected);
        QCOMPARE(WindowGeometry::findCurrentScreen(window, screens), expected);
    }

    void screenChoices_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("titles");

        QTest::newRow("no screens, nothing selected")
            << QList<ScreenInfo>() << -1 << QString() << QStringList { "" } << QStringList { "Auto" };
        // The star follows the index of the current screen, independent of the selected name. The
        // "Auto" entry with an empty value comes first in each row.
        QTest::newRow("current marked") << TwoScreens << 0 << QString() << QStringList { "", "left", "right" }
                                        << QStringList { "Auto", "0,0 1920x1080 (left) *", "1920,0 1280x1024 (right)" };
        QTest::newRow("second current, first selected")
            << TwoScreens << 1 << QString("left") << QStringList { "", "left", "right" }
            << QStringList { "Auto", "0,0 1920x1080 (left)", "1920,0 1280x1024 (right) *" };
        // A selected name that matches no screen is appended as an entry of its own, with the name
        // kept as its value, so the choice is still in the list while the screen is away.
        QTest::newRow("selected screen unplugged")
            << TwoScreens << 0 << QString("HDMI-2") << QStringList { "", "left", "right", "HDMI-2" }
            << QStringList { "Auto", "0,0 1920x1080 (left) *", "1920,0 1280x1024 (right)", "[Disconnected: HDMI-2]" };
        QTest::newRow("negative origin") << QList<ScreenInfo> { screen("west", QRect(-1280, -200, 1280, 1024)) } << -1
                                         << QString() << QStringList { "", "west" }
                                         << QStringList { "Auto", "-1280,-200 1280x1024 (west)" };
        // Xvfb names every screen "screen": the first one of a name is the one that counts.
        QTest::newRow("same names") << QList<ScreenInfo> { screen("screen", LeftScreen), screen("screen", RightScreen) }
                                    << 1 << QString("screen") << QStringList { "", "screen", "screen" }
                                    << QStringList { "Auto", "0,0 1920x1080 (screen)", "1920,0 1280x1024 (screen) *" };
    }

    void screenChoices()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(int, current);
        QFETCH(QString, selected);
        QFETCH(QStringList, values);
        QFETCH(QStringList, titles);

        QStringList gotValues, gotTitles;
        for (const QVariant& choice : WindowGeometry::screenChoices(screens, current, selected)) {
            const QVariantMap map = choice.toMap();
            // The map returns its keys sorted, so this comparison holds whatever the order of
            // insertion, and it fails if a further key is added.
            QCOMPARE(map.keys(), QStringList({ "title", "value" }));
            gotValues << map.value("value").toString();
            gotTitles << map.value("title").toString();
        }
        QCOMPARE(gotValues, values);
        QCOMPARE(gotTitles, titles);
    }

    void indexOfScreenTakesTheFirstOfAName()
    {
        const QList<ScreenInfo> screens { screen("a", LeftScreen), screen("b", RightScreen), screen("b", Desktop) };
        QCOMPARE(WindowGeometry::indexOfScreen(screens, "b"), 1);
        // Names are compared with regard to case, and a name that is not found gives -1.
        QCOMPARE(WindowGeometry::indexOfScreen(screens, "B"), -1);
        QCOMPARE(WindowGeometry::indexOfScreen(screens, ""), -1);
    }

    void rectToMapRoundTrips()
    {
        const QRect rect(-5, 7, 640, 480);
        QTest::ignoreMessage(QtDebugMsg, "Restoring geo: QRect(-5,7 640x480)");
        // The screen starts at x = -100 so that the negative x fits, and 640 x 480 is above the
        // minimum size. Restoring therefore changes nothing, and any difference would come from
        // the map.
        const QList<ScreenInfo> wide { screen("w", QRect(-100, 0, 2000, 1000)) };
        QCOMPARE(WindowGeometry::restoreRect(WindowGeometry::rectToMap(rect), wide, std::nullopt), rect);
    }
};

// No GUI application is created, so the test runs without a display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"
