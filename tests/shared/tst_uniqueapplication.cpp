#include "core/fatalexception.h"
#include "shared/localjsonclient.h"
#include "shared/paths.h"
#include "shared/uniqueapplication.h"

#include "programrunner.h"
#include "rawsockets.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {
const QString programKey = QStringLiteral("tdxUniqueApplication");
const char* const handedOver = "Another instance was started";
const char* const squatted = "The single-instance socket belongs to another user, running without the guard:";
const uid_t otherUid = 65534;

// What another user can leave at a path in the sticky /tmp, which this user cannot remove. Held
// descriptors (a listening socket and what fills its backlog) are closed by the destructor.
struct Squatter {
    std::vector<int> fds;
    ~Squatter()
    {
        for (int fd : fds)
            ::close(fd);
    }
    bool occupy(const QString& path, const QString& kind)
    {
        if (kind == "file") {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.close();
        } else if (kind == "leftover socket") {
            if (!RawSockets::makeLeftover(path))
                return false;
        } else {
            // A listening socket; "busy" takes no connection within any wait.
            const bool busy = kind == "busy socket";
            fds.push_back(RawSockets::listening(path, busy ? 0 : 5));
            if (fds.back() < 0)
                return false;
            if (busy)
                fds.push_back(RawSockets::connectTo(path));
        }
        return ::lchown(QFile::encodeName(path).constData(), otherUid, otherUid) == 0;
    }
};
}

class TestUniqueApplication : public QObject {
    Q_OBJECT

    QString m_key;
    int m_counter = 0;

    QString path() const { return Paths::socketName(m_key); }

private slots:
    void init()
    {
        m_key = QStringLiteral("tstUnique%1").arg(++m_counter);
        QFile::remove(Paths::socketName(programKey));
    }
    void cleanup()
    {
        QDir().rmdir(path());
        QFile::remove(path());
        // A program that a failed test had to kill leaves its socket behind; the name is this test's alone.
        QFile::remove(Paths::socketName(programKey));
    }

