// The codec fetcher against a local https endpoint on 127.0.0.1 whose certificate only this process
// trusts: what it stores, what it refuses, that every installCodecs() ends with one done() and never holds a
// load; the downloader's progress lines; the helper encoder started from a stand-in script.
#include "player/codecs.h"
#include "player/downloader.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "settings/settingscomponent.h"
#include "settings/settingssection.h"

#include "localhttpserver.h"
#include "messagerecorder.h"
#include "testcertificate.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace {
// Drives the codec fetcher and the downloader inside the test process. A fetch asks the endpoint
// for an XML description, takes the file address and digest from it, downloads the file, checks it
// and stores it. The server's handler answers from the m_info and m_file members, which a test
// changes before calling fetch() and init() resets. Results are read from the recorded messages,
// the server's request log and the disk. The helper tests also share g_ktnProcess and g_ktnWorkDir
// and need their order: the first wants no executable, the second writes it, and the third expects
// the process object left by the second.
PlayerComponent& player() { return PlayerComponent::Get(); }

// A codec the fetcher has to download: external is set and present keeps its default.
// whatIsQueued() shows that setting present, or clearing external, leads to no request.
CodecDriver onDemandDecoder()
{
    CodecDriver codec;
    codec.format = "dummy";
    codec.driver = "dummy";
    codec.external = true;
    return codec;
}

// Bytes that text handling would spoil: NULs, line ends, every byte value.
QByteArray codecBytes()
{
    QByteArray data;
    // 7 and 256 have no common factor, so any 256 bytes in a row hold each value once: 0, 7, 14
    // and so on, wrapping to 3 at i = 37.
    for (int i = 0; i < 300000; ++i)
        data += char((i * 7) % 256);
    return data;
}

QString sha1Hex(const QByteArray& data)
{
    // Gives 40 lower-case hex digits, the length the fetcher accepts; refusedReplies() tries 39
    // and 41.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// These spell out the request the fetcher has to make: the endpoint's own path, then the three
// segments that codecInfoUrl() appends. The handler answers 404 to other paths, so a change in how
// the address is built makes the storing tests fail.
const QString infoPath = QStringLiteral("/codecs/dummy/dummy_decoder/darwin-x86_64");
const QString helperInfoPath = QStringLiteral("/codecs/unavailable/kestrune/darwin-x86_64");
}

class TestCodecsFetcher : public QObject {
    Q_OBJECT
private:
    LocalHttpServer m_server;
    // Its own certificate, which nobody trusts.
    LocalHttpServer m_untrusted;
    // The handler reads this and the two statuses when a request arrives, so a test may set them
    // at any point before its fetch().
    QByteArray m_infoBody;
    int m_infoStatus = 200;
    int m_fileStatus = 200;
    // Source of both the served bytes and the digest in the description, so the two agree unless a
    // row spoils the digest on purpose. No test changes it, and init() does not reset it.
    QByteArray m_file = codecBytes();

    // Fills in the placeholders when the reply is made, not when a test writes the body, because
    // the file's address contains the port the server got from listen(). A body without
    // placeholders passes through unchanged.
    QByteArray expand(QByteArray body) const
    {
        body.replace("%URL%", m_server.url("/files/codec").toUtf8());
        body.replace("%SHA%", sha1Hex(m_file).toLatin1());
        return body;
    }

    // Runs one fetch of the list; true once its one done() came (and no second one followed).
    bool fetch(const QList<CodecDriver>& codecs, bool* synchronous = nullptr)
    {
        CodecsFetcher fetcher;
        QSignalSpy done(&fetcher, &CodecsFetcher::done);
        fetcher.installCodecs(codecs);
        // Looked at before any event loop runs, so a count of 1 means done() was emitted inside
        // installCodecs() itself.
        if (synchronous)
            *synchronous = done.count() == 1;
        // wait() reacts to a new emission, so it must be skipped when done() has already come;
        // otherwise a synchronous end would sit out the whole minute and be taken for a failure.
        if (done.isEmpty() && !done.wait(60000))
            return false;
        // A late second done() would come from the event loop.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        // The signal carries the fetcher that finished, which is compared while that object still
        // lives on this stack frame.
        return done.count() == 1 && done.at(0).at(0).value<CodecsFetcher*>() == &fetcher;
    }

