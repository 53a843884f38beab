/*
 * Checks start-up at two levels. The first cases call the Startup helpers inside this process and
 * read their effect from return values, an application attribute and environment variables. The
 * later ones run the real program through ProgramRunner and judge its exit code, its output and
 * its log. Environment and attributes belong to the whole process, so the helper cases clear them
 * before a call and clear or restore the variables afterwards. The program cases that look at
 * files or at the log first reset the test's home directory.
 */
#include "core/startup.h"
#include "programrunner.h"
#include "testenvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {
// Gives an empty array when the resource cannot be opened; the caller has to check for that before
// comparing.
QByteArray resourceText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return file.readAll();
}
}

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void secondArgumentVector()
    {
        char a0[] = "prog", a1[] = "--tv";
        char* argv[] = { a0, a1, nullptr };
        // Two arguments and two flags fill indexes 0 to 3, and index 4 must hold the null pointer
        // that ends an argument vector. The flags come after the user's arguments, in the order of
        // g_qtFlags.
        char** vector = Startup::appendCommandLineArguments(2, argv, g_qtFlags);
        QCOMPARE(g_qtFlags, QStringList({ "--disable-web-security", "--enable-gpu-rasterization" }));
        QCOMPARE(vector[0], a0);
        QCOMPARE(vector[1], a1);
        QCOMPARE(QByteArray(vector[2]), QByteArray("--disable-web-security"));
        QCOMPARE(QByteArray(vector[3]), QByteArray("--enable-gpu-rasterization"));
        QCOMPARE(vector[4], nullptr);
    }

    void optionTable()
    {
        const QList<QCommandLineOption> options = Startup::commandLineOptions();
        QStringList names;
        for (const QCommandLineOption& option : options)
            names << option.names().join(',');
        // Compared first because the checks below use fixed positions: 8 is scale-factor, 9 the
        // debugging port and 10 the platform. An option inserted in the middle of the table moves
        // them.
        QCOMPARE(names,
            QStringList({ "l,licenses", "desktop", "tv", "windowed", "fullscreen", "terminal", "disable-gpu",
                "force-external-webclient", "scale-factor", "remote-debugging-port", "platform" }));
        QCOMPARE(options.at(8).valueName(), QString("scale"));
        QCOMPARE(options.at(8).defaultValues(), QStringList { "auto" });
        QCOMPARE(options.at(9).valueName(), QString("port"));
        // Without a default an absent option gives an empty value, unlike the scale and platform
        // options, which fall back to a word.
        QVERIFY(options.at(9).defaultValues().isEmpty());
        QCOMPARE(options.at(10).valueName(), QString("platform"));
        QCOMPARE(options.at(10).defaultValues(), QStringList { "default" });
        // Descriptions are compared letter for letter, so any rewording in the option table has to
        // be repeated here.
        QCOMPARE(options.at(0).description(), QString("Show license information"));
        QCOMPARE(options.at(8).description(),
            QString("Set to a integer or default auto which controlsthe scale (DPI) of the desktop interface."));
        QCOMPARE(options.at(10).description(), QString("Equivalant to QT_QPA_PLATFORM."));
    }

    void scaleFactor_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("highDpi");
        QTest::addColumn<QByteArray>("environment");
        // A null array in the last column means that the variable must stay unset. "auto" and the
        // empty text switch the attribute on, "none" does neither, and any other text goes into
        // the variable as it is, without a check that it is a number.
        QTest::newRow("auto") << "auto" << true << QByteArray();
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("none") << "none" << false << QByteArray();
        QTest::newRow("number") << "1.5" << false << QByteArray("1.5");
        QTest::newRow("Auto is other text") << "Auto" << false << QByteArray("Auto");
    }
    void scaleFactor()
    {
        QFETCH(QString, value);
        QFETCH(bool, highDpi);
        QFETCH(QByteArray, environment);
        // Both outputs start from a known state; otherwise a row could pass on what the row before
        // it, or the caller's environment, had set.
        qunsetenv("QT_SCALE_FACTOR");
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
        Startup::applyScaleFactor(value);
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling), highDpi);
        // Asked separately because an unset variable and an empty one both compare equal to an
        // empty array in the next check.
        QCOMPARE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"), !environment.isNull());
        QCOMPARE(qgetenv("QT_SCALE_FACTOR"), environment);
        qunsetenv("QT_SCALE_FACTOR");
    }

    void platform_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("environment");
        QTest::newRow("default") << "default" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("offscreen") << "offscreen" << QByteArray("offscreen");
        QTest::newRow("Default is other text") << "Default" << QByteArray("Default");
    }
    void platform()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, environment);
        // The test process may itself depend on this variable, so its value is kept and put back
        // after the checks.
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        qunsetenv("QT_QPA_PLATFORM");
        Startup::applyPlatform(value);
        QCOMPARE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), !environment.isNull());
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), environment);
        qputenv("QT_QPA_PLATFORM", saved);
    }

    void licenses_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("long") << "--licenses";
        QTest::newRow("short") << "-l";
    }
    void licenses()
    {
        QFETCH(QString, option);
        // A reset home makes the directory listing at the end show what this run left behind and
        // not the files of an earlier case.
        TestEnvironment::resetHome();
        ProgramRunner program;
        program.start({ option });
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray text = resourceText(":/misc/licenses.txt");
        // With an empty text the comparison below would accept a program that prints a mere
        // newline.
        QVERIFY(!text.isEmpty());
        QCOMPARE(program.standardOutput(), text + "\n");
        // Nothing of the user's is touched: no log, no data directory, no settings.
        QCOMPARE(QDir(TestEnvironment::home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { ".runtime" });
    }

    void helpAndVersion()
    {
        ProgramRunner help;
        help.start({ "--help" });
        QVERIFY(help.waitForExit());
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.standardOutput());
        QVERIFY(text.contains("Orvelle Media Player"));
        // Starts at -1 so that a match at position 0 would count. An option that is missing gives
        // -1, which is not above last either, so one comparison checks both presence and order.
        int last = -1;
        for (const char* option : { "--licenses", "--desktop", "--tv", "--windowed", "--fullscreen", "--terminal",
                 "--disable-gpu", "--force-external-webclient", "--scale-factor <scale>",
                 "--remote-debugging-port <port>", "--platform <platform>" }) {
            const int at = text.indexOf(option);
            QVERIFY2(at > last, option);
            last = at;
        }

        ProgramRunner version;
        version.start({ "--version" });
        QVERIFY(version.waitForExit());
        QCOMPARE(version.exitCode(), 0);
        // Holds the major version at 1; raising it means changing this text.
        QVERIFY(QString::fromUtf8(version.standardOutput()).startsWith("Orvelle Media Player 1."));

        ProgramRunner unknown;
        unknown.start({ "--no-such-option" });
        QVERIFY(unknown.waitForExit());
        // An unknown option is refused with status 1 and named on the error output, not ignored.
        QCOMPARE(unknown.exitCode(), 1);
        QVERIFY(QString::fromUtf8(unknown.standardError()).contains("no-such-option"));
    }

    // The real program on the test's display: logs its start, initialises every component, shows its
    // window, and ends with status 0 when the window is closed. A second run starts a fresh log.
    void startsAndClosesCleanly()
    {
        // Outside the loop on purpose: the second run must find the log and settings that the
        // first one left.
        TestEnvironment::resetHome();
        for (int run = 0; run < 2; ++run) {
            ProgramRunner program;
            program.start({ "--terminal" });
            // The taskbar is the last component in the order checked below, so its line means that
            // the others have had their turn. On failure the program's error output is shown.
            QVERIFY2(program.waitForLog("Component: taskbar inited"), program.standardError().constData());
            QVERIFY(program.closeMainWindow());
            QVERIFY(program.waitForExit());
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);

            const QStringList lines = program.log().split('\n', Qt::SkipEmptyParts);
            // Guards the fixed indexes that follow.
            QVERIFY(lines.size() >= 10);
            QVERIFY(lines[0].contains("Starting Orvelle Media Player version: "));
            QVERIFY(lines[1].contains("  Running on: "));
            QVERIFY(lines[2].contains("  Qt Version: "));
            // In the second run a log that had been appended to would count 2 here.
            QCOMPARE(program.log().count("Starting Orvelle Media Player version: "), 1);
            int last = 0;
            for (const char* name : { "settings", "input", "system", "display", "player", "power", "taskbar" }) {
                // Components must come up in exactly this order. A name that is missing gives -1
                // and fails the same comparison as one that is too early.
                const int at = program.log().indexOf(QString("Component: %1 inited").arg(name));
                QVERIFY2(at > last, name);
                last = at;
            }
            QVERIFY(program.log().contains("Adding component: settings to webchannel"));
            // The path line goes to Qt's default output only; the terminal copy starts after the start lines.
            const QString terminal = QString::fromLocal8Bit(program.standardError());
            // The error output carries the path line and the later component lines but not the
            // start line, so --terminal must take effect after the start lines are written.
            QVERIFY(terminal.contains("Logging to  "));
            QVERIFY(!terminal.contains("Starting Orvelle Media Player"));
            QVERIFY(terminal.contains("Component: taskbar inited"));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
