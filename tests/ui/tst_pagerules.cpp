/*
 * Puts tables of addresses through the static PageRules functions and compares each answer with
 * the row's expected flag. initTestCase must run first, as Qt Test does: it fills the two paths
 * and creates the files and links that the data functions and the checks rely on. Rows therefore
 * combine real files on disk with addresses that are only parsed, and nothing is loaded. The
 * directory of own pages is handed to the rules as an argument, so the tests can point them at a
 * tree under the test home.
 */
#include "ui/pagerules.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The rules over a directory of own pages and files around it, as the program has them beside itself.
class TestPageRules : public QObject {
    Q_OBJECT

    QString m_own;
    // Two levels above m_own, so that both a dot-dot path and a link can lead to it from inside.
    QString m_outside;

    // Plain concatenation: m_own has to end in a slash, and a name holding dot-dot goes into the
    // address as it stands.
    QUrl ownFile(const QString& name) const { return QUrl::fromLocalFile(m_own + name); }

private slots:
    void initTestCase()
    {
        const QString root = TestEnvironment::home() + "/program";
        m_own = root + "/web-client/extension/";
        m_outside = root + "/secret.html";
        QVERIFY(TestFiles::write(m_own + "find-webclient.html", "<html></html>"));
        QVERIFY(TestFiles::write(m_own + "nativeshell.js", "//"));
        QVERIFY(TestFiles::write(m_outside, "secret"));
        // QFile::link takes the target first and does not replace an existing entry, so a link
        // left in place by an earlier run would fail this check.
        QVERIFY(QFile::link(m_outside, m_own + "link-out.html"));
        QVERIFY(QFile::link(m_own, root + "/link-in"));
    }

