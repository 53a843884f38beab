// The display model and the choice of a mode for a frame rate, over the real backend and a configured
// display layer, with the setting read from the real settings store.
#include "display/displaymanagerosx.h"
#include "settings/settingscomponent.h"

#include "displaytesthelpers.h"
#include "messagerecorder.h"

#include <QRegularExpression>
#include <QTest>

using namespace DisplayTest;

// Lets a mode list travel through QVariant, which the "modes" column in ties_data() and its QFETCH
// need.
Q_DECLARE_METATYPE(QVector<DisplayServices::Mode>)

namespace {
const QRect Desktop(0, 0, 1920, 1080);

// The modes of the usual fixture: full HD at the common rates, 60 Hz current, and one 720p mode.
QVector<Mode> fixtureModes()
{
    // The position in this list is the mode id the tests expect, while the last argument is the
    // service's own number, the one useModes() takes as current. Number 106 is therefore id 6.
    // Inserting or reordering entries shifts the expected ids.
    return { mode(1920, 1080, 23.976, 100), mode(1920, 1080, 24, 101), mode(1920, 1080, 25, 102),
        mode(1920, 1080, 29.97, 103), mode(1920, 1080, 50, 104), mode(1920, 1080, 59.94, 105),
        mode(1920, 1080, 60, 106), mode(1280, 720, 60, 107) };
}

// The value stays set for the tests that run later, so a test whose result depends on it sets it
// first.
void setAvoid25And30(bool avoid) { SettingsComponent::Get().setValue("video", "refreshrate.avoid_25hz_30hz", avoid); }

// The weights of the full HD modes in the last matching, by the rate in each mode's text.
QMap<QString, int> weightsSince(int mark)
{
    // The pattern takes in progressive full HD lines alone: a 720p text has another size, and an
    // interlaced one reads "1080ix". The first group is the rate as printed, the second the
    // weight.
    static const QRegularExpression line(R"( 1920 x 1080 x 32bpp @(\S+)Hz.*has weight\s+(\d+))");
    QMap<QString, int> weights;
    for (const QString& message : MessageRecorder::since(mark)) {
        const QRegularExpressionMatch match = line.match(message);
        // If a rate is logged twice after the mark, the later weight replaces the earlier one.
        if (match.hasMatch())
            weights.insert(match.captured(1), match.captured(2).toInt());
    }
    return weights;
}
}

// One manager serves all the tests, and Qt Test runs the slots in the order they are declared.
// Tests that need modes call useModes() first to replace what the previous test left.
class TestDisplayModel : public QObject {
    Q_OBJECT
    DisplayManagerOSX m_manager;

