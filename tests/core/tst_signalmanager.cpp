#include "core/signalmanager.h"
#include "app/appstartup.h"
#include "core/utils.h"
#include "settings/settingscomponent.h"
#include "shared/paths.h"

#include "programrunner.h"
#include "settingsfile.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace {
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_messages << message;
    g_previousHandler(type, context, message);
}

// "manager", "default", "ignore" or "other": what a delivery of the signal would do now.
QString dispositionOf(int signal)
{
    struct sigaction action { };
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == &SignalManager::signalHandler)
        return QStringLiteral("manager");
    if (action.sa_handler == SIG_DFL)
        return QStringLiteral("default");
    if (action.sa_handler == SIG_IGN)
        return QStringLiteral("ignore");
    return QStringLiteral("other");
}
}

class TestSignalManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(recordMessage);
        QVERIFY(SettingsComponent::Get().componentInitialize());
    }

    void init() { g_messages.clear(); }
    // A program that a failed test had to kill leaves its socket behind; the name is this test's alone.
    void cleanup() { QFile::remove(Paths::socketName("tdxUniqueApplication")); }

    // Runs first, while no handler is installed. Without the pair a handler would write to
    // descriptor 0 and the notifier read the terminal: so nothing is installed at all.
    void failedPairInstallsNothing()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("The sanitizers' runtime needs descriptors of its own inside the constructor");
