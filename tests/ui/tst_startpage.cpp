// The bundled start page in the built program: it remembers the server that answered, shows it for a
// moment on the next start with a way to change it, offers the form again when the server is gone,
// and tells an untrusted certificate apart from a server that cannot be reached.
#include "../input/xtestinput.h"
#include "localhttpserver.h"
#include "programrunner.h"
#include "testcertificate.h"
#include "testenvironment.h"

#include <QTest>

#include <memory>

// The test's servers answer from this event loop: wait while it runs.
#define WAIT_FOR_LOG(runner, text) QTRY_VERIFY_WITH_TIMEOUT((runner).log().contains(text), 90000)

namespace {
const QByteArray ServerPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>console.log("served page")</script></body></html>)html";

// The user's first visit goes straight back through the history.
const QByteArray BackPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
console.log("served page, going back");
history.back();
</script></body></html>)html";
}

class TestStartPage : public QObject {
    Q_OBJECT

    std::unique_ptr<XTestInput> m_x;

    void type(const QString& text)
    {
        for (const QChar c : text) {
            if (c == ':')
                QVERIFY(m_x->click("semicolon", { "Shift_L" }));
            else if (c == '.')
                QVERIFY(m_x->click("period"));
            else if (c == '/')
                QVERIFY(m_x->click("slash"));
            else
                QVERIFY(m_x->click(QByteArray(1, c.toLatin1()).constData()));
        }
    }

    void start(ProgramRunner& runner, const QString& name)
    {
        runner.process().setStandardOutputFile(TestEnvironment::home() + "/" + name + ".out");
        runner.process().setStandardErrorFile(TestEnvironment::home() + "/" + name + ".err");
        // Every run writes the log afresh; the previous run's must not answer for this one.
        QFile::remove(TestEnvironment::logFile());
        runner.start({ "--windowed" });
        WAIT_FOR_LOG(runner, "JS: find-webclient: ready");
        // Key events go to the window under the pointer: there is no window manager to focus it.
        m_x->moveTo(960, 540);
    }

    void stop(ProgramRunner& runner)
    {
        QVERIFY(runner.closeMainWindow());
        QVERIFY(runner.waitForExit());
        QCOMPARE(runner.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        TestEnvironment::resetHome();
        m_x = std::make_unique<XTestInput>();
        QVERIFY2(m_x->isValid(), "the X display and the XTEST extension are needed");
    }

    void remembersTheServerAndLetsTheUserChangeIt()
    {
        auto server = std::make_unique<LocalHttpServer>();
        server->setPage("/", ServerPage);
        bool wentBack = false;
        server->setHandler([&wentBack](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            reply.status = 0;
            if (request.path == "/" && request.headers.value("sec-fetch-mode") == "navigate" && !wentBack) {
                wentBack = true;
                reply.status = 200;
                reply.body = BackPage;
            }
            return reply;
        });
        QVERIFY(server->listen());
        const QString address = server->url("/");

        {
            ProgramRunner runner;
            start(runner, "first");
            type(server->url("").mid(int(qstrlen("http://"))));
            QVERIFY(m_x->click("Return"));
            WAIT_FOR_LOG(runner, "find-webclient: going to " + address);
            WAIT_FOR_LOG(runner, "JS: served page, going back");
            // Back on the start page through the history, it does not lead away again.
            WAIT_FOR_LOG(runner, "find-webclient: back from " + address);
            QVERIFY(!runner.log().contains("find-webclient: remembered"));
            QCOMPARE(runner.log().count("find-webclient: going to"), 1);
            stop(runner);
        }

        // The next start shows the remembered server and stays when the user asks to change it.
        {
            ProgramRunner runner;
            start(runner, "change");
            QVERIFY(runner.log().contains("find-webclient: remembered " + address));
            QVERIFY(m_x->click("Escape"));
            WAIT_FOR_LOG(runner, "find-webclient: changing the server");
            QVERIFY2(!runner.log().contains("find-webclient: going to"), qPrintable(runner.log().right(2000)));

            // A server whose certificate is not trusted is told apart from one that does not answer.
            // Its certificate is trusted nowhere: the start page's probe must fail on it.
            QTemporaryDir dir;
            const TestCertificate::Pair untrusted = TestCertificate::make(dir.path(), "untrusted");
            QVERIFY(!untrusted.isNull());
            LocalHttpServer tls;
            tls.setCertificate(untrusted.certificate, untrusted.key);
            QVERIFY(tls.listen());
            QVERIFY(m_x->click("a", { "Control_L" }));
            type(QString("https://127.0.0.1:%1").arg(tls.port()));
            QVERIFY(m_x->click("Return"));
            WAIT_FOR_LOG(
                runner, QString("find-webclient: untrusted certificate at https://127.0.0.1:%1").arg(tls.port()));
            WAIT_FOR_LOG(runner, "cannot be reached");
            QVERIFY(!runner.log().contains("JS: served page"));
            stop(runner);
        }

        // Left alone, the start page goes to the remembered server after its pause.
        {
            ProgramRunner runner;
            start(runner, "pause");
            WAIT_FOR_LOG(runner, "JS: served page");
            stop(runner);
        }

        // The remembered server is gone: the page stays and offers the form again.
        const QString gone = address;
        server.reset();
        {
            ProgramRunner runner;
            start(runner, "gone");
            WAIT_FOR_LOG(runner, "find-webclient: " + gone + " cannot be reached");
            QVERIFY(!runner.log().contains("JS: served page"));
            stop(runner);
        }
    }
};

QTEST_GUILESS_MAIN(TestStartPage)
#include "tst_startpage.moc"
