// The built program, end to end, under what a page served from 127.0.0.1 makes it do: its console floods
// stay within the log's bound and the program answers on; the desktop's URL opener starts once a second at
// most however often the page asks; and a server whose certificate nobody trusts is shown only when the
// configuration file says so.
#include "fakeopener.h"
#include "localhttpserver.h"
#include "programrunner.h"
#include "servedpage.h"
#include "testcertificate.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "core/log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The test's server answers from this event loop: wait while it runs.
#define WAIT_FOR(condition, timeoutMs) QTRY_VERIFY_WITH_TIMEOUT(condition, timeoutMs)

namespace {
// Fifty console messages of 1 MiB each, then 45,000 of 4,000 characters (well past the log's bound),
// then a call the program must still answer.
const char* const FloodPage = "console-flood.html";

// 300 requests at once, then one every 250 ms.
const char* const OpenerPage = "opener-burst.html";

const QByteArray ShownPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
fetch("/event?shown=" + location.protocol);
</script></body></html>)html";

QByteArray page(const char* name)
{
    return TestFiles::read(TestEnvironment::sourceDir() + "/tests/ui/pages/" + QString::fromLatin1(name));
}

}

class TestPageBounds : public QObject {
    Q_OBJECT

private slots:
    void init() { TestEnvironment::resetHome(); }

    void consoleFloodStaysWithinTheLogsBound()
    {
        LocalHttpServer server;
        QVERIFY(ServedPage::serve(server, page(FloodPage), QString()));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html")));
        ProgramRunner runner;
        runner.startWindowed();

        WAIT_FOR(!ServedPage::reports(server, "answered").isEmpty(), 240000);
        QVERIFY(ServedPage::reports(server, "answered").first().startsWith("OrvelleMediaPlayer "));
        QVERIFY(runner.closeAndExitCleanly());

        const qint64 size = QFileInfo(TestEnvironment::logFile()).size();
        QVERIFY2(size <= Log::MaxFileBytes, qPrintable(QString::number(size)));
        const QStringList lines = runner.log().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(
            lines.filter("The log file has reached its limit of 128 MiB: the rest of this run is not logged").size(),
            1);
        QVERIFY(!runner.log().contains("flood done"));

        // Each large message was cut to its first 4096 characters, and says so.
        const QStringList big = lines.filter("JS: big ");
        QCOMPARE(big.size(), 50);
        for (const QString& line : big) {
            QVERIFY2(line.size() < 4096 + 200, qPrintable(line.left(200)));
            QVERIFY2(line.endsWith(QString(" [... %1 more characters not logged]").arg((1 << 20) + 6 - 4096))
                    || line.endsWith(QString(" [... %1 more characters not logged]").arg((1 << 20) + 7 - 4096)),
                qPrintable(line.right(100)));
        }
    }

    void openerStartsOnceASecondAtMost()
    {
        FakeOpener opener;
        QVERIFY(opener.install());
        LocalHttpServer server;
        QVERIFY(ServedPage::serve(server, page(OpenerPage), QString()));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html")));
        ProgramRunner runner;
        runner.process().setProcessEnvironment(opener.environment(runner.process().processEnvironment()));
        runner.startWindowed();

        WAIT_FOR(!ServedPage::reports(server, "burst").isEmpty(), 90000);
        QElapsedTimer sinceBurst;
        sinceBurst.start();
        // The page keeps asking; the opener starts again once the second has passed.
        WAIT_FOR(opener.opened().contains("https://orvelle.invalid/again"), 30000);
        QVERIFY(runner.closeAndExitCleanly());

        const QStringList opened = opener.opened();
        QCOMPARE(opened.first(), QString("https://orvelle.invalid/0"));
        QCOMPARE(opened.filter("https://orvelle.invalid/again").size(), opened.size() - 1);
        // One opener for the burst and at most one a second since.
        QVERIFY2(opened.size() <= 2 + sinceBurst.elapsed() / 1000, qPrintable(opened.join(", ")));
        const QString log = runner.log();
        QVERIFY(log.count("Refusing to open external URLs more often than once a second") <= opened.size());
        // The burst's own 299, and the page's further requests within that second.
        const QRegularExpressionMatch refused
            = QRegularExpression("Refused (\\d+) requests to open external URLs in all").match(log);
        QVERIFY(refused.hasMatch());
        QVERIFY2(refused.captured(1).toInt() >= 299, qPrintable(refused.captured(0)));
    }

    void untrustedCertificateOnlyWhenTheFileSaysSo_data()
    {
        QTest::addColumn<bool>("ignoreSSLErrors");
        QTest::newRow("ignoreSSLErrors on") << true;
        QTest::newRow("ignoreSSLErrors off") << false;
    }
    void untrustedCertificateOnlyWhenTheFileSaysSo()
    {
        QFETCH(bool, ignoreSSLErrors);

        // A certificate that nothing trusts.
        QTemporaryDir dir;
        const TestCertificate::Pair untrusted = TestCertificate::make(dir.path(), "untrusted");
        QVERIFY(!untrusted.isNull());
        LocalHttpServer server;
        server.setCertificate(untrusted.certificate, untrusted.key);
        QVERIFY(ServedPage::serve(server, ShownPage, QString()));
        QVERIFY(server.url("/").startsWith("https://"));
        QVERIFY(ServedPage::configureProgram(server.url("/page.html"),
            QJsonObject { { "main", QJsonObject { { "ignoreSSLErrors", ignoreSSLErrors } } } }));
        ProgramRunner runner;
        runner.startWindowed();

        if (ignoreSSLErrors) {
            WAIT_FOR(!ServedPage::reports(server, "shown").isEmpty(), 90000);
            QCOMPARE(ServedPage::reports(server, "shown"), QStringList({ "https:" }));
        } else {
            WAIT_FOR(runner.log().contains("WebEngineLoadRequest failure: " + server.url("/page.html")), 90000);
            QVERIFY(server.requestsFor("/page.html").isEmpty());
        }
        QVERIFY(runner.log().contains(server.url("/page.html") + " :"));
        QVERIFY(runner.closeAndExitCleanly());
    }
};

QTEST_GUILESS_MAIN(TestPageBounds)
#include "tst_pagebounds.moc"
