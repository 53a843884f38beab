// The "display" component over a configured display layer: the switch to the mode that fits a frame
// rate, the memory of the mode to switch back to, the "switch" host command, the gathering of screen
// changes and the debug text.
#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "settings/settingscomponent.h"

#include "displaytesthelpers.h"
#include "messagerecorder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace DisplayTest;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {
const QRect Left(0, 0, 1920, 1080);
const QRect Right(1920, 0, 1920, 1080);
// The component looks for the display under the centre of the window. This rectangle has its
// centre at (499, 399) on Left, and the next one at (2399, 399) on Right.
const QRect OnLeft(100, 100, 800, 600);
const QRect OnRight(2000, 100, 800, 600);

// Modes by IO id: 1 is 60 Hz, the current mode of both displays.
QVector<Mode> modes()
{
    // The place in the list is the IO id minus 1. Several modes are close to each other on
    // purpose: 2, 6, 7 and 8 all run at 50 Hz, where 6 is interlaced, 7 equals 2 and 8 has 16
    // bits, and 4 is just below the 24 Hz of 3. A test that expects IO id 2 thus also checks the
    // choice among look-alikes.
    return { mode(1920, 1080, 60, 1), mode(1920, 1080, 50, 2), mode(1920, 1080, 24, 3), mode(1920, 1080, 23.976, 4),
        mode(1280, 720, 60, 5),
        mode(1920, 1080, 50, 6, DisplayServices::Encoding32Bit, DisplayServices::InterlacedFlag),
        mode(1920, 1080, 50, 7), mode(1920, 1080, 50, 8, DisplayServices::Encoding16Bit) };
}

// The IO mode ids set on the display, in order.
QList<int> setModes(const ConfiguredServices* services, DisplayServices::DisplayId display = 4)
{
    // The display is named by its layer id, 4 for the left and 6 for the right one, not by its
    // place in the list. Calls that failed are included, since the layer records them as well.
    QList<int> ids;
    for (const ConfiguredServices::SetCall& call : services->setCalls) {
        if (call.display == display)
            ids << call.mode.ioModeId;
    }
    return ids;
}
}

// The component is a single object for the whole process, so a mode it remembers in one test would
// still be there in the next. init() therefore makes it forget and gives every test a new layer.
// Tests then change that layer through m_services and layerDisplay(), drive the component, and
// compare the IO ids that reached the layer.
class TestDisplayComponent : public QObject {
    Q_OBJECT
    QWindow m_window;
    // Not owned here: the installed layer belongs to DisplayServices, and this pointer is replaced
    // whenever installDisplays() runs.
    ConfiguredServices* m_services = nullptr;

    DisplayComponent& display() { return DisplayComponent::Get(); }

    // Display 4 on the left and 6 on the right, both at 60 Hz.
    void installDisplays()
    {
        // The helpers need their full name because the member function display() hides them inside
        // this class.
        m_services = install({ DisplayTest::display(4, Left, modes(), 1), DisplayTest::display(6, Right, modes(), 1) });
    }

    // Gives the layer's own entry and not a copy, so a change made through it is what the
    // component meets at its next query. An unknown id ends the program in qFatal, which does not
    // return.
    ConfiguredServices::Display& layerDisplay(DisplayServices::DisplayId id)
    {
        for (ConfiguredServices::Display& d : m_services->displays) {
            if (d.id == id)
                return d;
        }
        qFatal("no such display");
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        m_window.setGeometry(OnLeft);
    }

    // Without a display list the component is not for the page, yet every switch and switch-back
    // still reads the list again and works once there is one.
    void initialisationFailure()
    {
        // Replaces the layer that init() has already used, so the record of calls starts empty.
        installDisplays();
        m_services->listStatus = 1001;
        QSignalSpy readings(&display(), &DisplayComponent::refreshRateChanged);
        QTest::ignoreMessage(QtCriticalMsg, "CGGetActiveDisplayList returned failure: 1001");
        QVERIFY(!display().componentInitialize());
        // A failed reading is announced as well, so listeners also hear that the displays are
        // gone.
        QCOMPARE(readings.count(), 1);

        display().setApplicationWindow(&m_window);
        QTest::ignoreMessage(QtCriticalMsg, "CGGetActiveDisplayList returned failure: 1001");
        QVERIFY(!display().switchToBestVideoMode(24));
        QCOMPARE(readings.count(), 2);
        // Without a display there is no rate to report, and 0 stands for that.
        QCOMPARE(display().currentRefreshRate(), 0.0);

        m_services->listStatus = 0;
        QVERIFY(display().switchToBestVideoMode(24));
        QCOMPARE(readings.count(), 3);
        QVERIFY(display().restorePreviousVideoMode());
        // First the 24 Hz mode, then back to 60 Hz. Both worked although componentInitialize() had
        // failed, because the list was read again.
        QCOMPARE(setModes(m_services), QList<int>({ 3, 1 }));

        // Now that the list is good, the component comes up properly and stays that way for the
        // tests that follow.
        QVERIFY(display().componentInitialize());
        display().componentPostInitialize();
    }

