// The display backend over the display layer: a configured layer for the cases this machine cannot
// show, and Qt's screens of the test's own X server.
#include "display/displaymanagerosx.h"

#include "displaytesthelpers.h"
#include "messagerecorder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace DisplayTest;

// Drives one display manager through layers that each test installs, and checks what it reports,
// what it logs and which calls reach the layer. A test installs a layer, adjusts it through the
// returned pointer where needed, then calls initialize(), which reads the displays again; later
// queries use positions in that list, while the layer uses its own display and mode ids. Much of
// the checking is about the translation between the two. The last test swaps the configured layer
// for Qt's screens. The metatype declarations let the data tables carry these types through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(QVector<DisplayTest::ConfiguredServices::Display>)

namespace {
// Left and Right share the edge at x = 1920: a point at x = 2000 lies in Right, one at x = 10 in
// Left.
const QRect Left(0, 0, 1920, 1080);
const QRect Right(1920, 0, 1920, 1080);

// The modes differ only in rate, and each layer id is one more than the mode's position (position
// 2 has id 3), so a mix-up of id and position shows in the results.
QVector<Mode> fullHd() { return { mode(1920, 1080, 60, 1), mode(1920, 1080, 50, 2), mode(1920, 1080, 24, 3) }; }
}

// One manager serves every slot and data row, so it still holds the previous test's displays until
// initialize() runs again. Each test must therefore install its own layer and initialize before it
// queries.
class TestDisplayBackend : public QObject {
    Q_OBJECT
    DisplayManagerOSX m_manager;

private slots:
    // Must run before the tests that take a mark, since linesWith() reads the recorder's messages.
    void initTestCase() { MessageRecorder::install(); }

    void zeroRateShowsAs60()
    {
        // Both modes have rate 0, one being current and one not, so the replacement by 60 can't
        // depend on the mode being in use.
        install({ display(1, Left, { mode(1920, 1080, 0, 1), mode(1280, 720, 0, 2) }, 1) });
        QVERIFY(m_manager.initialize());
        QCOMPARE(m_manager.m_displayMap.value(0)->modes.value(0)->refreshRate, 60.0f);
        QCOMPARE(m_manager.m_displayMap.value(0)->modes.value(1)->refreshRate, 60.0f);
    }