    void secondInstanceHandsOver()
    {
        UniqueApplication first(nullptr, m_key);
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Listening to socket: \"%1\"").arg(path())));
        QVERIFY(first.ensureUnique());
        QSignalSpy started(&first, &UniqueApplication::otherApplicationStarted);

        UniqueApplication second(nullptr, m_key);
        QVERIFY(!second.ensureUnique());
        QTest::ignoreMessage(QtDebugMsg, handedOver);
        QVERIFY(started.wait(5000));
        QCOMPARE(started.count(), 1);
    }

    // Each row's line goes first, "appStart" after it on the same connection: once the second has
    // arrived, the first has been handled.
    void otherMessagesDoNothing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("other letter case") << QByteArray("{\"command\":\"AppStart\"}\r\n");
        QTest::newRow("all lower case") << QByteArray("{\"command\":\"appstart\"}\r\n");
        QTest::newRow("trailing blank") << QByteArray("{\"command\":\"appStart \"}\r\n");
        QTest::newRow("key in other case") << QByteArray("{\"Command\":\"appStart\"}\r\n");
        QTest::newRow("other key") << QByteArray("{\"cmd\":\"appStart\"}\r\n");
        QTest::newRow("value in a list") << QByteArray("{\"command\":[\"appStart\"]}\r\n");
        QTest::newRow("array line") << QByteArray("[\"appStart\"]\r\n");
    }

    void otherMessagesDoNothing()
    {
        QFETCH(QByteArray, line);
        UniqueApplication running(nullptr, m_key);
        QVERIFY(running.ensureUnique());
        QSignalSpy started(&running, &UniqueApplication::otherApplicationStarted);

        QLocalSocket raw;
        raw.connectToServer(path());
        QVERIFY(raw.waitForConnected(5000));
        raw.write(line + "{\"command\":\"appStart\"}\r\n");
        QVERIFY(raw.waitForBytesWritten(5000));
        QVERIFY(started.wait(5000));
        QCOMPARE(started.count(), 1);
    }

    void leftoverFileDoesNotBlock()
    {
        QVERIFY(RawSockets::makeLeftover(path()));
        const ino_t leftover = RawSockets::inode(path());

        UniqueApplication running(nullptr, m_key);
        QVERIFY(running.ensureUnique());
        QVERIFY(RawSockets::inode(path()) != leftover);

        QSignalSpy started(&running, &UniqueApplication::otherApplicationStarted);
        UniqueApplication later(nullptr, m_key);
        QVERIFY(!later.ensureUnique());
        QVERIFY(started.wait(5000));
    }

    // A server that takes no connection within the wait is still taken for the running instance.
    void busyInstanceStillHandsOver()
    {
        const int busy = RawSockets::listening(path(), 0);
        QVERIFY(busy >= 0);
        const int filler = RawSockets::connectTo(path());
        auto closeRaw = qScopeGuard([&] {
            ::close(filler);
            ::close(busy);
        });
        QVERIFY(filler >= 0);
        const ino_t before = RawSockets::inode(path());

        UniqueApplication later(nullptr, m_key);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!later.ensureUnique());
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(RawSockets::inode(path()), before);
    }

    void listenFailureIsFatal()
    {
        // A directory at the path: nobody answers on it, and it cannot be removed as a leftover.
        QVERIFY(QDir().mkdir(path()));
        UniqueApplication guard(nullptr, m_key);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to listen to local socket: "));
        QString message;
        try {
            guard.ensureUnique();
        } catch (const FatalException& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith("Failed to listen to uniqueApp socket: Address in use"), qPrintable(message));
        QVERIFY(QFileInfo(path()).isDir());
    }

    void squattedPathRunsWithoutTheGuard_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain file") << "file";
        QTest::newRow("leftover socket") << "leftover socket";
        QTest::newRow("socket that answers") << "socket";
        // Waiting for it would look like a running instance that is slow to answer.
        QTest::newRow("socket with a full backlog") << "busy socket";
    }

    void squattedPathRunsWithoutTheGuard()
    {
        QFETCH(QString, kind);
        if (geteuid() != 0)
            QSKIP("Needs root to give a file to another user");
        Squatter squatter;
        QVERIFY(squatter.occupy(path(), kind));
        const ino_t before = RawSockets::inode(path());

        {
            UniqueApplication guard(nullptr, m_key);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to listen to local socket: "));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("^") + QRegularExpression::escape(squatted)));
            QVERIFY(guard.ensureUnique());
        }
        QCOMPARE(RawSockets::inode(path()), before);
    }

    // The real program, under the test's display and home.
    void programSecondStartHandsOver()
    {
        TestEnvironment::resetHome();
        ProgramRunner first;
        first.start();
        QVERIFY(first.waitForLog("Starting Orvelle Media Player version:"));

        // Messages that are not "appStart" do nothing; the one after them is handled.
        LocalJsonClient client(programKey);
        client.connectToServer();
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(client.sendMessage({ { "command", "AppStart" } }));
        QVERIFY(client.sendMessage({ { "command", "appstart" } }));
        QVERIFY(client.sendMessage({ { "command", "appStart" } }));
        QVERIFY(client.waitForBytesWritten(10000));
        QVERIFY2(first.waitForLog(handedOver), first.standardError().constData());
        QCOMPARE(first.log().count(handedOver), 1);

        ProgramRunner second;
        QElapsedTimer timer;
        timer.start();
        second.start();
        QVERIFY(second.waitForExit(30000));
        // Connect (1 s) and write (2 s) are the only waits of a hand-over; the rest is the start.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.standardError().contains("Listening to socket:"));

        QTRY_COMPARE_WITH_TIMEOUT(first.log().count(handedOver), 2, 30000);
        // The second start ended before logging began, so the running instance's log is whole.
        QCOMPARE(first.log().count("Starting Orvelle Media Player version:"), 1);

        QVERIFY(first.closeMainWindow());
        QVERIFY(first.waitForExit());
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!QFile::exists(Paths::socketName(programKey)));
    }

    void programStartsBesideASquattedPath()
    {
        if (geteuid() != 0)
            QSKIP("Needs root to give a file to another user");
        TestEnvironment::resetHome();
        Squatter squatter;
        QVERIFY(squatter.occupy(Paths::socketName(programKey), "file"));
        auto removeFile = qScopeGuard([] { QFile::remove(Paths::socketName(programKey)); });

        ProgramRunner program;
        program.start();
        QVERIFY2(program.waitForLog("Starting Orvelle Media Player version:"), program.standardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(program.standardError().contains(squatted), 30000);
        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFileInfo(Paths::socketName(programKey)).isFile());
    }

    // A local client that holds more connections than the process has descriptors does not make
    // the running instance look dead: a later start still hands over, and its message arrives once
    // the connections are gone.
    void programWithHeldConnections()
    {
        TestEnvironment::resetHome();
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
        rlimit raised = saved;
        raised.rlim_cur = qMin<rlim_t>(saved.rlim_max, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &raised), 0);
        if (raised.rlim_cur < 1200)
            QSKIP("Needs more than 1200 descriptors");

        ProgramRunner first;
        first.start();
        QVERIFY(first.waitForLog("Starting Orvelle Media Player version:"));
        std::vector<int> held;
        auto closeHeld = qScopeGuard([&] {
            for (int fd : held)
                ::close(fd);
        });
        for (int i = 0; i < 1100; ++i) {
            const int fd = RawSockets::connectTo(Paths::socketName(programKey));
            if (fd < 0)
                break;
            held.push_back(fd);
        }
        QVERIFY(held.size() > 1024);

        ProgramRunner second;
        second.start();
        QVERIFY(second.waitForExit(60000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.standardError().contains("Listening to socket:"));

        closeHeld.dismiss();
        for (int fd : held)
            ::close(fd);
        QVERIFY(first.waitForLog(handedOver));
        QVERIFY(first.closeMainWindow());
        QVERIFY(first.waitForExit());
        QCOMPARE(first.exitCode(), 0);
    }

    void programAfterKilledInstance()
    {
        TestEnvironment::resetHome();
        ProgramRunner killed;
        killed.start();
        QVERIFY(killed.waitForLog("Starting Orvelle Media Player version:"));
        killed.process().kill();
        QVERIFY(killed.waitForExit());
        QVERIFY(QFile::exists(Paths::socketName(programKey)));
        QFile::remove(TestEnvironment::logFile());

        ProgramRunner next;
        next.start();
        QVERIFY(next.waitForLog("Starting Orvelle Media Player version:"));
        QTRY_VERIFY_WITH_TIMEOUT(next.standardError().contains("Listening to socket:"), 30000);

        // It is the running instance now: a later start hands over to it.
        ProgramRunner later;
        later.start();
        QVERIFY(later.waitForExit(30000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(next.waitForLog(handedOver));

        QVERIFY(next.closeMainWindow());
        QVERIFY(next.waitForExit());
        QCOMPARE(next.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUniqueApplication)
#include "tst_uniqueapplication.moc"
