// The "taskbar" component: an object without members for the page, and its warning each time it is
// looked up, which a run of the program shows twice.
#include "taskbar/taskbarcomponent.h"

#include "messagerecorder.h"
#include "programrunner.h"
#include "testenvironment.h"

#include <QMetaMethod>
#include <QTest>

namespace {
const QString Warning
    = QStringLiteral("Could not find a taskbar component matching this platform. Taskbar functions disabled.");
}

class TestTaskbarComponent : public QObject {
    Q_OBJECT
private slots:
    void warnsOnEveryLookUp()
    {
        MessageRecorder::install();
        const int mark = MessageRecorder::mark();
        TaskbarComponent& first = TaskbarComponent::Get();
        TaskbarComponent& second = TaskbarComponent::Get();
        QCOMPARE(&first, &second);
        QCOMPARE(MessageRecorder::since(mark), (QStringList { Warning, Warning }));
        MessageRecorder::uninstall();

        QVERIFY(first.componentInitialize());
        QCOMPARE(first.componentName(), "taskbar");
        QVERIFY(first.componentExport());
    }

    // What the web channel would publish: nothing beyond QObject's own.
    void thePageSeesNoMembers()
    {
        const QMetaObject& meta = TaskbarComponent::staticMetaObject;
        QCOMPARE(meta.className(), "TaskbarComponent");
        QCOMPARE(meta.methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(meta.propertyCount(), QObject::staticMetaObject.propertyCount());
        QCOMPARE(meta.enumeratorCount(), QObject::staticMetaObject.enumeratorCount());
    }

    // The registry looks it up once, the window once more when it hands itself over.
    void aRunOfTheProgramWarnsTwice()
    {
        TestEnvironment::resetHome();
        ProgramRunner runner;
        runner.start();
        QTRY_COMPARE_WITH_TIMEOUT(runner.log().count(Warning), 2, 60000);
        QVERIFY2(runner.closeMainWindow(),
            qPrintable(QString("exit status %1, code %2, log:\n%3")
                           .arg(int(runner.exitStatus()))
                           .arg(runner.exitCode())
                           .arg(runner.log().right(4000))));
        QVERIFY(runner.waitForExit());
        QCOMPARE(runner.exitCode(), 0);
        QCOMPARE(runner.log().count(Warning), 2);
    }
};

QTEST_GUILESS_MAIN(TestTaskbarComponent)
#include "tst_taskbarcomponent.moc"
