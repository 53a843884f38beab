/*
 * Checks the date compiled into the program and then runs the generating CMake script on a
 * temporary file, with the clock replaced by chosen times. The second test is one sequence on a
 * single output file: first write, repeat within the same day, next day. Each step relies on the
 * file the previous one left.
 */
#include "shared/version.h"
#include "testfiles.h"

#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The build date is written by a script that runs at every build; these run the same script.
class TestBuildDate : public QObject {
    Q_OBJECT
private:
    // Returns the generated text, or an empty string when cmake does not start, takes over a
    // minute or fails; the contains checks of the callers then fail.
    static QString runScript(const QString& output, qint64 epoch)
    {
        QProcess cmake;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the system environment, so cmake is still found through the path.
        env.insert("SOURCE_DATE_EPOCH", QString::number(epoch));
        cmake.setProcessEnvironment(env);
        cmake.start("cmake",
            { "-DOUTPUT=" + output, "-P", QStringLiteral(ORVELLE_TEST_SOURCE_DIR) + "/cmake/builddate.cmake" });
        if (!cmake.waitForFinished(60000) || cmake.exitCode() != 0)
            return QString();
        return QString::fromUtf8(TestFiles::read(output));
    }

private slots:
    void builtProgramCarriesADate()
    {
        const QDate date = QDate::fromString(Version::GetBuildDate(), Qt::ISODate);
        QVERIFY2(date.isValid(), qPrintable(Version::GetBuildDate()));
        // One day of slack accepts a build date taken in a time zone ahead of the local one.
        QVERIFY(date <= QDate::currentDate().addDays(1));
    }

    void dateFollowsTheDayOfTheBuild()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath("builddate.cpp");
        const qint64 day = 24 * 3600;

        // Day 20000 counted from 1970-01-01 is 2024-10-04.
        QVERIFY(runScript(output, 20000 * day).contains("QStringLiteral(\"2024-10-04\")"));
        const QDateTime written = QFileInfo(output).lastModified();

        // Same day: the file stays as it is, so nothing is rebuilt.
        {
            // The file time can be set only while the file is open; the block closes it before the
            // script runs again.
            QFile file(output);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written.addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // Read back from the disk, since the file system may round the time that was set.
        const QDateTime backdated = QFileInfo(output).lastModified();
        // One hour later is still day 20000. A rewrite would replace the backdated time with the
        // present one and show up in the next comparison.
        QVERIFY(runScript(output, 20000 * day + 3600).contains("2024-10-04"));
        QCOMPARE(QFileInfo(output).lastModified(), backdated);

        // The next day is written without reconfiguring anything.
        QVERIFY(runScript(output, 20001 * day).contains("QStringLiteral(\"2024-10-05\")"));
        QVERIFY(QFileInfo(output).lastModified() > backdated);
    }
};

QTEST_GUILESS_MAIN(TestBuildDate)
#include "tst_builddate.moc"
