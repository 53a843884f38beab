#include "shared/localjsonclient.h"
#include "shared/paths.h"
#include "shared/version.h"

#include "programrunner.h"
#include "testenvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// The built program's input socket, reached as another local program reaches it. No socket backend
// runs in this test process, so the program has the channel's path to itself.
class TestInputSocketProgram : public QObject {
    Q_OBJECT

private slots:
    void hostCommandFromAnotherProgram()
    {
        TestEnvironment::resetHome();
        ProgramRunner program;
        program.start();
        QVERIFY2(program.waitForLog("Successfully inited input: socket"), program.standardError().constData());

        LocalJsonClient client(QStringLiteral("inputSocket"));
        QSignalSpy greeting(&client, &LocalJsonClient::messageReceived);
        client.connectToServer();
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(greeting.wait(30000));
        QCOMPARE(greeting.first().first().toMap().value("version").toString(), Version::GetVersionString());

        // Before the page's hello the action runs as a host command: the window closes.
        QVERIFY(client.sendMessage({ { "client", "test" }, { "source", "direct" }, { "keycode", "host:close" } }));
        QVERIFY(client.waitForBytesWritten(10000));
        QVERIFY(program.waitForExit());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.log().contains("Input from client: \"test\"  -  \"direct\" \"host:close\""));
        QVERIFY(!QFile::exists(Paths::socketName("inputSocket")));
    }
};

QTEST_GUILESS_MAIN(TestInputSocketProgram)
#include "tst_inputsocketprogram.moc"
