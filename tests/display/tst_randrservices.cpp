// The RandR display layer on the test's own X server, with a fixture client that adds 1920 x 1080 modes
// at film and television rates and holds them: the inventory and its rates, a mode set and read back
// from the server, a mode that went away, a change made by another program, the choice of the default
// layer and the layer's own connection.
#include "display/displaycomponent.h"
#include "display/displaymanagerosx.h"
#include "platform/randrservices.h"

#include "displaytesthelpers.h"
#include "messagerecorder.h"
#include "randrfixture.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <X11/extensions/randr.h>
#include <unistd.h>

#include <memory>

using DisplayServices::Mode;
using DisplayServices::RandrServices;

namespace {
// The modes the fixture adds, in its order, as the backend names them.
const QStringList FullHdNames { " 1920 x 1080 x 32bpp @23.976Hz", " 1920 x 1080 x 32bpp @24Hz",
    " 1920 x 1080 x 32bpp @50Hz", " 1920 x 1080 x 32bpp @59.94Hz" };
// Runs index for index with FullHdNames and with the ids that addFullHdRates() returns, so index 1
// means 24 Hz in all of them. The tests pair the lists by position alone, and a rate added or
// moved in one must be added or moved in the others.
const QVector<double> FullHdRates { 23.976, 24, 50, 59.94 };

// Gives a copy of the first match, or nullopt. Ids are compared as quint32, the type in which the
// fixture hands them out.
std::optional<Mode> modeWithId(const QVector<Mode>& modes, quint32 id)
{
    for (const Mode& mode : modes) {
        if (quint32(mode.ioModeId) == id)
            return mode;
    }
    return std::nullopt;
}

// The backend's id of the mode with that RandR id on display 0, -1 when it has none.
int backendMode(DisplayManagerOSX& manager, quint32 id)
{
    // Mode 0 of display 0 is read only for its platform display id, so the manager must be
    // initialized and have a mode there before this is called. The result is an index into the
    // manager's own list and holds only for that list.
    const std::optional<QPair<int, int>> found = manager.findPlatformMode({ manager.platformMode(0, 0)->display, id });
    return found ? found->second : -1;
}

// Each entry of /proc/self/fd is a link, and the link of a socket reads "socket:[inode]". The
// count takes in sockets of Qt and of the fixture too, so only the difference between two counts
// says anything.
int openSockets()
{
    int sockets = 0;
    for (const QString& entry :
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // readlink() writes no terminating zero. The zeroed buffer with its last byte held back
        // supplies one, and a target cut at 63 characters still shows the seven that are compared.
        char target[64] = {};
        const QByteArray path = "/proc/self/fd/" + entry.toLatin1();
        // A descriptor closed since the listing, such as the one the listing itself used, makes
        // readlink() return -1 and is skipped.
        if (readlink(path.constData(), target, sizeof(target) - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    return sockets;
}

// An X server of the test's own without the RandR extension; its display name, empty when it did not start.
QString startServerWithoutRandr(QProcess& server)
{
    // Descriptor 1 is the server's standard output, which QProcess captures, so the display number
    // can be read from there.
    server.start(
        "Xvfb", { "-displayfd", "1", "-extension", "RANDR", "-screen", "0", "1280x720x24", "-nolisten", "tcp" });
    if (!server.waitForStarted(30000))
        return QString();
    QByteArray number;
    // The number can arrive in pieces, and the newline marks its end. A server that exits or stays
    // silent for 30 seconds ends the loop too.
    while (!number.endsWith('\n') && server.waitForReadyRead(30000))
        number += server.readAllStandardOutput();
    // Output of "7" and a newline becomes ":7".
    return number.trimmed().isEmpty() ? QString() : ":" + QString::fromLatin1(number.trimmed());
}
}

// The fixture is a second client of the same server. What the layer claims to have set is
// therefore checked from outside it, and changes by another program can be played through.
class TestRandrServices : public QObject {
    Q_OBJECT
    std::unique_ptr<RandrFixture> m_fixture;
    // RandR ids of the added modes: index 0 is 23.976 Hz, 1 is 24, 2 is 50 and 3 is 59.94. They
    // are filled anew before each test, so an id must not be carried from one test to the next.
    QVector<quint32> m_modes;

private slots:
    void initTestCase() { MessageRecorder::install(); }

    // Every test has the four modes on the server, the first mode current, and the RandR layer.
    void init()
    {
        m_fixture = std::make_unique<RandrFixture>();
        QVERIFY(m_fixture->isValid());
        // A mode left over from an earlier test stops the run here, before it can upset counts
        // such as the five modes in inventory().
        QCOMPARE(m_fixture->outputModes(), QVector<quint32> { m_fixture->firstMode() });
        m_modes = m_fixture->addFullHdRates();
        QCOMPARE(m_modes.size(), 4);
        // Opened directly and not through the default choice, so that a server without usable
        // RandR fails here and does not quietly give the tests another layer.
        std::unique_ptr<RandrServices> layer = RandrServices::open();
        QVERIFY(layer);
        DisplayServices::install(std::move(layer));
    }

    void cleanup()
    {
        // The layer goes first, while the fixture's modes still exist. With nothing installed, the
        // next call of current() chooses a default layer again.
        DisplayServices::install(nullptr);
        // The modes leave the server with the client that holds them, which gives the next init()
        // an output with its first mode alone.
        m_fixture.reset();
    }

    void inventory()
    {
        DisplayServices::Services& layer = DisplayServices::current();
        QVector<DisplayServices::DisplayId> ids;
        QCOMPARE(layer.activeDisplays(32, ids), DisplayServices::Success);
        QCOMPARE(ids, QVector<DisplayServices::DisplayId> { m_fixture->output() });
        QCOMPARE(layer.mainDisplay(), m_fixture->output());

        const std::optional<QVector<Mode>> modes = layer.allModes(m_fixture->output());
        QVERIFY(modes);
        // The server's first mode and the four added ones.
        QCOMPARE(modes->size(), 5);
        // Xvfb's own mode has no timings.
        QCOMPARE(modeWithId(*modes, m_fixture->firstMode())->refreshRate, 0.0);
        for (int i = 0; i < m_modes.size(); ++i) {
            const std::optional<Mode> mode = modeWithId(*modes, m_modes.at(i));
            QVERIFY(mode);
            QCOMPARE(mode->width, 1920);
            QCOMPARE(mode->height, 1080);
            // The rate is a quotient of the mode's timings, so it is held to a small absolute
            // tolerance and not to equality.
            QVERIFY2(
                qAbs(mode->refreshRate - FullHdRates.at(i)) < 1e-9, qPrintable(QString::number(mode->refreshRate)));
            QCOMPARE(mode->pixelEncoding, QString(DisplayServices::Encoding32Bit));
            QCOMPARE(mode->ioFlags, 0u);
        }
        QCOMPARE(quint32(layer.currentMode(m_fixture->output())->ioModeId), m_fixture->firstMode());
        // An unknown output gives no list at all, which callers can tell from an output with an
        // empty list.
        QVERIFY(!layer.allModes(m_fixture->output() + 1000));
        QVERIFY(!layer.currentMode(m_fixture->output() + 1000));

        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        QCOMPARE(manager.m_displayMap.size(), 1);
        QCOMPARE(manager.getMainDisplay(), 0);
        QCOMPARE(manager.getCurrentDisplayMode(0), backendMode(manager, m_fixture->firstMode()));
        // The layer reported 0.0 for this mode above; the 60 Hz in the name comes from the
        // backend.
        QCOMPARE(manager.getCurrentVideoMode(0)->prettyName(), QString(" 1920 x 1080 x 32bpp @60Hz"));
        for (int i = 0; i < m_modes.size(); ++i)
            QCOMPARE(manager.videoMode(0, backendMode(manager, m_modes.at(i)))->prettyName(), FullHdNames.at(i));
    }

    // A display 1920 wide at the origin covers x from 0 to 1919, so 1920 is already outside, and
    // likewise 1080 for y. The answer -1 means that no display holds the point.
    void displayAtPoint_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("display");
        QTest::newRow("centre") << QPoint(959, 539) << 0;
        QTest::newRow("top left corner") << QPoint(0, 0) << 0;
        QTest::newRow("bottom right corner") << QPoint(1919, 1079) << 0;
        QTest::newRow("right of it") << QPoint(1920, 0) << -1;
        QTest::newRow("below it") << QPoint(0, 1080) << -1;
        QTest::newRow("left of it") << QPoint(-1, 5) << -1;
    }

    void displayAtPoint()
    {
        QFETCH(QPoint, point);
        QFETCH(int, display);
        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        QCOMPARE(manager.getDisplayFromPoint(point), display);
    }

    // The rate is the dot clock divided by hTotal times vTotal: 74250000 / (1650 * 750) = 60. In
    // the names, the "i" of an interlaced mode takes the place of the space before the second "x".
    void modeTimings_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qulonglong>("dotClock");
        QTest::addColumn<int>("hTotal");
        QTest::addColumn<int>("vTotal");
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("name");
        QTest::newRow("progressive") << 1280 << 720 << 74250000ull << 1650 << 750 << 0ull << 60.0
                                     << " 1280 x  720 x 32bpp @60Hz";
        // The rate of an interlaced mode is its field rate.
        QTest::newRow("interlaced") << 1920 << 1080 << 74250000ull << 2640 << 1125 << qulonglong(RR_Interlace) << 50.0
                                    << " 1920 x 1080ix 32bpp @50Hz";
        // Each line is sent twice, which halves the rate: 50349600 / (800 * 525) = 119.88, shown
        // as 59.94.
        QTest::newRow("doublescan") << 640 << 480 << 50349600ull << 800 << 525 << qulonglong(RR_DoubleScan) << 59.94
                                    << "  640 x  480 x 32bpp @59.94Hz";
        // The doubling for interlace and the halving for doublescan cancel out: 27000000 / (864 *
        // 625) = 50.
        QTest::newRow("interlaced and doublescan")
            << 720 << 576 << 27000000ull << 864 << 625 << qulonglong(RR_Interlace | RR_DoubleScan) << 50.0
            << "  720 x  576ix 32bpp @50Hz";
        QTest::newRow("sync polarities only")
            << 1280 << 720 << 74250000ull << 1650 << 750 << qulonglong(RR_HSyncPositive | RR_VSyncNegative) << 60.0
            << " 1280 x  720 x 32bpp @60Hz";
        // Without timings the rate is unknown, which the backend shows as 60 Hz.
        QTest::newRow("no dot clock") << 1280 << 720 << 0ull << 1650 << 750 << 0ull << 0.0
                                      << " 1280 x  720 x 32bpp @60Hz";
    }

    // A mode the server offers is read with the rate its timings and flags give.
    void modeTimings()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qulonglong, dotClock);
        QFETCH(int, hTotal);
        QFETCH(int, vTotal);
        QFETCH(qulonglong, flags);
        QFETCH(double, rate);
        QFETCH(QString, name);
        const quint32 id = m_fixture->addMode("timing-" + QByteArray(QTest::currentDataTag()).replace(' ', '-'), width,
            height, dotClock, hTotal, vTotal, flags);
        QVERIFY(id != 0);

