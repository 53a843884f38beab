/*
 * Tests the helpers that read JSON with comment lines, replace a file in one step, turn JSON into
 * variants and build paths. Files go into a fresh temporary directory or are looked up under the
 * home of the test environment, and results are read back through Qt and POSIX calls. Two tests
 * change state of the whole process (the file size limit with its signal handler, and the USER and
 * USERNAME variables). They put it back before they check the result, because a failing check
 * returns from the test at once.
 */
#include "core/utils.h"
#include "shared/paths.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {
// Hands the path back so that a call can stand as an argument. The QFile is destroyed on return,
// which flushes and closes it, so a reader finds the full contents.
QString writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
    return path;
}
}

class TestUtils : public QObject {
    Q_OBJECT
private slots:
    void openJsonDocument_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("{\"a\": \"b\"}") << true << "b";
        QTest::newRow("comment lines") << QByteArray("// first\n{\n  // inside\n\t// tab\n\"a\": \"b\"\n}\n// last")
                                       << true << "b";
        QTest::newRow("slashes inside a string stay")
            << QByteArray("{\"a\": \"http://host//x\"}") << true << "http://host//x";
        // A comment is dropped just when it has a line to itself. Here the slashes stay in the
        // text, the parser stops at them, and the null document gives an empty value.
        QTest::newRow("comment after a value fails") << QByteArray("{\"a\": \"b\" // no\n}") << false << "";
        QTest::newRow("no final newline") << QByteArray("{\"a\": \"b\"}\n// end") << true << "b";
    }
    void openJsonDocument()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, parses);
        QFETCH(QString, value);
        QTemporaryDir dir;
        QJsonParseError error;
        const QJsonDocument doc = Utils::OpenJsonDocument(writeFile(dir.filePath("f.json"), contents), &error);
        QCOMPARE(error.error == QJsonParseError::NoError, parses);
        QCOMPARE(doc.object().value("a").toString(), value);
    }

    void openJsonDocumentMissingFile()
    {
        QJsonParseError error;
        const QJsonDocument doc = Utils::OpenJsonDocument(TestEnvironment::home() + "/missing.json", &error);
        QVERIFY(doc.isNull());
        QVERIFY(error.error != QJsonParseError::NoError);
    }

    void safelyWriteFileReplacesOnlyOnSuccess()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("data"), "old");
        QVERIFY(Utils::safelyWriteFile(path, "new"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new"));
        // The same QFile is opened again further down, and opening a QFile that is still open
        // fails.
        file.close();

        // A write that fails half-way, also for root: a file size limit lets the save file take only the
        // first bytes. Nothing is committed, the old file stays whole, and no temporary file is left.
        {
            struct rlimit limit { };
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
            // Kept to undo the change below. Only the soft limit is lowered, and a process may
            // raise that again up to its hard limit without special rights.
            const struct rlimit saved = limit;
            limit.rlim_cur = 16;
            // Beyond the limit a write fails with EFBIG instead of ending the process.
            const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            // 4096 bytes against a limit of 16, so the write must fail. The result is checked only
            // after the limit and the signal handler are back, since a failed check here would
            // leave the rest of the run limited.
            const bool written = Utils::safelyWriteFile(path, QByteArray(4096, 'x'));
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, previous);
            QVERIFY(!written);
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new"));
        file.close();
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // would also show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "data" });

        // A directory that cannot be written: the save file cannot be opened and the old file stays.
        // Root's rights ignore the permissions, so this part runs only without them.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (::access(QFile::encodeName(dir.path()).constData(), W_OK) != 0) {
            QVERIFY(!Utils::safelyWriteFile(path, "lost"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("new"));
        }
        // QTemporaryDir removes the directory when it goes out of scope, and deleting the file in
        // it needs the write permission.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void safelyWriteFileIntoMissingDirectoryFails()
    {
        QVERIFY(!Utils::safelyWriteFile(TestEnvironment::home() + "/no/such/dir/file", "x"));
    }

    void jsonToVariantMakesNumbersDoubles()
    {
        const QJsonDocument doc = QJsonDocument::fromJson(
            "{\"i\": 75, \"n\": -1, \"f\": 1.0, \"d\": 0.5, \"s\": \"t\", \"b\": true, \"z\": null,"
            " \"l\": [1, {\"k\": 2}]}");
        const QVariantMap map = Utils::JsonToVariant(doc.object()).toMap();
        // The type is checked and not just the value, because an integer variant of 75 also
        // converts to 75.0.
        for (const char* key : { "i", "n", "f", "d" })
            QCOMPARE(map.value(key).userType(), int(QMetaType::Double));
        QCOMPARE(map.value("i").toDouble(), 75.0);
        QCOMPARE(map.value("s"), QVariant("t"));
        QCOMPARE(map.value("b"), QVariant(true));
        // value() gives a null variant for an absent key as well, so contains() is needed to show
        // that the key was kept.
        QVERIFY(map.contains("z") && map.value("z").isNull());
        const QVariantList list = map.value("l").toList();
        QCOMPARE(list.at(0).userType(), int(QMetaType::Double));
        QCOMPARE(list.at(1).toMap().value("k").userType(), int(QMetaType::Double));
    }

    void computerNameIsStable()
    {
        const QString first = Utils::ComputerName();
        QVERIFY(!first.isEmpty());
        QCOMPARE(Utils::ComputerName(), first);
        QCOMPARE(Utils::CurrentPlatform(), 1);
    }

    void dataDir()
    {
        const QString dir = Paths::dataDir();
        QCOMPARE(dir, TestEnvironment::dataDir());
        QVERIFY(QDir(dir).exists());
        QCOMPARE(Paths::dataDir("storage.json"), dir + "/storage.json");
        struct stat info;
        QCOMPARE(stat(QFile::encodeName(dir).constData(), &info), 0);
        // The mask drops the file type bits and keeps the permissions, which must give access to
        // the owner alone.
        QCOMPARE(int(info.st_mode & 0777), 0700);
    }

    void logDir()
    {
        const QString path = Paths::logDir("x.log");
        QCOMPARE(path, TestEnvironment::home() + "/Library/Logs/Orvelle Media Player/x.log");
        QVERIFY(QDir(TestEnvironment::home() + "/Library/Logs/Orvelle Media Player").exists());
    }

    void resourceDirCandidates()
    {
        const QString appDir = QCoreApplication::applicationDirPath();
        // A name found in no candidate directory still gives a path, the one beside the
        // executable.
        QCOMPARE(Paths::resourceDir("no-such-resource"), appDir + "/no-such-resource");

        // The directory is made in the second candidate only, so the lookup has to pass over the
        // first. It is removed afterwards so that it cannot affect a later run.
        QDir(appDir).mkpath("../Resources/only-in-resources");
        QCOMPARE(Paths::resourceDir("only-in-resources"), appDir + "/../Resources/only-in-resources");
        QDir(appDir + "/../Resources").removeRecursively();

        // The build puts the shipped files beside the executable.
        QCOMPARE(Paths::webExtensionPath("extension"), appDir + "/web-client/extension/");
    }

    void socketName_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QString>("path");
        QTest::newRow("USER") << QByteArray("alice") << QByteArray("bob") << "/tmp/qzk_chan_alice.sock";
        QTest::newRow("USERNAME when USER is empty") << QByteArray() << QByteArray("bob") << "/tmp/qzk_chan_bob.sock";
        QTest::newRow("neither") << QByteArray() << QByteArray() << "/tmp/qzk_chan_unknown.sock";
        // A slash would split the name into several path parts, so USER is passed over and "bob"
        // is used, just as with an empty USER.
        QTest::newRow("slash in USER counts as empty")
            << QByteArray("../../etc") << QByteArray("bob") << "/tmp/qzk_chan_bob.sock";
        QTest::newRow("slash in both") << QByteArray("a/b") << QByteArray("c/d") << "/tmp/qzk_chan_unknown.sock";
    }
    void socketName()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, username);
        QFETCH(QString, path);
        const QByteArray oldUser = qgetenv("USER"), oldUsername = qgetenv("USERNAME");
        qputenv("USER", user);
        qputenv("USERNAME", username);
        // Taken while the test's variables are set and compared once the old values are back.
        const QString result = Paths::socketName("chan");
        qputenv("USER", oldUser);
        qputenv("USERNAME", oldUsername);
        QCOMPARE(result, path);
    }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