    // Counts since the server started, over all tests, so callers compare it with a value taken
    // before their fetch.
    int requests(const QString& path) const { return m_server.requestsFor(path).size(); }

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        // The null outputs let refusalNeverHoldsTheLoad() play a clip without a sound device or a
        // window. The configuration is written before the player is initialized.
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nvo=null\n"));
        Codecs::preinitCodecs();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        QVERIFY(player().componentInitialize());

        // Two separate pairs: the first is added to this process's trust, while the second is
        // presented by m_untrusted and never added.
        const TestCertificate::Pair trusted = TestCertificate::make(TestEnvironment::home() + "/tls", "trusted");
        const TestCertificate::Pair other = TestCertificate::make(TestEnvironment::home() + "/tls", "other");
        QVERIFY(!trusted.isNull() && !other.isNull());
        TestCertificate::trust(trusted.certificate);

        m_server.setCertificate(trusted.certificate, trusted.key);
        // Captures this rather than copies of the members, so that one handler serves every test
        // with the values current at the time of the request.
        m_server.setHandler([this](const LocalHttpServer::Request& request) {
            LocalHttpServer::Reply reply;
            reply.contentType = "application/octet-stream";
            if (request.path == infoPath || request.path == helperInfoPath) {
                reply.status = m_infoStatus;
                reply.contentType = "text/xml";
                reply.body = expand(m_infoBody);
            } else if (request.path == "/files/codec") {
                reply.status = m_fileStatus;
                // A failing status goes out with other bytes than the codec's, so a fetcher that
                // ignored the status would not find a matching file either.
                reply.body = m_fileStatus == 200 ? m_file : QByteArray("gone");
            } else {
                reply.status = 404;
            }
            return reply;
        });
        QVERIFY(m_server.listen());
        m_untrusted.setCertificate(other.certificate, other.key);
        // There is something to fetch at the right path, so untrustedServer() can fail only on the
        // certificate and not on a missing page.
        m_untrusted.setPage(infoPath, "<MediaContainer/>", "text/xml");
        QVERIFY(m_untrusted.listen());
    }

    // Qt Test calls this before each test and before each data row, so the statuses and body set
    // by one row do not reach the next.
    void init()
    {
        CodecsFetcher::setCodecInfoEndpoint(m_server.url("/codecs"));
        m_infoBody = "<MediaContainer size=\"1\"><Codec url=\"%URL%\" fileSha=\"%SHA%\"/></MediaContainer>";
        m_infoStatus = 200;
        m_fileStatus = 200;
        // A file left from an earlier test would send the next fetch down the path of
        // brokenCodecFetchedAgain(). The result is ignored, as there is often nothing to remove.
        QFile::remove(onDemandDecoder().getPath());
    }

    void cleanupTestCase()
    {
        CodecsFetcher::setCodecInfoEndpoint(QString());
        Codecs::Uninit();
        MessageRecorder::uninstall();
    }

    void infoAddress()
    {
        // The endpoint ends in a slash here and in init() it does not; the slash must not be
        // doubled. The blank in the second segment has to come out as %20.
        CodecsFetcher::setCodecInfoEndpoint("https://codecs.example/api/");
        QCOMPARE(CodecsFetcher::codecInfoUrl("5.1", "ac3 decoder", "darwin-x86_64"),
            QUrl("https://codecs.example/api/5.1/ac3%20decoder/darwin-x86_64"));
        // Without an endpoint the address is empty, which a fetch then refuses as not https, as
        // the "none" row of refusedEndpoints() shows.
        CodecsFetcher::setCodecInfoEndpoint(QString());
        QCOMPARE(CodecsFetcher::codecInfoUrl("5.1", "ac3_decoder", "darwin-x86_64"), QUrl());
    }

    // The file is fetched, checked and stored byte for byte; the engine cannot load the on-demand codec,
    // which the fetcher says.
    void storesTheCheckedFile()
    {
        // Remembers the place in the recorded messages, so that the checks below look only at what
        // this fetch logged.
        const int mark = MessageRecorder::mark();
        const int info = requests(infoPath);
        QVERIFY(fetch({ onDemandDecoder() }));
        QCOMPARE(requests(infoPath), info + 1);
        QCOMPARE(TestFiles::read(onDemandDecoder().getPath()), m_file);
        QVERIFY(MessageRecorder::contains(mark, "Storing codec as \"" + onDemandDecoder().getPath() + "\""));
        QVERIFY(MessageRecorder::contains(mark, "Codec could not be loaded after installing it."));
        QVERIFY(MessageRecorder::contains(mark, "HTTP request at"));
        // A codec that is stored but cannot be loaded is a different outcome from a failed
        // download, and the log has to keep them apart.
        QVERIFY(!MessageRecorder::contains(mark, "Codec download failed."));
    }

    void refusedReplies_data()
    {
        QTest::addColumn<QByteArray>("infoBody");
        QTest::addColumn<int>("infoStatus");
        QTest::addColumn<int>("fileStatus");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fileRequested");

        // A description with nothing wrong in it, for the two rows where the HTTP status alone
        // must cause the refusal.
        const QByteArray good = "<MediaContainer><Codec url=\"%URL%\" fileSha=\"%SHA%\"/></MediaContainer>";
        QTest::newRow("not XML") << QByteArray("<MediaContainer><Codec") << 200 << 200 << "XML parsing error." << false;
        QTest::newRow("no MediaContainer") << QByteArray("<Other><Codec url=\"%URL%\" fileSha=\"%SHA%\"/></Other>")
                                           << 200 << 200 << "MediaContainer XML element not found." << false;
        // The second container is complete, so a lookup that took any usable one would succeed.
        // Exactly one is required, and two give the same message as none; the "two Codecs" row
        // does the same one level down.
        QTest::newRow("two MediaContainers")
            << QByteArray("<r><MediaContainer/><MediaContainer><Codec url=\"%URL%\" fileSha=\"%SHA%\"/>"
                          "</MediaContainer></r>")
            << 200 << 200 << "MediaContainer XML element not found." << false;
        QTest::newRow("no Codec") << QByteArray("<MediaContainer/>") << 200 << 200 << "Codec XML element not found."
                                  << false;
        QTest::newRow("two Codecs") << QByteArray("<MediaContainer><Codec url=\"%URL%\" fileSha=\"%SHA%\"/>"
                                                  "<Codec url=\"%URL%\" fileSha=\"%SHA%\"/></MediaContainer>")
                                    << 200 << 200 << "Codec XML element not found." << false;
        QTest::newRow("no url") << QByteArray("<MediaContainer><Codec fileSha=\"%SHA%\"/></MediaContainer>") << 200
                                << 200 << "No URL found." << false;
        QTest::newRow("digest zz") << QByteArray(
            "<MediaContainer><Codec url=\"%URL%\" fileSha=\"zz\"/></MediaContainer>")
                                   << 200 << 200 << "Hash value in unexpected format or missing: \"zz\"" << false;
        QTest::newRow("digest of 39 digits") << QByteArray(
            "<MediaContainer><Codec url=\"%URL%\" fileSha=\"" + QByteArray(39, 'a') + "\"/></MediaContainer>")
                                             << 200 << 200 << "Hash value in unexpected format or missing:" << false;
        // The real 40 digits plus a 0: the start is a correct digest, so this fails if the length
        // is not checked or the value is cut to 40.
        QTest::newRow("digest of 41 digits")
            << QByteArray("<MediaContainer><Codec url=\"%URL%\" fileSha=\"%SHA%0\"/></MediaContainer>") << 200 << 200
            << "Hash value in unexpected format or missing:" << false;
        // The digits after the blank are right, so trimming the value before the check would
        // wrongly let it through.
        QTest::newRow("digest with a blank")
            << QByteArray("<MediaContainer><Codec url=\"%URL%\" fileSha=\" %SHA%\"/></MediaContainer>") << 200 << 200
            << "Hash value in unexpected format or missing:" << false;
        QTest::newRow("no digest") << QByteArray("<MediaContainer><Codec url=\"%URL%\"/></MediaContainer>") << 200
                                   << 200 << "Hash value in unexpected format or missing: \"\"" << false;
        // The digest is correct in this row and the next, which leaves the scheme of the file
        // address as the one reason to refuse.
        QTest::newRow("http file address")
            << QByteArray("<MediaContainer><Codec url=\"http://127.0.0.1:1/files/codec\" fileSha=\"%SHA%\"/>"
                          "</MediaContainer>")
            << 200 << 200 << "not https" << false;
        QTest::newRow("file address on disk")
            << QByteArray("<MediaContainer><Codec url=\"file:///etc/passwd\" fileSha=\"%SHA%\"/></MediaContainer>")
            << 200 << 200 << "not https" << false;
        // Forty digits pass the format check, so the mismatch shows up only after the download.
        // That is why this row expects the file to be requested, unlike the malformed digests
        // above.
        QTest::newRow("wrong digest") << QByteArray(
            "<MediaContainer><Codec url=\"%URL%\" fileSha=\"" + QByteArray(40, '0') + "\"/></MediaContainer>")
                                      << 200 << 200 << "Checksum mismatch: got" << true;
        QTest::newRow("information request fails") << good << 404 << 200 << "HTTP download error:" << false;
        QTest::newRow("file request fails") << good << 200 << 404 << "Codec download HTTP request failed." << true;
    }

    void refusedReplies()
    {
        QFETCH(QByteArray, infoBody);
        QFETCH(int, infoStatus);
        QFETCH(int, fileStatus);
        QFETCH(QString, message);
        QFETCH(bool, fileRequested);
        m_infoBody = infoBody;
        m_infoStatus = infoStatus;
        m_fileStatus = fileStatus;

        const int mark = MessageRecorder::mark();
        const int files = requests("/files/codec");
        QVERIFY(fetch({ onDemandDecoder() }));
        // On failure this prints the messages since the mark, which show where the fetch really
        // stopped.
        QVERIFY2(MessageRecorder::contains(mark, message), qPrintable(MessageRecorder::since(mark).join('\n')));
        // Tells a refusal made from the description alone from one made after the download: the
        // count rises by one only for rows that expect the file request.
        QCOMPARE(requests("/files/codec"), files + (fileRequested ? 1 : 0));
        QVERIFY(!QFileInfo::exists(onDemandDecoder().getPath()));
        QVERIFY(!MessageRecorder::contains(mark, "Storing codec as"));
    }

    // Without an endpoint, or with one that is not https, nothing is asked for and the fetcher still ends,
    // from the event loop.
    void refusedEndpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("none") << QString();
        // Points at the running server's own port, so a request sent despite the scheme would
        // reach a listening server rather than fail for lack of one.
        QTest::newRow("http") << QString("http://127.0.0.1:%1/codecs").arg(m_server.port());
        QTest::newRow("not an address") << QString("codecs");
    }

    void refusedEndpoints()
    {
        QFETCH(QString, endpoint);
        CodecsFetcher::setCodecInfoEndpoint(endpoint);
        const int mark = MessageRecorder::mark();
        // Counts requests to every path, not just the description's, since nothing at all may be
        // asked for.
        const int before = m_server.requests().size();
        bool synchronous = true;
        QVERIFY(fetch({ onDemandDecoder() }, &synchronous));
        QVERIFY(!synchronous);
        QCOMPARE(m_server.requests().size(), before);
        QVERIFY(MessageRecorder::contains(mark, "not https"));
        QVERIFY(MessageRecorder::contains(mark, "Codec download failed."));
    }

    // A server that takes the connection and then says nothing cannot hold a fetch (and a load) for ever.
    void stalledServerFails()
    {
        QTcpServer silent;
        // Keeping the sockets open without reading or answering leaves the client waiting in the
        // TLS handshake. The server object owns them and deletes them when it goes out of scope.
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&]() {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held << socket;
        });
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        CodecsFetcher::setCodecInfoEndpoint(QString("https://127.0.0.1:%1/codecs").arg(silent.serverPort()));
        const int timeout = Downloader::transferTimeout();
        Downloader::setTransferTimeout(1000);
        const int mark = MessageRecorder::mark();
        const bool ended = fetch({ onDemandDecoder() });
        // The timeout is shared by all downloads, so it is put back before the checks: a failed
        // QVERIFY returns at once and would leave one second in force for later tests.
        Downloader::setTransferTimeout(timeout);
        QVERIFY(ended);
        // Proves that the connection was accepted, so the error came from the silence and not from
        // a refused connection.
        QVERIFY(!held.isEmpty());
        QVERIFY(MessageRecorder::contains(mark, "HTTP download error:"));
        QVERIFY(MessageRecorder::contains(mark, "Codec download failed."));
    }

    // A redirect is not followed, and its own body is no download: the request fails without data, and the
    // address it names is never asked for.
    void redirectIsNotFollowed()
    {
        QTcpServer server;
        QStringList requestLines;
        connect(&server, &QTcpServer::newConnection, this, [&]() {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [&requestLines, socket]() {
                    const QByteArray request = socket->peek(65536);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    const QByteArray line = request.left(request.indexOf("\r\n"));
                    requestLines << QString::fromLatin1(line);
                    const QByteArray reply = line.startsWith("GET /moved ")
                        ? "HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Length: 8\r\nConnection: close\r\n\r\n"
                          "redirect"
                        : "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ntarget";
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
            }
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString base = QString("http://127.0.0.1:%1").arg(server.serverPort());

        // The target itself is fetched.
        Downloader direct(QVariant(), QUrl(base + "/target"), Downloader::HeaderList(), this);
        QSignalSpy directDone(&direct, &Downloader::done);
        QVERIFY(directDone.wait(30000));
        QCOMPARE(directDone.at(0).at(1), QVariant(true));
        QCOMPARE(directDone.at(0).at(2).toByteArray(), QByteArray("target"));

        requestLines.clear();
        Downloader moved(QVariant("user data"), QUrl(base + "/moved"), Downloader::HeaderList(), this);
        QSignalSpy movedDone(&moved, &Downloader::done);
        QVERIFY(movedDone.wait(30000));
        QCOMPARE(movedDone.count(), 1);
        QCOMPARE(movedDone.at(0).at(0), QVariant("user data"));
        QCOMPARE(movedDone.at(0).at(1), QVariant(false));
        QCOMPARE(movedDone.at(0).at(2).toByteArray(), QByteArray());
        QCOMPARE(requestLines, QStringList { "GET /moved HTTP/1.1" });
    }

    // Certificates are checked whatever the user set for the media streams.
    void untrustedServer_data()
    {
        QTest::addColumn<bool>("ignoreSSLErrors");
        QTest::newRow("checks on") << false;
        QTest::newRow("user ignores SSL errors") << true;
    }

    void untrustedServer()
    {
        QFETCH(bool, ignoreSSLErrors);
        // As the configuration file sets it: the store's own writers refuse this setting.
        SettingsComponent::Get().sections().value("main")->setValue("ignoreSSLErrors", ignoreSSLErrors);
        CodecsFetcher::setCodecInfoEndpoint(m_untrusted.url("/codecs"));
        const int mark = MessageRecorder::mark();
        QVERIFY(fetch({ onDemandDecoder() }));
        SettingsComponent::Get().sections().value("main")->setValue("ignoreSSLErrors", false);
        QVERIFY(MessageRecorder::contains(mark, "HTTP download error:"));
        QVERIFY(MessageRecorder::contains(mark, "Codec download failed."));
        // Even with the user's setting on, no reply may get as far as being read.
        QVERIFY(!MessageRecorder::contains(mark, "Got reply:"));
    }

    void whatIsQueued_data()
    {
        QTest::addColumn<QList<CodecDriver>>("codecs");
        QTest::addColumn<int>("infoRequests");
        QTest::addColumn<bool>("synchronous");
        QTest::addColumn<QString>("message");

        CodecDriver present = onDemandDecoder();
        present.present = true;
        CodecDriver builtIn = onDemandDecoder();
        builtIn.external = false;
        // A name of its own, so that the expected message can be tied to this codec.
        builtIn.driver = "nowhere";
        // The synchronous column is true where nothing is left to download: done() then comes
        // before installCodecs() returns. A row that does download ends from the event loop.
        QTest::newRow("nothing") << QList<CodecDriver>() << 0 << true << QString();
        QTest::newRow("present") << QList<CodecDriver> { present } << 0 << true << QString();
        QTest::newRow("not downloadable") << QList<CodecDriver> { builtIn } << 0 << true
                                          << "Codec \"nowhere\" does not exist and is not downloadable.";
        // Two equal entries must lead to one request for the description and, through the check in
        // fetch(), to one done().
        QTest::newRow("the same codec twice")
            << QList<CodecDriver> { onDemandDecoder(), onDemandDecoder() } << 1 << false << QString();
    }

    void whatIsQueued()
    {
        QFETCH(QList<CodecDriver>, codecs);
        QFETCH(int, infoRequests);
        QFETCH(bool, synchronous);
        QFETCH(QString, message);
        const int mark = MessageRecorder::mark();
        const int before = requests(infoPath);
        bool wasSynchronous = false;
        QVERIFY(fetch(codecs, &wasSynchronous));
        QCOMPARE(wasSynchronous, synchronous);
        QCOMPARE(requests(infoPath), before + infoRequests);
        // An empty message means the row has no text to look for, not that the log must stay
        // silent.
        if (!message.isEmpty())
            QVERIFY(MessageRecorder::contains(mark, message));
        if (synchronous)
            QVERIFY(!MessageRecorder::contains(mark, "HTTP request:"));
    }

    // A stored file that the engine does not list is removed and fetched again.
    void brokenCodecFetchedAgain()
    {
        // The codec does not claim to be present although its file exists, which is the state the
        // fetcher takes for a broken install. Ending with m_file on disk shows that the old
        // content was replaced.
        QVERIFY(TestFiles::write(onDemandDecoder().getPath(), "broken"));
        const int mark = MessageRecorder::mark();
        QVERIFY(fetch({ onDemandDecoder() }));
        QVERIFY(MessageRecorder::contains(mark, "but is not known as installed - broken codec?"));
        QVERIFY(MessageRecorder::contains(mark, "Retrying download."));
        QCOMPARE(TestFiles::read(onDemandDecoder().getPath()), m_file);
    }

    // An item that needs an on-demand codec plays even when fetching it is refused at once.
    void refusalNeverHoldsTheLoad()
    {
        CodecsFetcher::setCodecInfoEndpoint(QString());
        const QString clip = TestMedia::videoWithAudio(20);
        QVERIFY(!clip.isEmpty());
        // The on-demand codec is named only in this metadata, nested as media, Part, Stream. The
        // clip itself plays without it, so a load that goes on after the refusal reaches Playing.
        const QVariantMap media { { "Part",
            QVariantList { QVariantMap {
                { "Stream", QVariantList { QVariantMap { { "codec", "dummy" }, { "channels", 2 } } } } } } } };
        const int mark = MessageRecorder::mark();
        player().load(TestMedia::url(clip), QVariantMap { { "autoplay", true } }, QVariantMap { { "media", media } });
        QTRY_VERIFY_WITH_TIMEOUT(player().state() == PlayerComponent::Playing, 60000);
        // Without this the test would also pass if the player had never tried to fetch the codec.
        QVERIFY(MessageRecorder::contains(mark, "Codec download failed."));
        player().stop();
        // Relies on the order of the state values: anything below Paused counts as stopped.
        // Waiting for it keeps this playback from running on into the next test.
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);
    }

    // Progress is logged at first, then only after a rise of more than ten points (16 to 26 is not).
    void progressLines()
    {
        Downloader downloader(QVariant(), QUrl(), Downloader::HeaderList(), this);
        const int mark = MessageRecorder::mark();
        // The rise is measured from the last logged value, not from the previous call. After 5, 12
        // is a rise of 7 and is skipped; 16 is 11 above 5 and is logged; 26 is exactly 10 above 16
        // and is skipped; 30 is 14 above 16 and is logged, as is 100.
        for (qint64 received : { 5, 12, 16, 26, 30, 100 })
            QVERIFY(QMetaObject::invokeMethod(
                &downloader, "downloadProgress", Q_ARG(qint64, received), Q_ARG(qint64, 100)));
        // With a total of 0 there is no percentage to work out, so this call must add no line and
        // must not divide by it.
        QVERIFY(QMetaObject::invokeMethod(&downloader, "downloadProgress", Q_ARG(qint64, 50), Q_ARG(qint64, 0)));
        QStringList lines;
        for (const QString& line : MessageRecorder::since(mark)) {
            if (line.startsWith("HTTP request at"))
                lines << line;
        }
        QCOMPARE(lines,
            (QStringList { "HTTP request at 5 % ( 5 / 100 )", "HTTP request at 16 % ( 16 / 100 )",
                "HTTP request at 30 % ( 30 / 100 )", "HTTP request at 100 % ( 100 / 100 )" }));
        // The calls above run directly, without an event loop, so the done() of the request for
        // the empty address is still to come and the spy is not too late. Its second argument
        // reports failure.
        QSignalSpy done(&downloader, &Downloader::done);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.at(0).at(1), QVariant(false));
    }

    // With the helper's executable missing its archive is fetched first; it cannot be unpacked and stays.
    void helperArchiveNotUnpacked()
    {
        // Holds only while helperStarted(), which writes the executable, has not run yet, so the
        // order of these two tests matters.
        QVERIFY(!QFileInfo::exists(ktnBinaryPath()));
        CodecDriver helper;
        helper.type = CodecType::Encoder;
        helper.format = "ac3";
        helper.driver = "ac3_ktn";
        // The encoder itself counts as present, so the request checked below is for the helper's
        // archive and not for a codec.
        helper.present = true;
        m_infoBody = "<MediaContainer><Codec url=\"%URL%\" fileSha=\"%SHA%\"/></MediaContainer>";
        const int mark = MessageRecorder::mark();
        const int before = requests(helperInfoPath);
        QVERIFY(fetch({ helper }));
        QCOMPARE(requests(helperInfoPath), before + 1);
        // The served bytes match their digest, so they are stored under the archive's name; they
        // are not a zip, so the failure comes at the unpacking step.
        QCOMPARE(TestFiles::read(ktnInstallPath() + ".zip"), m_file);
        QVERIFY(MessageRecorder::contains(mark, "Could not extract zip."));
        QVERIFY(!QFileInfo::exists(ktnBinaryPath()));
        QFile::remove(ktnInstallPath() + ".zip");
        // The helper's start fails (there is no executable) after this returns: wait for it, so that the
        // next test starts the helper afresh rather than meeting this start still pending.
        QTRY_VERIFY_WITH_TIMEOUT(!g_ktnProcess || g_ktnProcess->state() == QProcess::NotRunning, 30000);
    }

    // The stand-in helper lists its working directory and ends with status 3; a second start says so.
    void helperStarted()
    {
        const QString listing = TestEnvironment::home() + "/ktn-listing";
        // The listing is written outside the working directory, or it would show up in its own
        // output. The script adds the directory's path as the last line, and its status of 3 is
        // one that a normal success would not give.
        QVERIFY(TestFiles::write(ktnBinaryPath(),
            "#!/bin/sh\nls -1 > \"" + listing.toUtf8() + "\"\npwd >> \"" + listing.toUtf8() + "\"\nexit 3\n"));
        // The owner needs both rights: execute to start the script, and read because the shell
        // named in its first line opens the file.
        QVERIFY(QFile::setPermissions(ktnBinaryPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // A leftover in a subdirectory, missing from the expected names below: the fetcher has to
        // empty the working directory before it starts the helper.
        QVERIFY(TestFiles::write(g_ktnWorkDir + "/stale/file", "left over"));

        CodecDriver helper;
        helper.type = CodecType::Encoder;
        helper.format = "ac3";
        helper.driver = "ac3_ktn";
        helper.present = true;
        const int mark = MessageRecorder::mark();
        QVERIFY(fetch({ helper }));
        QVERIFY(g_ktnProcess);
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(mark, "KTN process finished: 3 NormalExit"), 30000);
        // Entries the fetcher must have put into the working directory by the time the helper
        // runs, since the script lists them as soon as it starts.
        QStringList expected { "Convert to Dolby Digital (High Quality - 640 kbps)",
            "Convert to Dolby Digital (Low Quality - 384 kbps)",
            "Convert to Dolby Digital Plus (High Quality - 384 kbps)",
            "Convert to Dolby Digital Plus (Max Quality - 1024 kbps)", "Convert to WAV (to 2ch or less)",
            "Convert to WAV (to 8ch or less)" };
        QStringList lines = QString::fromUtf8(TestFiles::read(listing)).split('\n', Qt::SkipEmptyParts);
        // Takes the path off the end before sorting, which would otherwise mix it in with the
        // names. Both lists are sorted because the order of ls depends on the locale.
        QCOMPARE(lines.takeLast(), g_ktnWorkDir);
        lines.sort();
        expected.sort();
        // As one text, so that a failure shows what the helper saw.
        QCOMPARE(lines.join(" | "), expected.join(" | "));
        QVERIFY(QFileInfo(g_ktnWorkDir).isDir());

        // A new mark is needed because the first run has already logged the same "finished" line,
        // which would satisfy the wait below at once.
        const int again = MessageRecorder::mark();
        CodecsFetcher::startKTN();
        QVERIFY(MessageRecorder::contains(again, "KTN died with exit code 3"));
        QVERIFY(MessageRecorder::contains(again, "Starting KTN."));
        // Waits for the second run to end too, as helperDirectoryRefused() expects to find the
        // process not running.
        QTRY_VERIFY_WITH_TIMEOUT(MessageRecorder::contains(again, "KTN process finished: 3 NormalExit"), 30000);
    }

    // A working directory that is not this user's own private directory is not used.
    void helperDirectoryRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to a directory") << "link";
        QTest::newRow("a file") << "file";
        QTest::newRow("another user's directory") << "foreign";
    }

    void helperDirectoryRefused()
    {
        QFETCH(QString, kind);
        const QString own = g_ktnWorkDir;
        const QString target = TestEnvironment::home() + "/elsewhere";
        // Sits behind the link in the "link" row: if the fetcher followed the link and emptied the
        // directory, this file would be lost.
        QVERIFY(TestFiles::write(target + "/precious", "keep"));
        const QString standIn = TestEnvironment::home() + "/standin-" + kind;
        if (kind == "link")
            QVERIFY(QFile::link(target, standIn));
        else if (kind == "file")
            QVERIFY(TestFiles::write(standIn, "x"));
        else {
            QVERIFY(QDir().mkpath(standIn));
            // Changing the owner takes root's rights, so for other users this row is skipped.
            // Under root, the id given below differs from the process's own.
            if (geteuid() != 0)
                QSKIP("only root can give a directory to another user");
            QCOMPARE(chown(QFile::encodeName(standIn).constData(), 65534, 65534), 0);
        }
        g_ktnWorkDir = standIn;
        const int mark = MessageRecorder::mark();
        CodecsFetcher::startKTN();
        g_ktnWorkDir = own;
        QVERIFY(MessageRecorder::contains(mark, "not a private directory"));
        QVERIFY(!MessageRecorder::contains(mark, "Starting KTN."));
        // The process object comes from helperStarted() and has ended there, so this pointer is
        // valid only when that test ran first.
        QCOMPARE(g_ktnProcess->state(), QProcess::NotRunning);
        QCOMPARE(TestFiles::read(target + "/precious"), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(standIn + "/Convert to WAV (to 2ch or less)"));
    }
};

// Needs an event loop for the network and the processes but no windows, so a plain core
// application is enough.
QTEST_GUILESS_MAIN(TestCodecsFetcher)
#include "tst_codecsfetcher.moc"