        // The mode was added after init() opened the layer, so this passes only if allModes() asks
        // the server again and does not answer from what it saw at opening.
        const std::optional<QVector<Mode>> modes = DisplayServices::current().allModes(m_fixture->output());
        QVERIFY(modes);
        const std::optional<Mode> mode = modeWithId(*modes, id);
        QVERIFY(mode);
        QVERIFY2(qAbs(mode->refreshRate - rate) < 1e-9, qPrintable(QString::number(mode->refreshRate, 'g', 12)));
        QCOMPARE((mode->ioFlags & DisplayServices::InterlacedFlag) != 0, (flags & RR_Interlace) != 0);

        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        QCOMPARE(manager.videoMode(0, backendMode(manager, id))->prettyName(), name);
    }

    void refreshRateWithoutTimings()
    {
        // Any one of the three timings at zero gives 0.0, whatever the flags, where a plain
        // division could yield infinity. The last line is the control with all three present.
        QCOMPARE(RandrServices::refreshRate(74250000, 0, 750, false, false), 0.0);
        QCOMPARE(RandrServices::refreshRate(74250000, 1650, 0, false, true), 0.0);
        QCOMPARE(RandrServices::refreshRate(0, 1650, 750, true, false), 0.0);
        QCOMPARE(RandrServices::refreshRate(74250000, 1650, 750, false, false), 60.0);
    }

    // The server itself shows the mode set, and the layer reads it back.
    void setModeIsReadBack_data()
    {
        // Rows carry an index and not an id, because Qt Test calls the data function before init()
        // and m_modes is not yet filled for the rows to come.
        QTest::addColumn<int>("index");
        for (int i = 0; i < FullHdNames.size(); ++i)
            QTest::newRow(qPrintable(FullHdNames.at(i).trimmed())) << i;
    }

    void setModeIsReadBack()
    {
        QFETCH(int, index);
        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        const int mode = backendMode(manager, m_modes.at(index));
        QVERIFY(manager.setDisplayMode(0, mode));
        // Asked of the server through the fixture, then of the layer through the manager: a layer
        // that merely remembered its last request would pass the second check alone.
        QCOMPARE(m_fixture->currentMode(), m_modes.at(index));
        QCOMPARE(manager.getCurrentDisplayMode(0), mode);

        const int first = backendMode(manager, m_fixture->firstMode());
        QVERIFY(manager.setDisplayMode(0, first));
        QCOMPARE(m_fixture->currentMode(), m_fixture->firstMode());
    }

    // A mode that its client removed is no longer the server's: setting it fails with the backend's
    // critical line, also where Xlib's own handler would end the process at the server's error.
    void goneModeFailsCleanly()
    {
        // A fixture of its own, so that its mode can vanish while m_fixture and its modes stay.
        auto other = std::make_unique<RandrFixture>();
        const quint32 gone = other->addMode("other-client-25", 1920, 1080, 74250000, 2640, 1125);
        QVERIFY(gone != 0);
        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        const int mode = backendMode(manager, gone);
        QVERIFY(mode >= 0);

        // The manager is deliberately not initialized again. Its list still holds the mode, so the
        // request gets as far as the server and is refused there.
        other.reset();
        QVERIFY(!m_fixture->outputModes().contains(gone));

        // Starts as true, so the check below passes only if setDisplayMode() ran and returned
        // false.
        bool result = true;
        const int mark = MessageRecorder::mark();
        RandrFixture::withXlibDefaultErrorHandler([&]() {
            // An expected message that never comes fails the test, so these two lines also require
            // both messages.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The X server did not set mode .*: BadRRMode"));
            QTest::ignoreMessage(QtCriticalMsg, "CGDisplaySetDisplayMode() returned failure: 1000");
            result = manager.setDisplayMode(0, mode);
        });
        QVERIFY(!result);
        QCOMPARE(DisplayTest::linesWith(mark, QString("did not set mode %1 on output").arg(gone)).size(), 1);
        QCOMPARE(m_fixture->currentMode(), m_fixture->firstMode());

        // The connection still works after the error.
        QVERIFY(manager.setDisplayMode(0, backendMode(manager, m_modes.at(2))));
        QCOMPARE(m_fixture->currentMode(), m_modes.at(2));
        QVERIFY(manager.setDisplayMode(0, backendMode(manager, m_fixture->firstMode())));
    }

    // Mode id 0 is no mode: it would switch the output off, and never reaches the server.
    void noModeIsRefused()
    {
        // A copy of the current mode with only the id cleared, so nothing but the id can be the
        // reason for the refusal.
        Mode none = *DisplayServices::current().currentMode(m_fixture->output());
        none.ioModeId = 0;
        QCOMPARE(DisplayServices::current().setMode(m_fixture->output(), none), DisplayServices::IllegalArgument);
        QCOMPARE(DisplayServices::current().setMode(
                     m_fixture->output() + 1000, *DisplayServices::current().currentMode(m_fixture->output())),
            DisplayServices::IllegalArgument);
        QCOMPARE(m_fixture->currentMode(), m_fixture->firstMode());
    }

    void changeByAnotherClient()
    {
        DisplayManagerOSX manager;
        QVERIFY(manager.initialize());
        QVERIFY(m_fixture->setMode(m_modes.at(1)));
        // Reads modes and current mode anew. The index is looked up only afterwards, since it
        // belongs to the new list.
        QVERIFY(manager.initialize());
        QCOMPARE(manager.getCurrentDisplayMode(0), backendMode(manager, m_modes.at(1)));
        QCOMPARE(manager.getCurrentVideoMode(0)->prettyName(), FullHdNames.at(1));
        QVERIFY(m_fixture->setMode(m_fixture->firstMode()));
    }

    // The display component hears of the change through Qt's screen and re-reads once.
    void componentSeesAnotherProgramsChange()
    {
        QWindow window;
        window.setGeometry(100, 100, 800, 600);
        DisplayComponent& display = DisplayComponent::Get();
        display.setApplicationWindow(&window);
        QVERIFY(display.componentInitialize());
        QCOMPARE(display.currentRefreshRate(), 60.0);

        // Made after componentInitialize(), so the first reading is not counted. wait() returns
        // true only for a signal that arrives while it runs.
        QSignalSpy readings(&display, &DisplayComponent::refreshRateChanged);
        const int mark = MessageRecorder::mark();
        QVERIFY(m_fixture->setMode(m_modes.at(3)));
        QVERIFY(readings.wait(15000));
        QVERIFY(!DisplayTest::linesWith(mark, "Monitor change detected.").isEmpty());
        QVERIFY2(qAbs(display.currentRefreshRate() - 59.94) < 1e-3,
            qPrintable(QString::number(display.currentRefreshRate())));

        QVERIFY(m_fixture->setMode(m_fixture->firstMode()));
        QVERIFY(readings.wait(15000));
        QCOMPARE(display.currentRefreshRate(), 60.0);
        // The component is a singleton and outlives this local window, so it must let go of it
        // before the window is destroyed.
        display.setApplicationWindow(nullptr);
    }

    void randrByDefault()
    {
        DisplayServices::install(nullptr);
        const int mark = MessageRecorder::mark();
        auto* layer = dynamic_cast<RandrServices*>(&DisplayServices::current());
        QVERIFY(layer);
        // The text stops after "RandR 1." because the minor version depends on the server.
        QCOMPARE(DisplayTest::linesWith(mark, "Display modes through the X server's RandR 1.").size(), 1);
        // Outputs and their modes came with RandR 1.2, so that is the least the layer can work
        // with.
        QVERIFY(layer->majorVersion() > 1 || layer->minorVersion() >= 2);
    }

    // Without RandR on the server the program keeps Qt's screens.
    void screensWithoutRandr()
    {
        QProcess server;
        const QString name = startServerWithoutRandr(server);
        QVERIFY(!name.isEmpty());
        QVERIFY(!RandrServices::open(name.toLocal8Bit()));

        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", name.toLocal8Bit());
        DisplayServices::install(nullptr);
        const int mark = MessageRecorder::mark();
        // Kept in a variable and checked only after DISPLAY is restored: a failing QVERIFY returns
        // at once and would leave the later tests on the wrong server.
        const bool screens = dynamic_cast<DisplayServices::ScreenServices*>(&DisplayServices::current()) != nullptr;
        qputenv("DISPLAY", display);
        QVERIFY(screens);
        QCOMPARE(DisplayTest::linesWith(mark, "Display modes through Qt's screens").size(), 1);

        server.terminate();
        QVERIFY(server.waitForFinished(30000));
        // With the server gone, opening its display yields null just as a missing extension does.
        QVERIFY(!RandrServices::open(name.toLocal8Bit()));
    }

    // The layer's connection is its own, and goes with it.
    void connectionClosedAtTeardown()
    {
        // The baseline is taken with a layer that is not the RandR one, so the sockets counted
        // before belong to others.
        DisplayServices::install(std::make_unique<DisplayServices::ScreenServices>());
        const int before = openSockets();
        DisplayServices::install(nullptr);
        // install(nullptr) opens nothing by itself; this call of current() creates the layer and,
        // with it, the one extra socket.
        QVERIFY(dynamic_cast<RandrServices*>(&DisplayServices::current()));
        QCOMPARE(openSockets(), before + 1);
        DisplayServices::install(std::make_unique<DisplayServices::ScreenServices>());
        QCOMPARE(openSockets(), before);
    }
};

QTEST_MAIN(TestRandrServices)
#include "tst_randrservices.moc"