    // The depth comes from matching the whole encoding text, ignoring case, and anything unmatched
    // gives 0.
    void modeFields_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("interlaced");
        QTest::newRow("32-bit") << "--------RRRRRRRRGGGGGGGGBBBBBBBB" << 0u << 32 << false;
        QTest::newRow("32-bit in small letters") << "--------rrrrrrrrggggggggbbbbbbbb" << 0u << 32 << false;
        QTest::newRow("16-bit") << "-RRRRRGGGGGBBBBB" << 0u << 16 << false;
        QTest::newRow("8-bit") << "pppppppp" << 0u << 8 << false;
        // Has 24 characters, yet the expected depth is 0 and not 24: the depth is not derived from
        // the length of the text.
        QTest::newRow("24-bit text is unknown") << "RRRRRRRRGGGGGGGGBBBBBBBB" << 0u << 0 << false;
        QTest::newRow("trailing blank") << "PPPPPPPP " << 0u << 0 << false;
        QTest::newRow("empty") << "" << 0u << 0 << false;
        QTest::newRow("interlace bit") << "PPPPPPPP" << 0x40u << 8 << true;
        QTest::newRow("interlace bit among others") << "PPPPPPPP" << 0x7fu << 8 << true;
        // 0xffffffbf is every bit except 0x40, the counterpart of the 0x7f row, which contains
        // 0x40. Together they show that this single bit decides.
        QTest::newRow("other bits") << "PPPPPPPP" << 0xffffffbfu << 8 << false;
    }

    void modeFields()
    {
        QFETCH(QString, encoding);
        QFETCH(quint32, flags);
        QFETCH(int, depth);
        QFETCH(bool, interlaced);
        // The mode's layer id is 4 and it is the current one, so initialize() finds it and logs
        // nothing critical; the id expected below is still 0, its position.
        install({ display(1, Left, { mode(1366, 768, 59.5, 4, qPrintable(encoding), flags) }, 4) });
        QVERIFY(m_manager.initialize());
        const DMVideoModePtr found = m_manager.m_displayMap.value(0)->modes.value(0);
        QCOMPARE(found->id, 0);
        QCOMPARE(found->width, 1366);
        QCOMPARE(found->height, 768);
        QCOMPARE(found->refreshRate, 59.5f);
        QCOMPARE(found->bitsPerPixel, depth);
        QCOMPARE(found->interlaced, interlaced);
    }

    // Ids follow the layer's list, not the place of the displays on the desktop.
    void displaysInListOrder()
    {
        ConfiguredServices* services = install({ display(9, Right, fullHd(), 1), display(3, Left, fullHd(), 2),
            display(5, QRect(0, 1080, 800, 600), {}, 0) });
        // install() made the first display, id 9, the main one. Id 3 sits at position 1, so
        // getMainDisplay() has to translate the id and can't pass by returning 0.
        services->main = 3;
        const int mark = MessageRecorder::mark();
        QVERIFY(m_manager.initialize());
        QCOMPARE(m_manager.m_displayMap.keys(), QList<int>({ 0, 1, 2 }));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_manager.m_displayMap.value(i)->id, i);
            QCOMPARE(m_manager.m_displayMap.value(i)->name, QString("Display %1").arg(i));
        }
        // A display without modes keeps its place in the map, and initialize() still succeeds
        // because the others have some.
        QCOMPARE(m_manager.m_displayMap.value(2)->modes.size(), 0);
        QCOMPARE(m_manager.getMainDisplay(), 1);
        // Position 0 is the right-hand display here. The third one covers y from 1080 to 1679, so
        // (10, 1200) finds it, while x = -1 is just outside the left one.
        QCOMPARE(m_manager.getDisplayFromPoint(2000, 10), 0);
        QCOMPARE(m_manager.getDisplayFromPoint(QPoint(10, 10)), 1);
        QCOMPARE(m_manager.getDisplayFromPoint(10, 1200), 2);
        QCOMPARE(m_manager.getDisplayFromPoint(-1, 10), -1);
        QCOMPARE(m_manager.getDisplayFromPoint(5000, 5000), -1);

        // The inventory: every display and mode, then the main display's current mode.
        QCOMPARE(linesWith(mark, "DisplayManager found"), QStringList { "DisplayManager found 3 Display(s)." });
        QCOMPARE(linesWith(mark, "Available modes for Display #"),
            QStringList({ "Available modes for Display #0 (Display 0)", "Available modes for Display #1 (Display 1)",
                "Available modes for Display #2 (Display 2)" }));
        // Two lines for three displays: the third has no modes to list.
        QCOMPARE(linesWith(mark, "Mode  2: ").size(), 2);
        QCOMPARE(linesWith(mark, "Mode  0: ").first(), QString("Mode  0:  1920 x 1080 x 32bpp @60Hz"));
        // Display #1 has current layer id 2, which is the 50 Hz mode. The blank before the colon
        // in the search text keeps the "DisplayManager found" line out.
        QCOMPARE(linesWith(mark, "DisplayManager : "),
            QStringList { "DisplayManager : Current Display Mode on Display #1 is  1920 x 1080 x 32bpp @50Hz" });
    }

    void inventoryFailures_data()
    {
        QTest::addColumn<quint32>("main");
        QTest::addColumn<std::optional<int>>("current");
        QTest::addColumn<QString>("line");
        QTest::newRow("main display not active")
            << 77u << std::optional<int>(1) << "DisplayManager : unable to retrieve main display";
        QTest::newRow("current mode unreadable")
            << 1u << std::optional<int>() << "DisplayManager : unable to retrieve current video mode";
        // Id 42 is none of the ids 1 to 3 in fullHd(), and gives the same message as a mode that
        // can't be read at all.
        QTest::newRow("current mode not listed")
            << 1u << std::optional<int>(42) << "DisplayManager : unable to retrieve current video mode";
    }

    // Logged as critical; the display list is still good.
    void inventoryFailures()
    {
        QFETCH(quint32, main);
        QFETCH(std::optional<int>, current);
        QFETCH(QString, line);
        ConfiguredServices* services = install({ display(1, Left, fullHd(), current) });
        services->main = main;
        const int mark = MessageRecorder::mark();
        // Has to precede initialize(), which logs the line. Qt Test also fails the test if the
        // announced message never comes.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
        QVERIFY(m_manager.initialize());
        QCOMPARE(linesWith(mark, "DisplayManager : "), QStringList { line });
    }

    void unusableLists_data()
    {
        QTest::addColumn<int>("listStatus");
        QTest::addColumn<QVector<ConfiguredServices::Display>>("displays");
        QTest::addColumn<QString>("critical");
        // The display itself is usable, so only the error status can make initialize() fail.
        QTest::newRow("list error") << 1001 << QVector<ConfiguredServices::Display> { display(1, Left, fullHd(), 1) }
                                    << "CGGetActiveDisplayList returned failure: 1001";
        QTest::newRow("no display") << 0 << QVector<ConfiguredServices::Display>() << "";
        QTest::newRow("no modes") << 0
                                  << QVector<ConfiguredServices::Display> { display(1, Left, {}, 1),
                                         display(2, Right, {}, std::nullopt) }
                                  << "";
        // display() always stores a mode list, even an empty one. Resetting the optional
        // afterwards is the way to get "no answer", as distinct from "no modes".
        ConfiguredServices::Display unreadable = display(1, Left, {}, 1);
        unreadable.modes.reset();
        QTest::newRow("modes unreadable") << 0 << QVector<ConfiguredServices::Display> { unreadable } << "";
    }

    // The backend then has nothing to offer, and nothing of the previous list stays.
    void unusableLists()
    {
        QFETCH(int, listStatus);
        QFETCH(QVector<ConfiguredServices::Display>, displays);
        QFETCH(QString, critical);
        // A good list is loaded first so that leftovers from it would show up in the checks after
        // the second, failing initialize().
        install({ display(8, Left, fullHd(), 1) });
        QVERIFY(m_manager.initialize());

        ConfiguredServices* services = install(displays);
        services->listStatus = listStatus;
        const int mark = MessageRecorder::mark();
        if (!critical.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
        QVERIFY(!m_manager.initialize());
        QVERIFY(linesWith(mark, "DisplayManager found").isEmpty());
        if (listStatus != 0) {
            QVERIFY(m_manager.m_displayMap.isEmpty());
            QCOMPARE(m_manager.getMainDisplay(), -1);
        }
        // The condition reads as (empty or error) ? -1 : 0. Displays without modes are still found
        // by point, giving 0, although initialize() failed; with a list error the result is -1
        // even though the listed display covers the point.
        QCOMPARE(m_manager.getDisplayFromPoint(10, 10), displays.isEmpty() || listStatus ? -1 : 0);
        QVERIFY(!m_manager.setDisplayMode(0, 0));
        QCOMPARE(m_manager.getCurrentDisplayMode(0), -1);
        QVERIFY(services->setCalls.isEmpty());
    }

    void atMost32Displays()
    {
        QVector<ConfiguredServices::Display> displays;
        // Builds 40 displays side by side, each 1920 wide, so display i starts at x = 1920 * i.
        for (int i = 0; i < 40; ++i)
            displays << display(100 + i, QRect(1920 * i, 0, 1920, 1080), fullHd(), 1);
        install(displays);
        QVERIFY(m_manager.initialize());
        QCOMPARE(m_manager.m_displayMap.size(), 32);
        QCOMPARE(m_manager.getDisplayFromPoint(1920 * 31 + 5, 5), 31);
        // The layer does have a display at x = 61440, but it is number 33 in the list and was
        // dropped, so the point belongs to none.
        QCOMPARE(m_manager.getDisplayFromPoint(1920 * 32 + 5, 5), -1);
    }

    void currentModeByIoId_data()
    {
        QTest::addColumn<std::optional<int>>("current");
        QTest::addColumn<int>("position");
        QTest::newRow("first") << std::optional<int>(10) << 0;
        // Positions 0 and 1 have the same size and rate and differ only in layer id; a match by
        // size and rate would wrongly give 0.
        QTest::newRow("look-alike of the first") << std::optional<int>(11) << 1;
        // Positions 2 and 3 both carry id 12, and the earlier one wins even though their rates
        // differ.
        QTest::newRow("shared id: the first with it") << std::optional<int>(12) << 2;
        QTest::newRow("not listed") << std::optional<int>(99) << -1;
        QTest::newRow("unreadable") << std::optional<int>() << -1;
    }

    void currentModeByIoId()
    {
        QFETCH(std::optional<int>, current);
        QFETCH(int, position);
        install({ display(1, Left,
            { mode(1920, 1080, 60, 10), mode(1920, 1080, 60, 11), mode(1920, 1080, 50, 12), mode(1920, 1080, 24, 12) },
            current) });
        // initialize() itself looks up the main display's current mode for its log, so the rows
        // expecting -1 also produce this critical line.
        if (position < 0)
            QTest::ignoreMessage(QtCriticalMsg, "DisplayManager : unable to retrieve current video mode");
        QVERIFY(m_manager.initialize());
        QCOMPARE(m_manager.getCurrentDisplayMode(0), position);
        QCOMPARE(m_manager.getCurrentDisplayMode(1), -1);
        QCOMPARE(m_manager.getCurrentDisplayMode(-1), -1);
    }

    void setDisplayMode()
    {
        ConfiguredServices* services = install({ display(4, Left, fullHd(), 1), display(6, Right, fullHd(), 1) });
        QVERIFY(m_manager.initialize());

        // Ids outside the list never reach the layer.
        for (const QPoint& ids : { QPoint(-1, 0), QPoint(0, -1), QPoint(0, 3), QPoint(2, 0), QPoint(0, 1 << 30) })
            QVERIFY(!m_manager.setDisplayMode(ids.x(), ids.y()));
        QVERIFY(services->setCalls.isEmpty());

        QVERIFY(m_manager.setDisplayMode(1, 2));
        QCOMPARE(services->setCalls.size(), 1);
        // Position 1 becomes display id 6 and mode position 2 becomes layer id 3. The new mode is
        // then visible without another initialize(), and the other display keeps its own.
        QCOMPARE(services->setCalls.at(0).display, 6u);
        QCOMPARE(services->setCalls.at(0).mode.ioModeId, 3);
        QCOMPARE(m_manager.getCurrentDisplayMode(1), 2);
        QCOMPARE(m_manager.getCurrentDisplayMode(0), 0);

        services->displays[0].setModeStatus = DisplayServices::Failure;
        QTest::ignoreMessage(QtCriticalMsg, "CGDisplaySetDisplayMode() returned failure: 1000");
        QVERIFY(!m_manager.setDisplayMode(0, 1));
        // The refused request did reach the layer and was recorded, unlike the out-of-range ids
        // above, but the current mode stays as it was.
        QCOMPARE(services->setCalls.size(), 2);
        QCOMPARE(m_manager.getCurrentDisplayMode(0), 0);
    }

    // A mode named by the platform's ids is found again after displays moved in the list.
    void platformModeOutlivesReordering()
    {
        ConfiguredServices* services = install({ display(4, Left, fullHd(), 1), display(6, Right, fullHd(), 1) });
        QVERIFY(m_manager.initialize());
        // The key stands for display id 6 and mode id 2, which are at positions 1 and 1 at this
        // moment.
        const std::optional<DisplayManager::PlatformMode> key = m_manager.platformMode(1, 1);
        QVERIFY(key);
        QVERIFY(!m_manager.platformMode(1, 3));
        QVERIFY(!m_manager.platformMode(2, 0));

        // Display 6 now comes first, and lost its 60 Hz mode.
        services->displays = { display(6, Right, { mode(1920, 1080, 50, 2), mode(1920, 1080, 24, 3) }, 2),
            display(9, Left, fullHd(), 1), display(4, Left, fullHd(), 1) };
        QVERIFY(m_manager.initialize());
        // Checked before the dereference below, which would be undefined on an empty optional. The
        // mode with id 2 is now first on the first display, hence (0, 0) instead of (1, 1).
        QVERIFY(m_manager.findPlatformMode(*key));
        QCOMPARE(*m_manager.findPlatformMode(*key), qMakePair(0, 0));

        services->displays.removeFirst();
        QVERIFY(m_manager.initialize());
        // Displays 9 and 4 still offer a 50 Hz mode with id 2, but the key also names the display,
        // so neither is taken as a substitute.
        QVERIFY(!m_manager.findPlatformMode(*key));
    }

    // Qt's screens, the layer where there is no RandR: the test's X server has one screen of 1920 x 1080
    // at depth 24.
    void screenLayer()
    {
        DisplayServices::install(std::make_unique<DisplayServices::ScreenServices>());
        QVERIFY(m_manager.initialize());
        QCOMPARE(m_manager.m_displayMap.size(), 1);
        const DMDisplayPtr display = m_manager.m_displayMap.value(0);
        QCOMPARE(display->name, QString("Display 0"));
        QCOMPARE(display->modes.size(), 1);
        // The depth shown is 32bpp although the screen's depth is 24.
        QCOMPARE(display->modes.value(0)->prettyName(), QString(" 1920 x 1080 x 32bpp @60Hz"));
        QCOMPARE(m_manager.getMainDisplay(), 0);
        QCOMPARE(m_manager.getCurrentDisplayMode(0), 0);
        QCOMPARE(m_manager.getDisplayFromPoint(QGuiApplication::primaryScreen()->geometry().center()), 0);
        QCOMPARE(m_manager.getDisplayFromPoint(-5, -5), -1);

        // The one mode can be "set" again; no other can.
        QVERIFY(m_manager.setDisplayMode(0, 0));
        DisplayServices::Mode other = DisplayServices::ScreenServices::modeOf(QGuiApplication::primaryScreen());
        // Only the rate now differs from the screen's own mode, which is enough for setMode() to
        // refuse it. An unknown display id gives a different status from an unavailable mode.
        other.refreshRate = 24;
        const DisplayServices::DisplayId main = DisplayServices::current().mainDisplay();
        QCOMPARE(DisplayServices::current().setMode(main, other), DisplayServices::Failure);
        QCOMPARE(DisplayServices::current().setMode(main + 1, other), DisplayServices::IllegalArgument);
    }
};

// Creates the application object before any slot runs; screenLayer() depends on it for
// QGuiApplication::primaryScreen().
QTEST_MAIN(TestDisplayBackend)
#include "tst_displaybackend.moc"
