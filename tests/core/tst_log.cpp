/*
 * Tests the log's level names, its masking of credentials, and what reaches the log file. Cases
 * that survive run in the test process; those that end in an abort run in a child, which is this
 * same executable started with a mode in its environment. The parent waits for the child, then
 * judges it by its exit status and by the file it left. Parent and children write to one log file,
 * so a case must read its lines before the next one runs.
 */
#include "core/application.h"
#include "core/fatalexception.h"
#include "core/log.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>

namespace {
// Modes in which this test runs itself as a child, for the paths that end the process.
const char* const childModeVariable = "ORVELLE_LOG_TEST_CHILD";

// Throws while Qt is delivering an event, so the exception starts below the event loop and not in
// code the test could wrap itself.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw FatalException("thrown from an event handler");
        return QObject::event(event);
    }
};

// Runs in the child only. Each known mode is meant to end in an abort; any return becomes a normal
// exit code, which the parent's check for CrashExit turns into a failure.
int runChild(const QByteArray& mode, int argc, char** argv)
{
    if (mode == "fatal-at-fatal-level") {
        QCoreApplication app(argc, argv);
        Log::Init();
        Log::ApplyLogLevel("fatal");
        // Must be dropped at this level, while the fatal message that follows must still be
        // written.
        qWarning("dropped warning");
        qFatal("the end");
    }
    if (mode == "fatal-exception-in-event-loop") {
        Application app(argc, argv);
        Log::Init();
        ThrowingObject object;
        // The event is on the heap because the queue takes ownership of it. It is delivered only
        // once exec() runs, so the throw comes from inside the loop.
        QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
        return app.exec();
    }
    if (mode == "beyond-the-limit") {
        QCoreApplication app(argc, argv);
        Log::Init();
        // Messages of 1 MiB, well past the limit.
        const QString block(1024 * 1024, QLatin1Char('y'));
        // Counts message text only, one byte per 'y'. With the 128 MiB limit this writes 160
        // messages, so the limit is passed long before the loop ends.
        for (qint64 written = 0; written < Log::MaxFileBytes + 32 * 1024 * 1024; written += block.size())
            qWarning().noquote() << block;
        qWarning("after the limit");
        qFatal("the end after the limit");
    }
    // An unknown mode ends normally with a code of its own instead of passing for an expected
    // crash.
    return 3;
}

