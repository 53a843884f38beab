// The helper encoder's working directory: each run makes one and holds it locked; a clean exit removes it,
// and a start removes those that killed runs of this user left, never one that a run holds, another
// user's, or anything through a link.
#include "player/codecs.h"
#include "programrunner.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// A helper directory as a run makes it, with its lock file and something of the helper's inside.
bool makeWorkDir(const QString& path, bool withLock)
{
    return QDir().mkpath(path + "/watch") && TestFiles::write(path + "/watch/file", "x")
        && (!withLock || TestFiles::write(path + "/" + Codecs::workDirLockName(), QByteArray()));
}

// The helper directories in dir.
QStringList workDirs(const QString& dir)
{
    return QDir(dir).entryList(QStringList { "tdx-ktn-*" }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

int count(const QString& text, const QString& part) { return text.count(part); }
}

class TestHelperDirectory : public QObject {
    Q_OBJECT
private slots:
    void leftoversOfKilledRunsAreRemoved()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString root = temp.path();

        QVERIFY(makeWorkDir(root + "/tdx-ktn-killed", true));
        QVERIFY(makeWorkDir(root + "/tdx-ktn-held", true));
        // Made by a run without a lock: removed once it is older than a run takes to lock its own.
        QVERIFY(makeWorkDir(root + "/tdx-ktn-unlocked-old", false));
        const struct utimbuf old {
            time(nullptr) - 3600, time(nullptr) - 3600
        };
        QCOMPARE(utime(QFile::encodeName(root + "/tdx-ktn-unlocked-old").constData(), &old), 0);
        QVERIFY(makeWorkDir(root + "/tdx-ktn-unlocked-new", false));
        // A link to a directory, and a lock file that is a link: nothing is followed.
        QVERIFY(makeWorkDir(root + "/target", true));
        QVERIFY(QFile::link(root + "/target", root + "/tdx-ktn-link"));
        QVERIFY(QDir().mkpath(root + "/tdx-ktn-linked-lock/watch"));
        QVERIFY(QFile::link(root + "/target/watch/file", root + "/tdx-ktn-linked-lock/" + Codecs::workDirLockName()));
        QCOMPARE(utime(QFile::encodeName(root + "/tdx-ktn-linked-lock").constData(), &old), 0);
        QVERIFY(TestFiles::write(root + "/tdx-ktn-file", "not a directory"));
        QVERIFY(makeWorkDir(root + "/other-name", true));
        // Another user's (only root can give a directory away).
        const bool root_user = geteuid() == 0;
        if (root_user) {
            QVERIFY(makeWorkDir(root + "/tdx-ktn-other-user", true));
            QCOMPARE(chown(QFile::encodeName(root + "/tdx-ktn-other-user").constData(), 65534, 65534), 0);
        }

        // A running instance holds its lock.
        const QByteArray heldLock = QFile::encodeName(root + "/tdx-ktn-held/" + Codecs::workDirLockName());
        const int held = open(heldLock.constData(), O_RDWR);
        QVERIFY(held >= 0);
        QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);

        const QStringList removed = Codecs::removeLeftoverWorkDirs(root);
        close(held);

        QCOMPARE(removed, (QStringList { root + "/tdx-ktn-killed", root + "/tdx-ktn-unlocked-old" }));
        QStringList expected { "other-name", "target", "tdx-ktn-file", "tdx-ktn-held", "tdx-ktn-link",
            "tdx-ktn-linked-lock", "tdx-ktn-unlocked-new" };
        if (root_user)
            expected << "tdx-ktn-other-user";
        expected.sort();
        QCOMPARE(entries(root), expected);
        QCOMPARE(TestFiles::read(root + "/target/watch/file"), QByteArray("x"));
        QCOMPARE(entries(root + "/tdx-ktn-held"), (QStringList { Codecs::workDirLockName(), "watch" }));
        if (root_user)
            QCOMPARE(entries(root + "/tdx-ktn-other-user/watch"), QStringList { "file" });
    }

    // A killed run leaves its directory; the next start removes it, so one is there, not two; a clean exit
    // leaves none.
    void startAfterAKilledRun()
    {
        QTemporaryDir temp(TestEnvironment::home() + "/tmp-XXXXXX");
        QVERIFY(temp.isValid());
        QProcessEnvironment environment = TestEnvironment::processEnvironment();
        environment.insert("TMPDIR", temp.path());

        QStringList first;
        {
            ProgramRunner killed;
            killed.process().setProcessEnvironment(environment);
            killed.start({ "--windowed" });
            QVERIFY(killed.waitForLog("Present codecs"));
            first = workDirs(temp.path());
            QCOMPARE(first.size(), 1);
            killed.process().kill();
            QVERIFY(killed.waitForExit());
            QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        }
        QCOMPARE(workDirs(temp.path()), first);

        QVERIFY(QFile::remove(TestEnvironment::logFile()));
        ProgramRunner next;
        next.process().setProcessEnvironment(environment);
        next.start({ "--windowed" });
        QVERIFY(next.waitForLog("Present codecs"));
        const QStringList now = workDirs(temp.path());
        QCOMPARE(now.size(), 1);
        QVERIFY(now != first);
        QCOMPARE(count(next.log(), "Removed the KTN working directory of an earlier run:"), 1);

        QVERIFY(next.closeMainWindow());
        QVERIFY(next.waitForExit());
        QCOMPARE(next.exitStatus(), QProcess::NormalExit);
        QCOMPARE(workDirs(temp.path()), QStringList());
    }
};

QTEST_MAIN(TestHelperDirectory)
#include "tst_helperdirectory.moc"