    // Every test starts on the left display at 60 Hz, with nothing remembered.
    void init()
    {
        installDisplays();
        // Set again each time, because withoutWindow() leaves the component with no window.
        display().setApplicationWindow(&m_window);
        m_window.setGeometry(OnLeft);
        // A mode chosen by hand clears the memory, and mode 0 is the 60 Hz mode already showing.
        // The window has to be on the left display by now, as the command acts on the display
        // under it.
        display().switchCommand("mode=0");
        QVERIFY(!display().restorePreviousVideoMode());
        // The command above was recorded as a call too, and tests count from zero.
        m_services->setCalls.clear();
    }

    void readingComesFirst_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("set");
        QTest::newRow("switch") << "switch" << QList<int> { 3 };
        QTest::newRow("switch back") << "restore" << QList<int> { 1 };
        QTest::newRow("switch command") << "command" << QList<int> { 2 };
    }

    // Announced once, at the start, before anything is set.
    void readingComesFirst()
    {
        QFETCH(QString, operation);
        QFETCH(QList<int>, set);
        // Switching back needs something to return to, so a switch is made first and its call is
        // taken out of the record.
        if (operation == "restore") {
            QVERIFY(display().switchToBestVideoMode(24));
            m_services->setCalls.clear();
        }
        // Notes for each reading how many modes had been set by then. A single 0 proves both
        // points at once: a second reading would add an entry, and a reading after the switch
        // would give 1.
        QList<int> setBeforeReading;
        QMetaObject::Connection connection = connect(&display(), &DisplayComponent::refreshRateChanged, this,
            [&]() { setBeforeReading << m_services->setCalls.size(); });
        if (operation == "switch")
            QVERIFY(display().switchToBestVideoMode(24));
        else if (operation == "restore")
            QVERIFY(display().restorePreviousVideoMode());
        else
            display().switchCommand("50hz");
        disconnect(connection);
        QCOMPARE(setBeforeReading, QList<int> { 0 });
        QCOMPARE(setModes(m_services), set);
    }

    void switchBackToTheFirstMode()
    {
        const int mark = MessageRecorder::mark();
        QVERIFY(display().switchToBestVideoMode(24));
        // The second switch starts from 24 Hz but does not replace the memory, so the way back
        // leads to 60 Hz and not to 24 Hz.
        QVERIFY(display().switchToBestVideoMode(50));
        QVERIFY(display().debugInformation().contains("  Switch back to mode: #0  1920 x 1080 x 32bpp @60Hz\n"));
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int>({ 3, 2, 1 }));
        QCOMPARE(linesWith(mark, "Restoring VideoMode to"),
            QStringList { "Restoring VideoMode to \" 1920 x 1080 x 32bpp @60Hz\" on display 0" });
        QCOMPARE(linesWith(mark, "Best video matching mode is").size(), 2);

        // Forgotten: nothing more to switch back to, and the next video remembers anew.
        QVERIFY(!display().restorePreviousVideoMode());
        // The display is put at 50 Hz from outside. Had the old memory survived, the way back
        // would set IO id 1; instead it sets 2.
        layerDisplay(4).currentIoModeId = 2;
        QVERIFY(display().switchToBestVideoMode(24));
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int>({ 3, 2, 1, 3, 2 }));
    }

    void alreadyShowingTheRememberedMode()
    {
        QVERIFY(display().switchToBestVideoMode(24));
        // The display returns to 60 Hz without the component's help. Switching back then counts as
        // done, sets nothing, and still clears the memory, as the last check shows.
        layerDisplay(4).currentIoModeId = 1;
        const int mark = MessageRecorder::mark();
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int> { 3 });
        QVERIFY(linesWith(mark, "Restoring VideoMode to").isEmpty());
        QVERIFY(!display().restorePreviousVideoMode());
    }

    void rememberedModeVanishes()
    {
        QVERIFY(display().switchToBestVideoMode(24));
        // The 60 Hz mode goes away for a while.
        const Mode sixty = layerDisplay(4).modes->takeFirst();
        // The remembered mode is not in the list, so nothing can be set. Unlike a failed attempt
        // to set it, this does not clear the memory.
        QVERIFY(!display().restorePreviousVideoMode());
        QVERIFY(!display().debugInformation().contains("Switch back"));
        // A later switch does not take the place of the memory.
        QVERIFY(display().switchToBestVideoMode(50));
        QCOMPARE(setModes(m_services), QList<int>({ 3, 2 }));

        // Back, at the end of the list.
        layerDisplay(4).modes->append(sixty);
        // The debug text is made from the list as last read, so the returned mode shows only after
        // a new reading.
        QVERIFY(display().initializeDisplayManager());
        // Eight modes were listed; the first was taken out and put at the end, so it moved from
        // place 0 to place 7. It is found by its IO id and not by its old place.
        QVERIFY(display().debugInformation().contains("  Switch back to mode: #7  1920 x 1080 x 32bpp @60Hz\n"));
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int>({ 3, 2, 1 }));
        QVERIFY(!display().restorePreviousVideoMode());
    }

    void displaysChangeDuringPlayback_data()
    {
        QTest::addColumn<QVector<DisplayServices::DisplayId>>("order");
        QTest::addColumn<bool>("reverseModes");
        QTest::addColumn<QRect>("window");
        QTest::newRow("displays reordered") << QVector<DisplayServices::DisplayId> { 4, 6 } << false << OnLeft;
        // Display 9 is new, and the display that was left moves from place 1 to place 2. A memory
        // kept as a place would now point to display 6.
        QTest::newRow("display added before") << QVector<DisplayServices::DisplayId> { 9, 6, 4 } << false << OnLeft;
        QTest::newRow("display before removed") << QVector<DisplayServices::DisplayId> { 4 } << false << OnLeft;
        QTest::newRow("modes reordered") << QVector<DisplayServices::DisplayId> { 6, 4 } << true << OnLeft;
        QTest::newRow("window moved to the other display")
            << QVector<DisplayServices::DisplayId> { 6, 4 } << true << OnRight;
    }

    // The mode it left, on the display it left, wherever they are in the lists now.
    void displaysChangeDuringPlayback()
    {
        QFETCH(QVector<DisplayServices::DisplayId>, order);
        QFETCH(bool, reverseModes);
        QFETCH(QRect, window);
        // The left display comes second in the list from the start.
        m_services->displays
            = { DisplayTest::display(6, Right, modes(), 1), DisplayTest::display(4, Left, modes(), 1) };
        QVERIFY(display().switchToBestVideoMode(24));
        QCOMPARE(setModes(m_services), QList<int> { 3 });

        QVector<ConfiguredServices::Display> displays;
        for (DisplayServices::DisplayId id : order) {
            // Displays that stay are copied as they are, with the 24 Hz mode still current on
            // display 4. A fresh entry at 60 Hz would leave nothing to switch back.
            ConfiguredServices::Display d
                = id == 9 ? DisplayTest::display(9, QRect(0, 2000, 640, 480), modes(), 1) : layerDisplay(id);
            // Reversing moves the 60 Hz mode from place 0 to place 7, so a remembered place would
            // pick the wrong mode.
            if (reverseModes)
                std::reverse(d.modes->begin(), d.modes->end());
            displays << d;
        }
        m_services->displays = displays;
        // Moved after the switch: the way back must go to the display that was switched, even if
        // the window is now on another.
        m_window.setGeometry(window);

        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services, 4), QList<int>({ 3, 1 }));
        // Both calls went to display 4, so a total of two shows that no other display was touched.
        QCOMPARE(m_services->setCalls.size(), 2);
    }

    void failedSwitchBackForgets()
    {
        QVERIFY(display().switchToBestVideoMode(24));
        layerDisplay(4).setModeStatus = DisplayServices::Failure;
        QTest::ignoreMessage(QtCriticalMsg, "CGDisplaySetDisplayMode() returned failure: 1000");
        QVERIFY(!display().restorePreviousVideoMode());
        // The first attempt reached the layer and failed, and that ends the memory. The second
        // finds nothing to do, so IO id 1 appears once in the record and is not tried again.
        QVERIFY(!display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int>({ 3, 1 }));
    }

    void failedSwitch()
    {
        // The mode is remembered before the attempt to leave it, so the memory exists although the
        // switch fails. The display never left 60 Hz, which is why the way back succeeds without a
        // call and the record holds only the failed one.
        layerDisplay(4).setModeStatus = DisplayServices::Failure;
        const int mark = MessageRecorder::mark();
        QTest::ignoreMessage(QtCriticalMsg, "CGDisplaySetDisplayMode() returned failure: 1000");
        QVERIFY(!display().switchToBestVideoMode(24));
        QCOMPARE(linesWith(mark, "Mode switching failed.").size(), 1);
        // Still at the remembered mode: nothing to set on the way back.
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int> { 3 });
    }

    void nothingToSwitch_data()
    {
        QTest::addColumn<float>("fps");
        QTest::addColumn<std::optional<int>>("current");
        QTest::addColumn<QString>("line");
        // At 60 fps the current mode is already the best match, so there is a choice but no reason
        // to switch. In the next row the search cannot start from a current mode and gives another
        // message.
        QTest::newRow("current mode fits best")
            << 60.0f << std::optional<int>(1) << "No better video mode than the currently active one found.";
        QTest::newRow("current mode unknown")
            << 24.0f << std::optional<int>() << "No video mode found as better match.";
    }

    void nothingToSwitch()
    {
        QFETCH(float, fps);
        QFETCH(std::optional<int>, current);
        QFETCH(QString, line);
        layerDisplay(4).currentIoModeId = current;
        const int mark = MessageRecorder::mark();
        if (!current)
            QTest::ignoreMessage(QtCriticalMsg, "DisplayManager : unable to retrieve current video mode");
        QVERIFY(!display().switchToBestVideoMode(fps));
        QCOMPARE(linesWith(mark, line).size(), 1);
        QVERIFY(m_services->setCalls.isEmpty());

        // An unknown mode is not remembered: the next switch remembers the mode it then finds.
        layerDisplay(4).currentIoModeId = 2;
        QVERIFY(display().switchToBestVideoMode(24));
        QVERIFY(display().restorePreviousVideoMode());
        // With a known mode, the first attempt remembered IO id 1 although it switched nothing,
        // and the later change to 2 does not replace it. With an unknown mode nothing was
        // remembered, so the second switch stored the 2 it found.
        QCOMPARE(setModes(m_services), QList<int>({ 3, current ? 1 : 2 }));
    }

    void applicationDisplay_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<int>("display");
        QTest::addColumn<QString>("centre");
        // QRect's right edge is left + width - 1, so x runs from 100 to 899 and the centre is (100
        // + 899) / 2 = 499 in whole numbers.
        QTest::newRow("left") << OnLeft << 0 << "QPoint(499,399)";
        QTest::newRow("right") << OnRight << 1 << "QPoint(2399,399)";
        // The centre of an odd width lies left of the middle.
        QTest::newRow("centre just left of the edge") << QRect(1500, 0, 840, 100) << 0 << "QPoint(1919,49)";
        // One pixel wider than the row above: the right edge moves from 2339 to 2340 and the
        // centre from 1919 to 1920, the first column of the right display.
        QTest::newRow("centre on the edge") << QRect(1500, 0, 841, 100) << 1 << "QPoint(1920,49)";
        // Truncated toward zero.
        QTest::newRow("negative coordinates") << QRect(-901, 0, 1000, 100) << -1 << "QPoint(-401,49)";
        QTest::newRow("off every display") << QRect(100, 3000, 800, 600) << -1 << "QPoint(499,3299)";
    }

    void applicationDisplay()
    {
        QFETCH(QRect, window);
        QFETCH(int, display);
        QFETCH(QString, centre);
        m_window.setGeometry(window);
        // The centres in the table hold only if the window system left the geometry as it was
        // asked for.
        QCOMPARE(m_window.geometry(), window);
        const int mark = MessageRecorder::mark();
        // The fetched value named display hides the member function, hence the this->.
        QCOMPARE(this->display().getApplicationDisplay(false), display);
        QCOMPARE(linesWith(mark, "Looking for a display at:").size(), 1);
        QVERIFY(linesWith(mark, "Looking for a display at:").first().contains("(center: " + centre + " )"));
        QCOMPARE(linesWith(mark, "Display index:"), QStringList { QString("Display index: %1").arg(display) });

        // With true the lookup gives the same answer but logs nothing at all.
        const int silent = MessageRecorder::mark();
        QCOMPARE(this->display().getApplicationDisplay(true), display);
        QVERIFY(MessageRecorder::since(silent).isEmpty());
    }

    void currentRefreshRate()
    {
        layerDisplay(4).currentIoModeId = 4;
        layerDisplay(6).currentIoModeId = 2;
        // The list is read at a switch, a switch-back or a screen change, not here.
        QSignalSpy readings(&display(), &DisplayComponent::refreshRateChanged);
        // Rates are kept as float. Widened to double, 23.976f is not equal to the literal 23.976,
        // so the expected value takes the same way.
        QCOMPARE(display().currentRefreshRate(), double(23.976f));
        m_window.setGeometry(OnRight);
        QCOMPARE(display().currentRefreshRate(), 50.0);
        m_window.setGeometry(QRect(100, 3000, 800, 600));
        QCOMPARE(display().currentRefreshRate(), 0.0);
        m_window.setGeometry(OnLeft);
        // The current mode is asked from the layer at each call, so the loss shows at once without
        // a new reading of the list.
        layerDisplay(4).currentIoModeId.reset();
        QCOMPARE(display().currentRefreshRate(), 0.0);
        QCOMPARE(readings.count(), 0);
    }

    void withoutWindow()
    {
        // Made on the heap so that it can be destroyed while the component still has it as its
        // window. The component must then behave as if it had none.
        auto* window = new QWindow;
        window->setGeometry(OnLeft);
        display().setApplicationWindow(window);
        QCOMPARE(display().getApplicationDisplay(true), 0);
        delete window;

        QCOMPARE(display().getApplicationDisplay(false), -1);
        QCOMPARE(display().currentRefreshRate(), 0.0);
        const int mark = MessageRecorder::mark();
        QVERIFY(!display().switchToBestVideoMode(24));
        QCOMPARE(linesWith(mark, "Not switching rate - current display not found.").size(), 1);
        QCOMPARE(display().debugInformation(), QString("Display\n  Current screen: (not found)\n\n"));

        // A window taken away on purpose has the same effect as a destroyed one. The host command
        // reports it as critical, whereas the automatic switch above only logs a line.
        display().setApplicationWindow(nullptr);
        QTest::ignoreMessage(QtCriticalMsg, "Current display not found");
        display().switchCommand("24hz");
        QVERIFY(m_services->setCalls.isEmpty());
    }

    void debugInformation()
    {
        QCOMPARE(display().debugInformation(),
            QString("Display\n  Current screen: #0 Display 0\n  Current mode: #0  1920 x 1080 x 32bpp @60Hz\n\n"));
        QVERIFY(display().switchToBestVideoMode(24));
        m_window.setGeometry(OnRight);
        const int mark = MessageRecorder::mark();
        // The first two lines follow the window to the right display. The switch-back lines still
        // name the left one, where the mode was changed.
        QCOMPARE(display().debugInformation(),
            QString("Display\n  Current screen: #1 Display 1\n  Current mode: #0  1920 x 1080 x 32bpp @60Hz\n"
                    "  Switch back on screen: #0 Display 0\n  Switch back to mode: #0  1920 x 1080 x 32bpp @60Hz\n\n"));
        // The text may be asked for often, so its lookup of the display must be the silent one.
        QVERIFY(MessageRecorder::since(mark).filter("Looking for a display").isEmpty());

        // IO id 77 is in no mode list, so the display has a current mode but no place for it.
        layerDisplay(6).currentIoModeId = 77;
        QVERIFY(display().initializeDisplayManager());
        QVERIFY(display().debugInformation().contains("  Current mode: (not found)\n"));

        // A negative id means that a search found nothing, while an id past the end is shown with
        // its number as not valid. Displays run from 0 to 1 and modes from 0 to 7, so 2 and 8 are
        // the first ones beyond.
        QCOMPARE(display().displayName(-1), QString("(not found)"));
        QCOMPARE(display().displayName(2), QString("#2 (not valid)"));
        QCOMPARE(display().modePretty(0, -3), QString("(not found)"));
        QCOMPARE(display().modePretty(0, 8), QString("#8 (not valid)"));
        // The mode number itself is good here, but there is no display -1 to look it up on.
        QCOMPARE(display().modePretty(-1, 0), QString("#0 (not valid)"));
        QCOMPARE(display().modePretty(1, 5), QString("#5  1920 x 1080ix 32bpp @50Hz"));
    }

    void switchCommand_data()
    {
        // Each command starts from 1920 x 1080 at 24 Hz, progressive, which is IO id 3. A token
        // that is not understood changes nothing, so those rows expect 3 again. The set column
        // holds the IO id that must reach the layer, and -1 means that no mode fits.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("set");
        // IO ids 2, 7 and 8 all fit this request, and the first in the list is taken.
        QTest::newRow("size, rate and progressive") << "1920x1080 50hz p" << 2;
        QTest::newRow("capital H is no rate") << "60Hz" << 3;
        QTest::newRow("empty") << "" << 3;
        QTest::newRow("blanks around tokens") << "  24hz   p  " << 3;
        // 24 Hz is 6 away, 23.976 Hz is 6.024 away and 50 Hz is 20 away, so IO id 3 is nearest.
        QTest::newRow("nearest rate") << "30hz" << 3;
        // 23.976 Hz is 0.076 away and 24 Hz is 0.1 away, so this time IO id 4 wins.
        QTest::newRow("nearest rate below") << "23.9hz" << 4;
        QTest::newRow("later rate wins") << "24hz 50hz" << 2;
        // The only interlaced mode runs at 50 Hz. The scan type must match, while the rate of 24
        // Hz carried over from the current mode just picks the nearest.
        QTest::newRow("interlaced") << "i" << 6;
        QTest::newRow("interlaced then progressive") << "i p 50hz" << 2;
        // This size exists at 60 Hz only, and it is taken although the current rate is 24 Hz.
        QTest::newRow("other size") << "1280x720" << 5;
        // Size has no nearest match as rate has: without an exact fit nothing is set.
        QTest::newRow("no such size") << "640x480" << -1;
        QTest::newRow("negative size") << "-1920x-1080" << -1;
        QTest::newRow("three parts") << "1920x1080x16" << 3;
        QTest::newRow("size not numbers") << "axb" << 3;
        // The number is a place in the list counted from 0, so 2 leads to IO id 3.
        QTest::newRow("mode id") << "mode=2" << 3;
        QTest::newRow("mode id beats size") << "mode=3 1280x720" << 4;
        QTest::newRow("mode id out of range") << "mode=99" << 3;
        QTest::newRow("negative mode id") << "mode=-1" << 3;
        QTest::newRow("mode id with a size in it") << "mode=3x" << 3;
        // Place 1 is IO id 2. The later number is out of range and is ignored without undoing the
        // earlier one.
        QTest::newRow("invalid mode id keeps the valid one") << "mode=1 mode=99" << 2;
        QTest::newRow("rate not a number") << "fasthz" << 3;
        QTest::newRow("bare hz") << "hz" << 3;
        // Each rate is equally far from infinity, so none is nearer than another and the first
        // mode of the size, IO id 1, is used. The NaN row ends the same way, since a comparison
        // with NaN is never true.
        QTest::newRow("infinite rate") << "infhz" << 1;
        QTest::newRow("no rate is near") << "nanhz 1920x1080" << 1;
        // None of these values fits its number type, so all three tokens are ignored and the
        // current mode is asked for again.
        QTest::newRow("huge numbers") << "99999999999x1 1e99hz mode=99999999999" << 3;
    }

    // Through the host command, as a key or a remote would run it.
    void switchCommand()
    {
        QFETCH(QString, command);
        QFETCH(int, set);
        // Leaves the display at 24 Hz with 60 Hz remembered, so the end of the test can tell
        // whether the command kept or cleared that memory.
        QVERIFY(display().switchToBestVideoMode(24));
        m_services->setCalls.clear();

        const int mark = MessageRecorder::mark();
        InputComponent::Get().handleAction("host:switch " + command);
        QCOMPARE(linesWith(mark, "Current mode:"), QStringList { "Current mode: \" 1920 x 1080 x 32bpp @24Hz\"" });
        if (set < 0) {
            QCOMPARE(linesWith(mark, "Requested mode not found.").size(), 1);
            QVERIFY(m_services->setCalls.isEmpty());
            // The memory stays.
            QVERIFY(display().restorePreviousVideoMode());
            QCOMPARE(setModes(m_services), QList<int> { 1 });
            return;
        }
        // The mode is set even if it is the current one, as in the rows that expect 3. The
        // automatic switch would have left the display alone.
        QCOMPARE(setModes(m_services), QList<int> { set });
        QCOMPARE(linesWith(mark, "Found mode to switch to:").size(), 1);
        // A mode chosen by hand stays: nothing is remembered to switch back to.
        QVERIFY(!display().restorePreviousVideoMode());
    }

    void switchCommandStops_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("critical");
        QTest::newRow("list unreadable") << "list"
                                         << "Could not reinitialize display manager";
        QTest::newRow("no display under the window") << "window"
                                                     << "Current display not found";
        QTest::newRow("current mode unknown") << "current"
                                              << "Current mode not found";
    }

    void switchCommandStops()
    {
        QFETCH(QString, fault);
        QFETCH(QString, critical);
        if (fault == "list") {
            // The command reads the list, finds the display under the window and then looks up the
            // current mode. Each fault lets the steps before it succeed and stops the command at
            // its own step with its own message.
            m_services->listStatus = 1001;
            QTest::ignoreMessage(QtCriticalMsg, "CGGetActiveDisplayList returned failure: 1001");
        } else if (fault == "window") {
            m_window.setGeometry(QRect(100, 3000, 800, 600));
        } else {
            layerDisplay(4).currentIoModeId = 99;
            QTest::ignoreMessage(QtCriticalMsg, "DisplayManager : unable to retrieve current video mode");
        }
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
        const int mark = MessageRecorder::mark();
        // A mode named by number would not need the current mode for its choice, yet the command
        // still gives up without it.
        display().switchCommand("mode=2");
        QVERIFY(m_services->setCalls.isEmpty());
        QVERIFY(linesWith(mark, "Current mode:").isEmpty());
    }

    void failedSwitchCommandKeepsTheMemory()
    {
        QVERIFY(display().switchToBestVideoMode(24));
        layerDisplay(4).setModeStatus = DisplayServices::Failure;
        const int mark = MessageRecorder::mark();
        QTest::ignoreMessage(QtCriticalMsg, "CGDisplaySetDisplayMode() returned failure: 1000");
        display().switchCommand("50hz");
        QCOMPARE(linesWith(mark, "Switching failed.").size(), 1);
        // The layer works again from here on, so the way back can show that the memory outlived
        // the failed command. The 2 in the record below is that failed call.
        layerDisplay(4).setModeStatus = DisplayServices::Success;
        QVERIFY(display().restorePreviousVideoMode());
        QCOMPARE(setModes(m_services), QList<int>({ 3, 2, 1 }));
    }

    // A burst of screen changes gives one reading, a second after the first change.
    void screenChangesAreGathered()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QSignalSpy readings(&display(), &DisplayComponent::refreshRateChanged);
        const int mark = MessageRecorder::mark();
        QElapsedTimer clock;
        clock.start();
        // The signals are sent by hand because the real screen does not change. They and the
        // direct call must all end in the same gathering.
        emit screen->geometryChanged(screen->geometry());
        emit screen->refreshRateChanged(screen->refreshRate());
        display().monitorChange();
        QCOMPARE(linesWith(mark, "Monitor change detected.").size(), 3);
        // Each of the three changes was logged, but none of them caused a reading yet.
        QCOMPARE(readings.count(), 0);

        // Returns as soon as the signal comes; the long limit only matters on a slow machine.
        QVERIFY(readings.wait(20000));
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(linesWith(mark, "DisplayManager found").size(), 1);
        // Longer than one gathering period, so a second reading that was merely delayed by the
        // other two changes would show here.
        QVERIFY(!readings.wait(1500));
        QCOMPARE(readings.count(), 1);

        // The reading is over: the next change starts a new gathering.
        display().monitorChange();
        QVERIFY(readings.wait(20000));
        QCOMPARE(readings.count(), 2);
    }
};

QTEST_MAIN(TestDisplayComponent)
#include "tst_displaycomponent.moc"
