/*
 * Checks the arithmetic of RefreshRateRules with plain numbers. A slot ending in _data fills a
 * table first; Qt Test then runs the slot of the same name without the suffix once per row, and
 * that slot fetches its values by column name. A rate of 0.0 is the row for an unknown rate.
 */
#include "player/refreshraterules.h"

#include <QTest>

#include <limits>

class TestRefreshRateRules : public QObject {
    Q_OBJECT
private slots:
    void audioDelayBands_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("setting");

        QTest::newRow("23.976") << 23.976 << "audio_delay.24hz";
        QTest::newRow("24") << 24.0 << "audio_delay.24hz";
        QTest::newRow("24.49") << 24.49 << "audio_delay.24hz";
        // 24.5 is exactly half a hertz from both 24 and 25 and belongs to neither band, while
        // 24.49 and 25.4 are less than half a hertz from theirs.
        QTest::newRow("24.5 between both") << 24.5 << "audio_delay.normal";
        QTest::newRow("25") << 25.0 << "audio_delay.25hz";
        QTest::newRow("25.4") << 25.4 << "audio_delay.25hz";
        QTest::newRow("49.6") << 49.6 << "audio_delay.50hz";
        QTest::newRow("50") << 50.0 << "audio_delay.50hz";
        QTest::newRow("59.94") << 59.94 << "audio_delay.normal";
        QTest::newRow("60") << 60.0 << "audio_delay.normal";
        QTest::newRow("unknown") << 0.0 << "audio_delay.normal";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "audio_delay.normal";
    }

    void audioDelayBands()
    {
        QFETCH(double, rate);
        QFETCH(QString, setting);
        QCOMPARE(RefreshRateRules::audioDelaySetting(rate), setting);
    }

    void audioDelaySeconds()
    {
        // The two arguments are added and divided by 1000: 100 + -50 = 50 gives 0.05, and -300 +
        // -200 = -500 gives -0.5.
        QCOMPARE(RefreshRateRules::audioDelaySeconds(100, -50), 0.05);
        QCOMPARE(RefreshRateRules::audioDelaySeconds(0, 0), 0.0);
        QCOMPARE(RefreshRateRules::audioDelaySeconds(-300, -200), -0.5);
        QCOMPARE(RefreshRateRules::audioDelaySeconds(12.5, 0), 0.0125);
    }

    void displayFpsOverride_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("fps");

        QTest::newRow("23.976") << 23.976 << 23.976;
        QTest::newRow("59.94") << 59.94 << 59.94;
        QTest::newRow("unknown") << 0.0 << 0.0;
        // A rate that is negative, NaN or infinite gives the same 0.0 as an unknown one.
        QTest::newRow("negative") << -1.0 << 0.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.0;
    }

    void displayFpsOverride()
    {
        QFETCH(double, rate);
        QFETCH(double, fps);
        QCOMPARE(RefreshRateRules::displayFpsOverride(rate), fps);
    }
};

QTEST_GUILESS_MAIN(TestRefreshRateRules)
#include "tst_refreshraterules.moc"
