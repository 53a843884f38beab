#include "app/appstartup.h"

#include "core/componentmanager.h"
#include "core/fatalexception.h"
#include "core/globals.h"
#include "core/log.h"
#include "settings/settingscomponent.h"

#include "messagerecorder.h"
#include "programrunner.h"
#include "settingsfile.h"
#include "testenvironment.h"

#include <QQmlApplicationEngine>
#include <QTest>
#include <QWebChannel>

#include <csignal>

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        QVERIFY(SettingsComponent::Get().componentInitialize());
    }

    void nullRootObjectIsFatal()
    {
        try {
            AppStartup::handleRootObject(nullptr, nullptr);
            QFAIL("no exception");
        } catch (FatalException& e) {
            QCOMPARE(e.message(), QString("Failed to parse application engine script."));
        }
    }

    // A document whose root is not the main window has no window to publish on: nothing is published.
    void rootOfAnotherType()
    {
        Globals::EngineDestroy();
        QVERIFY(!AppStartup::MainWindow());

        QQmlApplicationEngine* engine = Globals::Engine();
        QObject* created = nullptr;
        connect(
            engine, &QQmlApplicationEngine::objectCreated, engine,
            [&created](QObject* root, const QUrl&) {
                created = root;
                AppStartup::handleRootObject(root, nullptr);
            },
            Qt::DirectConnection);
        engine->loadData("import QtQuick 2.0\nItem {}\n");
        QVERIFY(created);
        QCOMPARE(Globals::RootObject(), created);
        QVERIFY(!AppStartup::MainWindow());
        Globals::EngineDestroy();
        QVERIFY(!Globals::RootObject());
    }

    // The rows alternate between levels that drop info and levels that keep it, so each one shows
    // whether the setting reached the log.
    void configuredLogLevel_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("infoLogged");
        QTest::newRow("warn") << "warn" << false;
        QTest::newRow("debug") << "debug" << true;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("trace") << "trace" << true;
    }
    void configuredLogLevel()
    {
        QFETCH(QString, level);
        QFETCH(bool, infoLogged);
        SettingsComponent::Get().setValue("main", "logLevel", level);
        const int mark = MessageRecorder::mark();
        AppStartup::applyConfiguredLogLevel();
        QVERIFY(MessageRecorder::contains(mark, QStringLiteral("Setting log level to: \"%1\"").arg(level)));
        QCOMPARE(Log::ShouldLogInfo(), infoLogged);
    }

    // The real program with "logLevel" "info": every message passes until the document is loaded
    // (the components are published on the window's channel at debug level during the load); from then
    // on debug messages are dropped, and the reload that SIGUSR1 asks for still happens.
    void programAppliesTheLevelOnceTheDocumentIsLoaded()
    {
        TestEnvironment::resetHome();
        const int version = SettingsFile::schemaVersion();
        QVERIFY(version > 1);
        QVERIFY(SettingsFile::write(TestEnvironment::dataDir() + "/orvellemediaplayer.conf",
            SettingsFile::object(version, { { "main", QJsonObject { { "logLevel", "info" } } } })));

        ProgramRunner program;
        program.start();
        const QString applied = QStringLiteral("Setting log level to: \"info\"");
        QVERIFY(program.waitForLog(applied));
        QVERIFY(program.waitForEventLoop());

        // A storage file of a wrong version makes the reload log a critical line.
        QVERIFY(SettingsFile::write(TestEnvironment::dataDir() + "/storage.json", SettingsFile::object(1)));
        QCOMPARE(::kill(pid_t(program.pid()), SIGUSR1), 0);
        QVERIFY(program.waitForLog("storage.json.broken"));

        const QStringList lines = program.log().split('\n', Qt::SkipEmptyParts);
        int appliedAt = -1, publishedAt = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(applied))
                appliedAt = i;
            if (lines[i].contains("Adding component: taskbar to webchannel")) {
                QVERIFY2(lines[i].contains("[debug]"), qPrintable(lines[i]));
                publishedAt = i;
            }
        }
        QVERIFY(publishedAt >= 0);
        QVERIFY(appliedAt > publishedAt);
        for (int i = appliedAt + 1; i < lines.size(); ++i)
            QVERIFY2(!lines[i].contains("[debug]"), qPrintable(lines[i]));
        QVERIFY(!program.log().contains("Received SIGUSR1, reloading config file"));

        QVERIFY(program.closeMainWindow());
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(TestAppStartup)
#include "tst_appstartup.moc"