    void mayHoldComponents_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("http") << QUrl("http://192.168.1.20:8096/web/index.html") << true;
        QTest::newRow("https") << QUrl("https://media.example/") << true;
        // The scheme alone is not enough: without a host, an http address is refused.
        QTest::newRow("http without a host") << QUrl("http:///etc/passwd") << false;
        QTest::newRow("the start page") << ownFile("find-webclient.html") << true;
        // m_own starts with a slash itself, which makes the fourth. The query and the fragment
        // must not count as part of the file name.
        QTest::newRow("the start page with four slashes")
            << QUrl("file:///" + m_own + "find-webclient.html?x=1#y") << true;
        QTest::newRow("the start page through a linked directory")
            << QUrl::fromLocalFile(TestEnvironment::home() + "/program/link-in/find-webclient.html") << true;
        // Being under the own directory does not suffice; the file has to exist.
        QTest::newRow("a missing own page") << ownFile("missing.html") << false;
        QTest::newRow("the own directory itself") << QUrl::fromLocalFile(m_own) << false;
        QTest::newRow("a file beside it") << QUrl::fromLocalFile(m_outside) << false;
        // From web-client/extension/, two steps up give program/secret.html, a file that exists,
        // so the refusal is due to its place.
        QTest::newRow("out through dot-dot") << QUrl("file://" + m_own + "../../secret.html") << false;
        // The link's own path lies inside the directory, so a comparison of unresolved paths would
        // let it through.
        QTest::newRow("out through a link") << ownFile("link-out.html") << false;
        // The path is that of the existing start page; only the host differs.
        QTest::newRow("a file on another host") << QUrl("file://fileserver" + m_own + "find-webclient.html") << false;
        QTest::newRow("a system file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("a resource") << QUrl("qrc:/ui/webview.qml") << true;
        QTest::newRow("data") << QUrl("data:text/html,<script>alert(1)</script>") << false;
        // The outer scheme decides, not the http address inside.
        QTest::newRow("blob") << QUrl("blob:http://media.example/0ef9d3bc-3ef7-43ad-9fda-21ca0a6d50b4") << false;
        QTest::newRow("chrome") << QUrl("chrome://crash") << false;
        QTest::newRow("devtools") << QUrl("devtools://devtools/bundled/inspector.html") << false;
        QTest::newRow("view-source") << QUrl("view-source:http://media.example/") << false;
        QTest::newRow("about:blank") << QUrl("about:blank") << false;
        QTest::newRow("about:blank#blocked") << QUrl("about:blank#blocked") << false;
        QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
        QTest::newRow("ftp") << QUrl("ftp://media.example/") << false;
        QTest::newRow("empty") << QUrl() << false;
    }
    void mayHoldComponents()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, allowed);
        // The flag is true for the window's own page. The initiator and first party then change
        // nothing: one call below names a web page and the address itself, the other leaves both
        // empty.
        QCOMPARE(PageRules::mayHoldComponents(url, m_own), allowed);
        // Whoever asks for the window's page, the same rule.
        QCOMPARE(PageRules::mayLoad(url, true, QUrl("http://media.example/"), url, m_own), allowed);
        QCOMPARE(PageRules::mayLoad(url, true, QUrl(), QUrl(), m_own), allowed);
    }

    // Rows for requests that are not the window's own page, where a file's fate depends on the
    // first party.
    void mayLoad_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QUrl>("initiator");
        QTest::addColumn<QUrl>("firstParty");
        QTest::addColumn<bool>("allowed");

        // As the engine names them: the asking page by its origin, the window's page by its address.
        const QUrl web("http://127.0.0.1:8765/");
        const QUrl webPage("http://127.0.0.1:8765/page.html");
        const QUrl fileOrigin("file:///");
        const QUrl startPage = ownFile("find-webclient.html");
        // Outside the own directory and not created by this test, yet one row expects it to be
        // allowed: for an own page as first party the file need not exist.
        const QUrl canary("file:///tmp/canary.html");

        QTest::newRow("a web page's file frame") << canary << web << webPage << false;
        // The page is told where the program's own scripts are, and may load them.
        QTest::newRow("a web page's script from the program's files")
            << ownFile("nativeshell.js") << web << webPage << true;
        QTest::newRow("a web page's own-page frame") << startPage << web << webPage << true;
        QTest::newRow("a link out of the program's files") << ownFile("link-out.html") << web << webPage << false;
        QTest::newRow("a file beside the program's files") << ownFile("../secret.html") << web << webPage << false;
        // "null" is how browsers write an opaque origin, such as that of a sandboxed or data
        // frame.
        QTest::newRow("a frame in a frame of a web page") << canary << QUrl("null") << webPage << false;
        // Differs from the start page's file row only in the first party: a file origin earns
        // nothing inside a web page's window.
        QTest::newRow("a file frame that a web page hosts") << canary << fileOrigin << webPage << false;
        QTest::newRow("a file that nobody asks for") << canary << QUrl() << QUrl() << false;
        // Even the start page gets no file from another host.
        QTest::newRow("a file on another host for an own page")
            << QUrl("file://fileserver/share/x.html") << QUrl("file://fileserver/") << startPage << false;
        QTest::newRow("the start page's file") << canary << fileOrigin << startPage << true;
        QTest::newRow("a resource's file") << canary << QUrl("qrc:") << QUrl("qrc:/page.html") << true;
        QTest::newRow("a web page's web script") << QUrl("https://cdn.example/app.js") << web << webPage << true;
        // Allowed here, while the same scheme is refused as the window's page.
        QTest::newRow("a web page's data frame") << QUrl("data:text/html,x") << web << webPage << true;
        QTest::newRow("the start page's web request")
            << QUrl("http://127.0.0.1:8765/") << fileOrigin << startPage << true;
    }
    void mayLoad()
    {
        QFETCH(QUrl, url);
        QFETCH(QUrl, initiator);
        QFETCH(QUrl, firstParty);
        QFETCH(bool, allowed);
        QCOMPARE(PageRules::mayLoad(url, false, initiator, firstParty, m_own), allowed);
    }

    void forLog()
    {
        QCOMPARE(PageRules::forLog(QUrl("https://media.example/")), QString("https://media.example/"));
        // The prefix has 16 characters, so a limit of 100 keeps 84 of the letters; of 10016
        // characters in all, 9916 are cut. The note comes on top of the limit.
        const QString cut = PageRules::forLog(QUrl("data:text/plain," + QString(10000, 'a')), 100);
        QCOMPARE(cut, "data:text/plain," + QString(84, 'a') + "... (9916 characters cut)");
    }
};

QTEST_GUILESS_MAIN(TestPageRules)
#include "tst_pagerules.moc"