    // Installs one display with those modes and re-reads it.
    void useModes(const QVector<Mode>& modes, std::optional<int> current)
    {
        // The layer must be installed before initialize(), which reads the displays from it. The
        // tests then address the display by its index 0, not by the 7 given here. An empty current
        // means that no mode is current.
        install({ display(7, Desktop, modes, current) });
        QVERIFY(m_manager.initialize());
    }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        // The settings have to be initialised before setAvoid25And30() writes to them or a match
        // reads them.
        QVERIFY(SettingsComponent::Get().componentInitialize());
    }

    void prettyName_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("depth");
        QTest::addColumn<float>("rate");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<QString>("text");
        QTest::newRow("full HD at 60") << 1920 << 1080 << 32 << 60.0f << false << " 1920 x 1080 x 32bpp @60Hz";
        QTest::newRow("NTSC rate") << 1920 << 1080 << 32 << 59.94f << false << " 1920 x 1080 x 32bpp @59.94Hz";
        QTest::newRow("film rate") << 1920 << 1080 << 32 << 23.976f << false << " 1920 x 1080 x 32bpp @23.976Hz";
        // The seven digits of 119.8801 are cut to six significant ones, 119.880, and the trailing
        // zero is dropped.
        QTest::newRow("six significant digits")
            << 1920 << 1080 << 32 << 119.8801f << false << " 1920 x 1080 x 32bpp @119.88Hz";
        // The "i" takes the place of the space after the height, so the text keeps its length.
        QTest::newRow("interlaced") << 1920 << 1080 << 32 << 50.0f << true << " 1920 x 1080ix 32bpp @50Hz";
        // Width and height are right-aligned in five characters and the depth in three, hence the
        // two spaces before 720 and the one space more before 576.
        QTest::newRow("small 16-bit") << 720 << 576 << 16 << 50.0f << false << "  720 x  576 x 16bpp @50Hz";
        QTest::newRow("unknown depth") << 640 << 480 << 0 << 60.0f << false << "  640 x  480 x  0bpp @60Hz";
        // The padding is a minimum: six digits of width push the text along and are not cut, and a
        // five-digit height leaves no space after the "x".
        QTest::newRow("wider than the column")
            << 123456 << 10000 << 8 << 30.0f << false << "123456 x10000 x  8bpp @30Hz";
    }

    void prettyName()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, depth);
        QFETCH(float, rate);
        QFETCH(bool, interlaced);
        QFETCH(QString, text);
        DMVideoMode mode;
        mode.width = width;
        mode.height = height;
        mode.bitsPerPixel = depth;
        mode.refreshRate = rate;
        mode.interlaced = interlaced;
        QCOMPARE(mode.prettyName(), text);
    }

    void isRateMultipleOf_data()
    {
        QTest::addColumn<float>("refresh");
        QTest::addColumn<float>("multiple");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("result");
        QTest::newRow("same rate") << 23.976f << 23.976f << true << true;
        // Rounded, the rates are 30 and 60, which gives 2 times, and 2 x 29.97 = 59.94.
        QTest::newRow("double, exact") << 29.97f << 59.94f << true << true;
        QTest::newRow("film against NTSC") << 23.976f << 59.94f << true << false;
        // Rounded, 60 / 24 gives 2 whole times, but 2 x 23.976 = 47.952 is far from 59.94 even for
        // the loose comparison.
        QTest::newRow("film against NTSC, loose") << 23.976f << 59.94f << false << false;
        QTest::newRow("24 in 60") << 24.0f << 60.0f << false << false;
        QTest::newRow("25 in 50") << 25.0f << 50.0f << true << true;
        // One time 23.976 misses 24 by 0.024, which the loose comparison accepts and the exact one
        // in the next row refuses.
        QTest::newRow("film near 24, loose") << 23.976f << 24.0f << false << true;
        QTest::newRow("film near 24, exact") << 23.976f << 24.0f << true << false;
        // A rate that rounds to 0 would be a divisor of 0, so the answer has to be false before
        // any division.
        QTest::newRow("rate rounding to 0") << 0.4f << 60.0f << true << false;
        QTest::newRow("half rounds down to even 0") << 0.5f << 60.0f << false << false;
        // 2.5 rounds to 2 (not 3): 5 / 2 = 2 times, 2 x 2.5 = 5.
        QTest::newRow("half rounds to even 2") << 2.5f << 5.0f << true << true;
        // 4.5 rounds to 4 (not 5): 9 / 4 = 2 times, 2 x 4.5 = 9.
        QTest::newRow("half rounds to even 4") << 4.5f << 9.0f << true << true;
        // Both round to 1 and the gap is just 0.3, yet the answer is false because the multiple
        // itself is below 1.
        QTest::newRow("multiple below 1") << 0.6f << 0.9f << false << false;
        // 24 / 60 gives 0 whole times, which does not count as a multiple.
        QTest::newRow("multiple smaller than the rate") << 60.0f << 24.0f << false << false;
        // 49 / 24 gives 2 times, and 2 x 24 = 48 misses 49 by exactly 1, which is already too
        // much.
        QTest::newRow("tolerance is strict") << 24.0f << 49.0f << false << false;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 60.0f << false << false;
        QTest::newRow("infinite multiple") << 24.0f << std::numeric_limits<float>::infinity() << false << false;
        // The rate equals its multiple but is far too large for an int, so even this exact pair is
        // refused.
        QTest::newRow("huge rate") << 3e38f << 3e38f << true << false;
    }

    void isRateMultipleOf()
    {
        QFETCH(float, refresh);
        QFETCH(float, multiple);
        QFETCH(bool, exact);
        QFETCH(bool, result);
        QCOMPARE(DisplayManager::isRateMultipleOf(refresh, multiple, exact), result);
    }

    // Before anything sets it, 25 and 30 Hz modes are left out.
    void avoidanceIsTheDefault()
    {
        // This must stay ahead of the tests that call setAvoid25And30(), or it would no longer see
        // the default.
        useModes(fixtureModes(), 106);
        const int mark = MessageRecorder::mark();
        DMMatchMediaInfo info { 29.97f, false };
        QCOMPARE(m_manager.findBestMatch(0, info), 5);
        // The two skipped modes are 25 and 29.97 Hz, which leaves 59.94 Hz, id 5, as the exact
        // double.
        QCOMPARE(linesWith(mark, "skipping rate").size(), 2);
    }

    void findBestMatch_data()
    {
        QTest::addColumn<float>("fps");
        QTest::addColumn<bool>("avoid");
        QTest::addColumn<int>("best");
        QTest::addColumn<QVariantMap>("weights");
        // In these rows an equal rate weighs 1360, an exact double 1110 and a near rate 1085. The
        // current mode gets 5 more: 60 Hz reaches 1365 for 60 fps, and 1115 as the double of 30
        // fps.
        QTest::newRow("23.976 fps") << 23.976f << true << 0
                                    << QVariantMap { { "23.976", 1360 }, { "24", 1085 }, { "60", 1015 } };
        QTest::newRow("24 fps") << 24.0f << true << 1 << QVariantMap { { "24", 1360 }, { "23.976", 1085 } };
        QTest::newRow("29.97 fps, 25 and 30 allowed") << 29.97f << false << 3 << QVariantMap { { "29.97", 1360 } };
        // With 29.97 Hz skipped, its exact double at 1110 beats 60 Hz, which reaches 1040 even
        // though it is current.
        QTest::newRow("29.97 fps, 25 and 30 avoided")
            << 29.97f << true << 5 << QVariantMap { { "59.94", 1110 }, { "60", 1040 } };
        QTest::newRow("25 fps, avoided") << 25.0f << true << 4 << QVariantMap { { "50", 1110 } };
        QTest::newRow("30 fps, avoided") << 30.0f << true << 6 << QVariantMap { { "60", 1115 } };
        QTest::newRow("25 fps, allowed") << 25.0f << false << 2 << QVariantMap { { "25", 1360 }, { "50", 1110 } };
        QTest::newRow("60 fps") << 60.0f << true << 6 << QVariantMap { { "60", 1365 }, { "59.94", 1085 } };
    }

    void findBestMatch()
    {
        QFETCH(float, fps);
        QFETCH(bool, avoid);
        QFETCH(int, best);
        QFETCH(QVariantMap, weights);
        setAvoid25And30(avoid);
        useModes(fixtureModes(), 106);

        // The mark is taken after useModes(), so messages from reading the displays are not
        // counted as part of the match.
        const int mark = MessageRecorder::mark();
        DMMatchMediaInfo info { fps, false };
        QCOMPARE(m_manager.findBestMatch(0, info), best);
        const QMap<QString, int> found = weightsSince(mark);
        // Just the rates listed in the row are compared. A rate that was skipped or never weighed
        // reads as 0 and fails.
        for (auto it = weights.constBegin(); it != weights.constEnd(); ++it)
            QCOMPARE(found.value(it.key()), it.value().toInt());
        // The 720p mode is weighed but lacks the size of the current mode.
        QVERIFY(linesWith(mark, "1280 x  720").first().contains("has weight"));
        // The match must be announced once, and the mode named in the log must be the one whose id
        // was returned.
        QCOMPARE(linesWith(mark, "found a suitable mode : ").size(), 1);
        QVERIFY(
            linesWith(mark, "found a suitable mode : ").first().contains(m_manager.videoMode(0, best)->prettyName()));
    }

    void interlaceIsWeighed()
    {
        setAvoid25And30(true);
        // The first two modes differ in the interlaced flag and their number, so the flag alone
        // can decide between them. The 60 Hz mode is current, which keeps the bonus for the
        // current mode away from both.
        useModes({ mode(1920, 1080, 50, 1, DisplayServices::Encoding32Bit, DisplayServices::InterlacedFlag),
                     mode(1920, 1080, 50, 2), mode(1920, 1080, 60, 3) },
            3);
        DMMatchMediaInfo progressive { 50.0f, false };
        QCOMPARE(m_manager.findBestMatch(0, progressive), 1);
        DMMatchMediaInfo interlaced { 50.0f, true };
        QCOMPARE(m_manager.findBestMatch(0, interlaced), 0);
    }

    void ties_data()
    {
        QTest::addColumn<QVector<Mode>>("modes");
        QTest::addColumn<int>("current");
        QTest::addColumn<float>("fps");
        QTest::addColumn<int>("best");
        // The ids count from 0, so the two 24 Hz modes are ids 1 and 2, and the lower one is
        // expected.
        QTest::newRow("equal modes: the lowest id") << QVector<Mode> { mode(1920, 1080, 60, 1), mode(1920, 1080, 24, 2),
            mode(1920, 1080, 24, 3) } << 1 << 24.0f << 1;
        // Number 2 is id 1. Its bonus as the current mode outweighs the rule that the lowest id
        // wins.
        QTest::newRow("the current mode wins its tie")
            << QVector<Mode> { mode(1920, 1080, 60, 1), mode(1920, 1080, 60, 2) } << 2 << 60.0f << 1;
        // The 25 Hz mode is skipped because ties() turns the avoidance on, and the 24 Hz mode has
        // the wrong size, so nothing is left to choose.
        QTest::newRow("nothing above 1000")
            << QVector<Mode> { mode(1920, 1080, 25, 1), mode(1280, 720, 24, 2) } << 1 << 24.0f << -1;
        // The 24 Hz mode fits the film rate but not the 32-bit depth of the current mode, so the
        // match stays on id 0.
        QTest::newRow("other depths never win")
            << QVector<Mode> { mode(1920, 1080, 60, 1), mode(1920, 1080, 24, 2, DisplayServices::Encoding16Bit) } << 1
            << 24.0f << 0;
        // Neither encoding gives a known depth, so the two count as equal and the 24 Hz mode can
        // win.
        QTest::newRow("unknown depths match each other")
            << QVector<Mode> { mode(1920, 1080, 60, 1, "RGB"), mode(1920, 1080, 24, 2, "YUV") } << 1 << 24.0f << 1;
    }

    void ties()
    {
        QFETCH(QVector<Mode>, modes);
        QFETCH(int, current);
        QFETCH(float, fps);
        QFETCH(int, best);
        setAvoid25And30(true);
        useModes(modes, current);
        const int mark = MessageRecorder::mark();
        DMMatchMediaInfo info { fps, false };
        QCOMPARE(m_manager.findBestMatch(0, info), best);
        // The failure message has to appear once when the result is -1 and not at all otherwise.
        QCOMPARE(linesWith(mark, "found no suitable videomode").size(), best < 0 ? 1 : 0);
    }

    void noCurrentModeNoMatch()
    {
        useModes(fixtureModes(), std::nullopt);
        const int mark = MessageRecorder::mark();
        DMMatchMediaInfo info { 24.0f, false };
        QCOMPARE(m_manager.findBestMatch(0, info), -1);
        // Without a current mode there is no size or depth to compare with, so the match ends
        // before it logs anything about weighing.
        QVERIFY(linesWith(mark, "RefreshMatch").isEmpty());
        QCOMPARE(m_manager.findBestMatch(5, info), -1);
        QCOMPARE(m_manager.findBestMatch(-1, info), -1);
    }

    void validity()
    {
        useModes(fixtureModes(), 106);
        QVERIFY(m_manager.isValidDisplay(0));
        QVERIFY(!m_manager.isValidDisplay(1));
        QVERIFY(!m_manager.isValidDisplay(-1));
        QVERIFY(m_manager.isValidDisplayMode(0, 0));
        // The fixture has eight modes, so 7 is the last valid id and 8 the first one past the end.
        QVERIFY(m_manager.isValidDisplayMode(0, 7));
        QVERIFY(!m_manager.isValidDisplayMode(0, 8));
        QVERIFY(!m_manager.isValidDisplayMode(0, -1));
        QVERIFY(!m_manager.isValidDisplayMode(1, 0));
        // The current mode was given as number 106 and comes back as id 6, its place in the list.
        QCOMPARE(m_manager.getCurrentVideoMode(0)->id, 6);
        QVERIFY(!m_manager.getCurrentVideoMode(1));
        // The last pixel of a 1920 x 1080 display is (1919, 1079). A point at x = 1920 is already
        // outside, and -1 stands for no display.
        QCOMPARE(m_manager.getDisplayFromPoint(QPoint(1919, 1079)), 0);
        QCOMPARE(m_manager.getDisplayFromPoint(QPoint(1920, 0)), -1);
    }
};

// These tests open no window, so a QCoreApplication is enough and no GUI platform is needed.
QTEST_GUILESS_MAIN(TestDisplayModel)
#include "tst_displaymodel.moc"