// Skipping empty parts drops the piece after the final newline, so the size is the number of
// lines. A file that cannot be opened gives an empty list; check the size before indexing.
QStringList logLines()
{
    QFile file(TestEnvironment::logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The result of the wait is not returned: callers compare the status with CrashExit first, and
// only then does the log text mean anything.
QString runChildAndReadLog(const char* mode, QProcess::ExitStatus* status)
{
    QProcess child;
    QProcessEnvironment env = TestEnvironment::processEnvironment();
    env.insert(childModeVariable, mode);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    child.waitForFinished(60000);
    *status = child.exitStatus();
    return logLines().join('\n');
}
}

class TestLog : public QObject {
    Q_OBJECT
public:
    // QtTest calls this before it creates its own application object, which leaves the child free
    // to create the one its mode needs. Exiting here also keeps the child from running the test
    // cases and starting children in turn.
    static void initMain()
    {
        const QByteArray mode = qgetenv(childModeVariable);
        if (!mode.isEmpty()) {
            // Static, because the application object keeps referring to argv for as long as it
            // lives.
            static char name[] = "tst_log";
            static char* argv[] = { name, nullptr };
            std::exit(runChild(mode, 1, argv));
        }
    }

private slots:
    void levelFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::newRow("trace") << "trace" << 0;
        QTest::newRow("debug") << "debug" << 1;
        QTest::newRow("info") << "info" << 2;
        QTest::newRow("warn") << "warn" << 3;
        QTest::newRow("error") << "error" << 4;
        QTest::newRow("fatal") << "fatal" << 5;
        // Names match exactly: other text, even a known name in capitals, gives 1, the same as
        // "debug".
        QTest::newRow("upper case is other text") << "WARN" << 1;
        QTest::newRow("disable is other text") << "disable" << 1;
        // -1 is no level but the sign to keep the current one; handlerWritesFilteredMaskedLines
        // shows the effect.
        QTest::newRow("empty leaves the level") << "" << -1;
    }
    void levelFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QCOMPARE(Log::LevelFromText(text), level);
    }

    void censor_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("masked");
        // Masking keeps the length, one 'x' per character: this token becomes 32 of them, and with
        // eight more characters behind it, 40.
        const QString t32 = "0123456789abcdef0123456789abcdef";
        QTest::newRow("exact 32") << "GET /x?api_key=" + t32 << "GET /x?api_key=" + QString(32, 'x');
        QTest::newRow("short at the end") << "api_key=abc"
                                          << "api_key=xxx";
        QTest::newRow("long keeps no tail") << "api_key=" + t32 + "12345678"
                                            << "api_key=" + QString(40, 'x');
        QTest::newRow("ends at ampersand") << "a?api_key=secret&b=1"
                                           << "a?api_key=xxxxxx&b=1";
        QTest::newRow("ends at blank") << "api_key=secret rest"
                                       << "api_key=xxxxxx rest";
        QTest::newRow("two after one marker") << "ApiKey=one&x=1&ApiKey=twotwo"
                                              << "ApiKey=xxx&x=1&ApiKey=xxxxxx";
        // The encoded equals sign belongs to the marker and stays readable; masking starts after
        // it.
        QTest::newRow("url-encoded token") << "X-Fennimark-Token%3D" + t32 << "X-Fennimark-Token%3D" + QString(32, 'x');
        QTest::newRow("plain token") << "?X-Fennimark-Token=abc;q"
                                     << "?X-Fennimark-Token=xxx;q";
        QTest::newRow("access token in json") << "{\"AccessToken\":\"abcd\",\"User\":\"me\"}"
                                              << "{\"AccessToken\":\"xxxx\",\"User\":\"me\"}";
        QTest::newRow("access token in query") << "AccessToken=abcd'"
                                               << "AccessToken=xxxx'";
        QTest::newRow("marker without credential") << "api_key="
                                                   << "api_key=";
        QTest::newRow("no marker") << "nothing to hide"
                                   << "nothing to hide";
        QTest::newRow("marker is case-sensitive") << "API_KEY=abc"
                                                  << "API_KEY=abc";
    }
    void censor()
    {
        QFETCH(QString, line);
        QFETCH(QString, masked);
        // Works in place, on this row's own copy of the text.
        Log::CensorAuthTokens(line);
        QCOMPARE(line, masked);
    }

    // The handler is installed once for the rest of this process; later cases read the same file.
    void handlerWritesFilteredMaskedLines()
    {
        // Without this, lines of an earlier run could upset the count of three below.
        QFile::remove(TestEnvironment::logFile());
        Log::Init();

        QStringList lines = logLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].contains("[info]  @ 0 - Starting Orvelle Media Player version: ")
                || lines[0].contains("[info] unknown @ 0 - Starting Orvelle Media Player version: "),
            qPrintable(lines[0]));
        QVERIFY(lines[0].contains(" build date: "));
        QVERIFY(lines[1].contains("-   Running on: "));
        QVERIFY(lines[2].contains("-   Qt Version: " QT_VERSION_STR " ["));
        const QRegularExpression pattern("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                         "\\[(debug|info|warning|critical|fatal)\\] .* @ -?\\d+ - ");
        for (const QString& line : lines)
            QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));

        // The keyword is needed because the function stat hides the type of the same name. The
        // mask 0777 leaves only the permission bits, which must grant access to the owner alone.
        struct stat info;
        QCOMPARE(stat(QFile::encodeName(TestEnvironment::logFile()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);

        qDebug() << "debug passes at level 0";
        Log::ApplyLogLevel("warn");
        qDebug() << "dropped debug";
        qInfo() << "dropped info";
        qWarning() << "kept warning" << QString("quoted");
        qCritical() << "kept critical";
        qWarning() << "token api_key=0123456789";
        // Empty text must neither change the level nor announce a change: the next warning passes
        // and info stays off.
        Log::ApplyLogLevel("");
        qWarning() << "still at warn";
        QVERIFY(!Log::ShouldLogInfo());
        Log::ApplyLogLevel("debug");
        QVERIFY(Log::ShouldLogInfo());

        const QString log = logLines().join('\n');
        QVERIFY(log.contains("debug passes at level 0"));
        // The announcement is itself an info line, yet it must appear although "warn" drops info.
        QVERIFY(log.contains("[info]") && log.contains("Setting log level to: \"warn\""));
        QVERIFY(!log.contains("dropped"));
        QVERIFY(log.contains("[warning]") && log.contains("kept warning \"quoted\""));
        QVERIFY(log.contains("[critical]") && log.contains("kept critical"));
        // Ten digits become ten 'x', so masking applies to messages on their way to the file, not
        // just to direct calls.
        QVERIFY(log.contains("token api_key=xxxxxxxxxx"));
        QVERIFY(!log.contains("0123456789"));
        QVERIFY(!log.contains("Setting log level to: \"\""));
        QVERIFY(log.contains("still at warn"));
        Log::Uninit();
    }

    void fatalPassesEveryLevelAndEndsTheProcess()
    {
        // A line of an earlier run, which the child's first message must empty away.
        QVERIFY(TestFiles::write(TestEnvironment::logFile(), "stale line of an earlier run\n"));
        QProcess::ExitStatus status;
        const QString log = runChildAndReadLog("fatal-at-fatal-level", &status);
        QCOMPARE(status, QProcess::CrashExit);
        QVERIFY(!log.contains("dropped warning"));
        QVERIFY2(log.contains("[fatal]") && log.contains("- the end"), qPrintable(log));

        // The start line opens the file, emptying it; the fatal line is flushed before the abort and
        // is the last one.
        const QStringList lines = logLines();
        QVERIFY(!log.contains("stale line"));
        QVERIFY2(
            !lines.isEmpty() && lines.first().contains("Starting Orvelle Media Player version: "), qPrintable(log));
        QVERIFY2(lines.last().contains("[fatal]") && lines.last().endsWith("- the end"), qPrintable(log));
    }

    void fileStaysWithinItsLimit()
    {
        QProcess::ExitStatus status;
        runChildAndReadLog("beyond-the-limit", &status);
        QCOMPARE(status, QProcess::CrashExit);
        const qint64 size = QFileInfo(TestEnvironment::logFile()).size();
        // 128 messages of 1 MiB plus their prefixes exceed the limit, so at most 127 fit and
        // nearly 1 MiB can stay unused. The 2 MiB margin allows for that and still catches a log
        // that stops too early.
        QVERIFY2(
            size <= Log::MaxFileBytes && size > Log::MaxFileBytes - 2 * 1024 * 1024, qPrintable(QString::number(size)));

        const QStringList lines = logLines();
        // The start line, the limit notice and the fatal line; this also guards the index size() -
        // 2 below.
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines.first().contains("Starting Orvelle Media Player version: "));
        // One line says where the log ends; only the fatal message comes after it.
        const QString limit = "The log file has reached its limit of 128 MiB: the rest of this run is not logged";
        QCOMPARE(lines.filter(limit).size(), 1);
        QVERIFY2(lines.at(lines.size() - 2).contains("[warning]") && lines.at(lines.size() - 2).endsWith(limit),
            qPrintable(lines.at(lines.size() - 2).left(200)));
        QVERIFY(lines.last().contains("[fatal]") && lines.last().endsWith("- the end after the limit"));
        // The dropped warning and the fatal message both contain these words, so a count of one
        // proves that the warning was left out.
        QCOMPARE(lines.filter("after the limit").size(), 1);
    }

    // The exception must end as a fatal log line that carries its message, followed by an abort.
    // If the loop swallowed it, the child would not crash and the status check would fail.
    void fatalExceptionFromTheEventLoop()
    {
        QProcess::ExitStatus status;
        const QString log = runChildAndReadLog("fatal-exception-in-event-loop", &status);
        QCOMPARE(status, QProcess::CrashExit);
        QVERIFY2(log.contains("[fatal]") && log.contains("Unhandled FatalException: thrown from an event handler"),
            qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