#endif
        const QString hup = dispositionOf(SIGHUP), term = dispositionOf(SIGTERM), usr1 = dispositionOf(SIGUSR1);

        // No descriptor left: the lowest free one is the limit.
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowest >= 0);
        ::close(lowest);
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowest);
        QTest::ignoreMessage(QtCriticalMsg, "Couldn't create TERM socketpair");
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        {
            SignalManager manager(nullptr);
            setrlimit(RLIMIT_NOFILE, &saved);
        }

        QVERIFY(hup != "manager" && term != "manager" && usr1 != "manager");
        QCOMPARE(dispositionOf(SIGHUP), hup);
        QCOMPARE(dispositionOf(SIGTERM), term);
        QCOMPARE(dispositionOf(SIGUSR1), usr1);
        QVERIFY(!g_messages.contains("Signal handlers installed successfully."));
    }

    // SIGHUP and SIGTERM are handled once and then have their default action again; SIGUSR1 stays.
    // Every delivery that the GUI thread sees on its own is handled, and only SIGUSR1 asks for a reload.
    void deliveredSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<QString>("handled");
        QTest::newRow("SIGHUP") << int(SIGHUP) << 1 << "Received signal, closing application";
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << "Received signal, closing application";
        QTest::newRow("SIGUSR1 three times") << int(SIGUSR1) << 3 << "Received SIGUSR1, reloading config file";
    }

    void deliveredSignals()
    {
        QFETCH(int, signal);
        QFETCH(int, deliveries);
        QFETCH(QString, handled);

        SignalManager manager(nullptr);
        QSignalSpy reloads(&manager, &SignalManager::reloadRequested);
        QVERIFY(g_messages.contains("Signal handlers installed successfully."));
        QCOMPARE(dispositionOf(signal), QStringLiteral("manager"));

        for (int i = 0; i < deliveries; ++i) {
            QCOMPARE(::raise(signal), 0);
            QTRY_COMPARE_WITH_TIMEOUT(g_messages.count(handled), i + 1, 10000);
        }
        QCOMPARE(reloads.count(), signal == SIGUSR1 ? deliveries : 0);
        QCOMPARE(dispositionOf(signal), QString(signal == SIGUSR1 ? "manager" : "default"));
    }

    // Signals that arrive before the GUI thread wakes: each kind is handled once, in any amount and
    // order. Far more reloads than the pair holds bytes must neither swallow the stop nor cost a
    // reload each.
    void burstsAreHandledOncePerKind_data()
    {
        QTest::addColumn<int>("reloadsBefore");
        QTest::addColumn<int>("reloadsAfter");
        QTest::newRow("2,000 reloads, then the stop") << 2000 << 0;
        QTest::newRow("the stop, then 2,000 reloads") << 0 << 2000;
        QTest::newRow("the stop alone") << 0 << 0;
        QTest::newRow("a few reloads around the stop") << 3 << 3;
    }

    void burstsAreHandledOncePerKind()
    {
        QFETCH(int, reloadsBefore);
        QFETCH(int, reloadsAfter);

        SignalManager manager(nullptr);
        QSignalSpy reloads(&manager, &SignalManager::reloadRequested);
        // The handler runs inside raise(), so the whole burst is in before the event loop runs.
        for (int i = 0; i < reloadsBefore; ++i)
            QCOMPARE(::raise(SIGUSR1), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        for (int i = 0; i < reloadsAfter; ++i)
            QCOMPARE(::raise(SIGUSR1), 0);

        const QString closing = QStringLiteral("Received signal, closing application");
        QTRY_COMPARE_WITH_TIMEOUT(g_messages.count(closing), 1, 10000);
        const int expectedReloads = reloadsBefore + reloadsAfter > 0 ? 1 : 0;
        QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), expectedReloads, 10000);
        // Nothing more is on its way.
        QCOMPARE(::raise(SIGUSR1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reloads.count(), expectedReloads + 1, 10000);
        QCOMPARE(g_messages.count(closing), 1);
        QCOMPARE(g_messages.count("Received SIGUSR1, reloading config file"), expectedReloads + 1);
        QCOMPARE(dispositionOf(SIGTERM), QStringLiteral("default"));
    }

    // As the program wires it: the manager's request reloads the store.
    void usr1ReloadsTheSettings()
    {
        SignalManager manager(nullptr);
        AppStartup::connectSettingsReload(manager);
        const int version = SettingsFile::schemaVersion();
        QVERIFY(version > 0);
        const QVariant before = SettingsComponent::Get().value("cec", "hdmiport");
        QVERIFY(before.isValid());
        QVERIFY(SettingsFile::write(SettingsComponent::configurationFilePath(),
            SettingsFile::object(version, { { "cec", QJsonObject { { "hdmiport", before.toInt() + 3 } } } })));
        QVERIFY(SettingsFile::write(SettingsComponent::storageFilePath(),
            SettingsFile::object(version, { { "ipctest", QJsonObject { { "probe", "one" } } } })));

        QCOMPARE(::raise(SIGUSR1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(SettingsComponent::Get().value("cec", "hdmiport").toInt(), before.toInt() + 3, 10000);
        QCOMPARE(SettingsComponent::Get().value("ipctest", "probe"), QVariant("one"));
    }

    // The real program, under the test's display and home; the signal is sent while it still starts
    // (the byte waits for the event loop) or while it runs.
    void programEndsThroughTeardown_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("running");
        QTest::newRow("SIGTERM during start-up") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP during start-up") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM while running") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP while running") << int(SIGHUP) << true;
    }

    void programEndsThroughTeardown()
    {
        QFETCH(int, signal);
        QFETCH(bool, running);
        TestEnvironment::resetHome();
        ProgramRunner program;
        program.start();
        QVERIFY(program.waitForLog("Starting Orvelle Media Player version:"));
        const QString socket = Paths::socketName("tdxUniqueApplication");
        QVERIFY(QFile::exists(socket));
        QLocalSocket channel;
        if (running) {
            // A line the program cannot parse is answered by a warning from its event loop.
            channel.connectToServer(socket);
            QVERIFY(channel.waitForConnected(30000));
            channel.write("barrier\r\n");
            QVERIFY(channel.waitForBytesWritten(10000));
            QVERIFY(program.waitForLog("Failed to parse message from client:"));
        }

        QCOMPARE(::kill(pid_t(program.pid()), signal), 0);
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.log().contains("Received signal, closing application"));
        // The first step of the teardown closed the single-instance server.
        QVERIFY(!QFile::exists(socket));
    }

    // A burst of reloads far larger than the pair holds, then one stop: the program still ends through
    // its teardown, and the burst costs only a few reloads.
    void programStopsAfterAReloadBurst()
    {
        TestEnvironment::resetHome();
        ProgramRunner program;
        program.start();
        QVERIFY(program.waitForLog("Component: settings inited"));
        const QString socket = Paths::socketName("tdxUniqueApplication");
        QVERIFY(QFile::exists(socket));
        QVERIFY(program.waitForEventLoop());

        for (int i = 0; i < 2000; ++i)
            QCOMPARE(::kill(pid_t(program.pid()), SIGUSR1), 0);
        QCOMPARE(::kill(pid_t(program.pid()), SIGTERM), 0);
        QVERIFY2(program.waitForExit(), qPrintable(program.log().right(2000)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString log = program.log();
        QCOMPARE(log.count("Received signal, closing application"), 1);
        QVERIFY(log.count("Received SIGUSR1, reloading config file") >= 1);
        qInfo() << "reloads for 2,000 SIGUSR1:" << log.count("Received SIGUSR1, reloading config file");
        // The teardown ran: the window saved its geometry after the stop, and the single-instance
        // server took its socket away.
        QVERIFY(log.lastIndexOf("Saving window geometry:") > log.indexOf("Received signal, closing application"));
        QVERIFY(!QFile::exists(socket));
    }

    // Each reload reads both files again: an edited value is taken in, and a file of a wrong version
    // is set aside and written anew from memory.
    void programReloadsOnUsr1()
    {
        TestEnvironment::resetHome();
        const int version = SettingsFile::schemaVersion();
        QVERIFY(version > 1);
        ProgramRunner program;
        program.start();
        QVERIFY(program.waitForLog("Component: settings inited"));

        // The end of a reload, since the signal's byte was read first.
        auto barrier = [&] { return program.waitForEventLoop(); };
        const QString reloading = QStringLiteral("Received SIGUSR1, reloading config file");
        auto reload = [&](int expected) {
            return ::kill(pid_t(program.pid()), SIGUSR1) == 0
                && QTest::qWaitFor([&] { return program.log().count(reloading) == expected; }, 30000) && barrier();
        };
        QVERIFY(barrier());

        const QString conf = TestEnvironment::dataDir() + "/orvellemediaplayer.conf";
        const QString storage = TestEnvironment::dataDir() + "/storage.json";
        QVERIFY(SettingsFile::write(
            conf, SettingsFile::object(version, { { "cec", QJsonObject { { "verbose_logging", true } } } })));
        QVERIFY(SettingsFile::write(storage, SettingsFile::object(1)));
        QVERIFY(reload(1));
        QCOMPARE(program.log().count("storage.json.broken"), 1);
        QCOMPARE(program.log().count("orvellemediaplayer.conf.broken"), 0);

        QVERIFY(SettingsFile::write(
            conf, SettingsFile::object(1, { { "cec", QJsonObject { { "verbose_logging", false } } } })));
        QVERIFY(SettingsFile::write(storage, SettingsFile::object(1)));
        QVERIFY(reload(2));
        QCOMPARE(program.log().count("storage.json.broken"), 2);
        QCOMPARE(program.log().count("orvellemediaplayer.conf.broken"), 1);
        QCOMPARE(program.process().state(), QProcess::Running);
        // The second reload set the edited file aside and wrote memory back: the value the first
        // reload had read.
        QJsonParseError error;
        const QJsonObject written = Utils::OpenJsonDocument(conf, &error).object();
        QCOMPARE(written.value("version").toInt(), version);
        QCOMPARE(
            written.value("sections").toObject().value("cec").toObject().value("verbose_logging"), QJsonValue(true));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSignalManager)
#include "tst_signalmanager.moc"
