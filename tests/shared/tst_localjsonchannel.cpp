/*
 * Drives LocalJsonServer and LocalJsonClient over real Unix sockets to pin down their line format,
 * their handling of the socket file, their limits and their refusal of other users. Most tests put
 * a plain Qt socket or a bare descriptor at one end, so that the exact bytes, the chunking and the
 * kernel's queue are under the test's control. Server and test share one thread, so the server
 * makes progress while a spy's wait() or a QTRY macro runs the event loop. The program also acts
 * as its own helper: when an environment variable is set, initTestCase() turns it into a racing
 * server instead of running tests.
 */
#include "shared/localjsonclient.h"
#include "shared/localjsonserver.h"
#include "shared/paths.h"

#include "messagerecorder.h"
#include "rawsockets.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextCodec>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// The data tables use these lists as column types, and addColumn() and QFETCH need a metatype for
// them.
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<int>)

namespace {
// These texts are matched as substrings of recorded log messages, so they have to follow the
// server's wording. One message may hold several of them and then counts for each.
const char* const parseWarning = "Failed to parse message from client:";
const char* const tooLongLine = "line longer than";
const char* const furtherWarnings = "Further warnings about this client are not logged";

// Counts messages, not occurrences: a message that holds the text twice adds one.
int countContaining(const QStringList& messages, const QString& text)
{
    return int(std::count_if(
        messages.begin(), messages.end(), [&](const QString& message) { return message.contains(text); }));
}

// Has to differ from root's uid, since the tests that use it run as root and need a peer that is
// somebody else.
const uid_t otherUid = 65534;

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The extra byte copies the terminating NUL that QByteArray keeps behind its data. The path,
    // NUL included, has to fit into sun_path.
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()) + 1);
    return address;
}

// Runs as another user in a child process: the effective user goes to otherUid (SO_PEERCRED reports
// that one), while the file-system user stays root so the owner-only socket can still be reached.
// Only raw system calls after fork().
void becomeOtherUserKeepingFileAccess()
{
    // The -1 arguments leave the real and saved user as root, and that is what permits the next
    // call. The order matters: changing the effective user also moves the file-system user, so
    // that one has to be set back afterwards.
    syscall(SYS_setresuid, -1, otherUid, -1);
    syscall(SYS_setfsuid, 0);
}

// Returns the child's exit code, or -1 if it was ended by a signal or had to be killed at the
// timeout. It polls instead of blocking because the child may be waiting for a server in this very
// process, which can answer only while qWait() runs the event loop.
int waitForChild(pid_t child, int timeoutMs)
{
    int status = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // The second waitpid() blocks, but only briefly after SIGKILL, and reaps the child so that
        // no zombie stays behind.
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        QTest::qWait(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This test program started again as one of several servers that listen on the same channel at the
// same moment: it says "ready", listens when a line arrives on standard input, reports the outcome
// and keeps its server until standard input closes.
const char* const racingChannelVariable = "ORVELLE_TEST_RACING_CHANNEL";

// The child's half of serversStartedTogether(). It never returns, so the child runs no test
// functions.
[[noreturn]] void runRacingServer(const QString& channel)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    char line[16];
    fputs("ready\n", stdout);
    // Standard output is a pipe here and therefore fully buffered. Without the flush the parent
    // would not see the line while this process waits for input.
    fflush(stdout);
    // Stays 2 if standard input closes before the starting line arrives, which the parent's check
    // for exit code 0 would catch.
    int status = 2;
    if (fgets(line, sizeof(line), stdin)) {
        // Lives in this block so that its destructor runs before _exit(), which runs no
        // destructors for local objects. The parent checks that the socket file is gone after the
        // exit.
        LocalJsonServer server(channel);
        fputs(server.listen() ? "listening\n" : "refused\n", stdout);
        fflush(stdout);
        // Blocks without an event loop. The server only has to hold the channel here, not to serve
        // clients.
        while (fgets(line, sizeof(line), stdin)) { }
        status = 0;
    }
    fflush(stdout);
    // Leaves without the test framework's own shutdown. _exit() does not flush stdio either, hence
    // the fflush() before it.
    _exit(status);
}
}

class TestLocalJsonChannel : public QObject {
    Q_OBJECT

    QString m_channel;
    // Counts up for every test row and is not reset, so one row's socket path is not used again by
    // a later row: tstchannel1, tstchannel2 and so on.
    int m_counter = 0;

    // The raw sockets and file checks use this path while the channel classes get only the channel
    // name, so the tests also rely on both leading to the same file.
    QString path() const { return Paths::socketName(m_channel); }

    // True when a channel client can reach the server and its message arrives.
    bool deliversTo(LocalJsonServer& server)
    {
        // The spy has to exist before the client connects, or an early message could go
        // unrecorded.
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        LocalJsonClient client(m_channel);
        client.connectToServer();
        // The kernel completes a connection as soon as it is queued, so waitForConnected() can
        // succeed before the server has accepted. The accepting and reading happen inside
        // received.wait(), which runs the event loop.
        return client.waitForConnected(5000) && client.sendMessage({ { "x", "y" } }) && received.wait(5000);
    }

    // A connected pair: a listening channel server and its server-side socket for a raw client.
    QLocalSocket* acceptRawClient(LocalJsonServer& server, QLocalSocket& raw)
    {
        // Returns null if either side fails to connect within its time. The returned socket
        // belongs to the server's side and is deleted after the raw client leaves, so use it only
        // while raw stays connected.
        QSignalSpy connected(&server, &LocalJsonServer::clientConnected);
        raw.connectToServer(server.serverPath());
        if (!raw.waitForConnected(5000) || !connected.wait(5000))
            return nullptr;
        return connected.first().first().value<QLocalSocket*>();
    }

private slots:
    void initTestCase()
    {
        // Has to come first: a racing child must not install the recorder or go on to any test.
        if (qEnvironmentVariableIsSet(racingChannelVariable))
            runRacingServer(qEnvironmentVariable(racingChannelVariable));
        MessageRecorder::install();
        // Lets QSignalSpy store the socket pointer that clientConnected carries, which
        // acceptRawClient() and serverToClient() read back.
        qRegisterMetaType<QLocalSocket*>();
    }
    // QTest calls init() and cleanup() around each data row, not just around each function, so
    // rows do not share a socket path.
    void init() { m_channel = QStringLiteral("tstchannel%1").arg(++m_counter); }
    // Needed for tests that bind the path themselves, since closing a raw socket does not remove
    // its file. Where the file is already gone, the failed remove has no effect.
    void cleanup() { QFile::remove(path()); }

    // The rest of the user-name rule is in the paths tests; this is the part about the encoding.
    void socketPathUserNameIsUtf8()
    {
        QTextCodec* savedCodec = QTextCodec::codecForLocale();
        const QByteArray savedUser = qgetenv("USER");
        // A failing QCOMPARE returns from the function at once. The guard puts the codec and the
        // variable back in that case too, so later tests still compute their usual paths.
        auto restore = qScopeGuard([&] {
            QTextCodec::setCodecForLocale(savedCodec);
            qputenv("USER", savedUser);
        });
        // Start-up sets LC_ALL to "C": the name must not depend on the locale's encoding.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        // The bytes C3 BC are one character in UTF-8 but two in ISO-8859-1. Decoding with the
        // locale's codec would therefore give a longer name and fail the comparison below. The
        // escape ends at the "r", which is not a hex digit.
        qputenv("USER", "j\xc3\xbcrgen");
        QCOMPARE(Paths::socketName("chan"), QString::fromUtf8("/tmp/qzk_chan_j\xc3\xbcrgen.sock"));
    }

    // What a client puts on the wire, read by a plain local server.
    void sendMessageWire_data()
    {
        // An empty map is refused and puts nothing on the wire, whereas a map with a null value
        // counts as a message. The nested row lists "b" before "a" to show that keys go out
        // sorted.
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("empty map") << QVariantMap() << false << QByteArray();
        QTest::newRow("null value") << QVariantMap { { "key", QVariant() } } << true
                                    << QByteArray("{\"key\":null}\r\n");
        QTest::newRow("appStart") << QVariantMap { { "command", "appStart" } } << true
                                  << QByteArray("{\"command\":\"appStart\"}\r\n");
        QTest::newRow("nested values") << QVariantMap { { "b", QVariantMap { { "c", true } } },
            { "a", QVariantList { 1.5, "x" } } }
                                       << true << QByteArray("{\"a\":[1.5,\"x\"],\"b\":{\"c\":true}}\r\n");
    }

    void sendMessageWire()
    {
        QFETCH(QVariantMap, message);
        QFETCH(bool, sent);
        QFETCH(QByteArray, wire);

        QLocalServer plain;
        QVERIFY(plain.listen(path()));
        LocalJsonClient client(m_channel);
        client.connectToServer();
        QVERIFY(client.waitForConnected(5000));
        // Accepts the queued connection directly, without an event loop.
        QVERIFY(plain.waitForNewConnection(5000));
        QLocalSocket* peer = plain.nextPendingConnection();

        QCOMPARE(client.sendMessage(message), sent);
        // A marker line after it shows that nothing else went out.
        QVERIFY(client.sendMessage({ { "end", 1 } }));
        // For the empty map this is the marker alone, so any stray byte from the refused message
        // shows up as a difference.
        const QByteArray expected = wire + "{\"end\":1}\r\n";
        QByteArray received;
        // The macro evaluates this repeatedly, and each readAll() appends just the newly arrived
        // bytes. Comparing with >= lets surplus bytes end the wait, and the next line then reports
        // them instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= expected.size(), 10000);
        QCOMPARE(received, expected);
    }

    // Lines written by a raw client in chunks; after the server has read each chunk, the number of
    // messages it has reported so far.
    void readMessages_data()
    {
        // counts runs parallel to chunks and holds running totals. For the split message it is 0,
        // 1: nothing is reported after the first half and one message after the second.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QVariantList>("messages");
        QTest::addColumn<int>("warnings");

        const QVariantMap a { { "a", 1 } }, b { { "b", "two" } };
        QTest::newRow("two messages in one read") << QList<QByteArray> { "{\"a\":1}\r\n{\"b\":\"two\"}\r\n" }
                                                  << QList<int> { 2 } << QVariantList { a, b } << 0;
        QTest::newRow("one message split over two reads")
            << QList<QByteArray> { "{\"a\":", "1}\r\n" } << QList<int> { 0, 1 } << QVariantList { a } << 0;
        QTest::newRow("line ended by LF alone")
            << QList<QByteArray> { "{\"a\":1}\n" } << QList<int> { 1 } << QVariantList { a } << 0;
        // An array is valid JSON but not an object. It still counts as a message, with an empty
        // map and no warning, unlike the bare value further down.
        QTest::newRow("array line gives an empty map")
            << QList<QByteArray> { "[1,2]\r\n" } << QList<int> { 1 } << QVariantList { QVariantMap() } << 0;
        QTest::newRow("line of words") << QList<QByteArray> { "hello there\r\n" } << QList<int> { 0 } << QVariantList()
                                       << 1;
        QTest::newRow("blank line") << QList<QByteArray> { "\r\n" } << QList<int> { 0 } << QVariantList() << 1;
        QTest::newRow("bare value") << QList<QByteArray> { "42\r\n" } << QList<int> { 0 } << QVariantList() << 1;
        // One unreadable line costs one warning and must not swallow its neighbours in the same
        // read, hence two messages.
        QTest::newRow("bad line between good ones")
            << QList<QByteArray> { "{\"a\":1}\r\nnot json\r\n{\"b\":\"two\"}\r\n" } << QList<int> { 2 }
            << QVariantList { a, b } << 1;
    }

    void readMessages()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, counts);
        QFETCH(QVariantList, messages);
        QFETCH(int, warnings);

        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QLocalSocket raw;
        QLocalSocket* peer = acceptRawClient(server, raw);
        QVERIFY(peer);
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);

        // Each call makes the test expect one such warning, and the test fails if one of them does
        // not come.
        for (int i = 0; i < warnings; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to parse message from client: \".+\"$"));
        for (int i = 0; i < chunks.size(); ++i) {
            // A fresh spy per chunk makes the loop wait until the server side has read that chunk
            // before the next is written. Written back to back, the two halves of the split row
            // could arrive in one read and the count of 0 in between would never be seen.
            QSignalSpy read(peer, &QLocalSocket::readyRead);
            raw.write(chunks[i]);
            QVERIFY(raw.waitForBytesWritten(5000));
            QVERIFY(read.wait(5000));
            // Checked with no further waiting, so the server has to report complete lines during
            // the same read that brings them in.
            QCOMPARE(received.count(), counts[i]);
        }

        QVariantList got;
        for (const QList<QVariant>& arguments : received) {
            // The array row relies on this: the argument is still a map, just an empty one.
            QCOMPARE(arguments.first().userType(), int(QMetaType::QVariantMap));
            got << arguments.first();
        }
        QCOMPARE(got, messages);
    }

    void serverToClient()
    {
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy connected(&server, &LocalJsonServer::clientConnected);
        LocalJsonClient client(m_channel);
        QSignalSpy received(&client, &LocalJsonClient::messageReceived);
        client.connectToServer();
        QVERIFY(client.waitForConnected(5000));
        // The client can be connected while still queued in the kernel. The server-side socket
        // exists only after this wait has let the server accept.
        QVERIFY(connected.wait(5000));
        auto* peer = connected.first().first().value<QLocalSocket*>();

        QVERIFY(LocalJsonServer::sendMessage({ { "version", "1.0.0" } }, peer));
        QVERIFY(LocalJsonServer::sendMessage({ { "n", 2 } }, peer));
        QVERIFY(!LocalJsonServer::sendMessage(QVariantMap(), peer));
        // The two messages may arrive in one read, and the checks after this also fix their order.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 10000);
        QCOMPARE(received.at(0).first().toMap(), (QVariantMap { { "version", "1.0.0" } }));
        QCOMPARE(received.at(1).first().toMap(), (QVariantMap { { "n", 2 } }));

        // And the other way round, from the channel client to the channel server.
        QSignalSpy fromClient(&server, &LocalJsonServer::messageReceived);
        QVERIFY(client.sendMessage({ { "command", "appStart" } }));
        QVERIFY(fromClient.wait(5000));
        QCOMPARE(fromClient.first().first().toMap(), (QVariantMap { { "command", "appStart" } }));
    }

    void socketIsOwnerOnly()
    {
        LocalJsonServer server(m_channel);
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Listening to socket: \"%1\"").arg(path())));
        QVERIFY(server.listen());
        struct stat info;
        // lstat() does not follow links, so a symbolic link at the path would fail the socket
        // check instead of being judged by its target.
        QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // The mask covers the set-user, set-group and sticky bits too, so none of them may be set
        // either.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, geteuid());
    }

    void leftoverSocketIsRemoved()
    {
        QVERIFY(RawSockets::makeLeftover(path()));
        const ino_t leftover = RawSockets::inode(path());

        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        // Another inode means the server replaced the leftover with a file of its own.
        QVERIFY(RawSockets::inode(path()) != leftover);
        QVERIFY(deliversTo(server));
    }

    void closedServerRemovesItsSocket()
    {
        {
            LocalJsonServer server(m_channel);
            QVERIFY(server.listen());
            QVERIFY(QFile::exists(path()));
        }
        // The server was destroyed at the end of the block above, and its destructor is what has
        // to remove the file.
        QVERIFY(!QFile::exists(path()));
    }

    void runningServerIsLeftAlone_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("channel server") << false;
        QTest::newRow("server with a full backlog") << true;
    }

    void runningServerIsLeftAlone()
    {
        QFETCH(bool, busy);

        std::unique_ptr<LocalJsonServer> first;
        // -1 marks a descriptor that was not opened, so the guard can skip it in the row that uses
        // no raw server.
        int rawServer = -1, filler = -1;
        auto closeRaw = qScopeGuard([&] {
            if (filler >= 0)
                ::close(filler);
            if (rawServer >= 0)
                ::close(rawServer);
        });
        // A full queue is the hard case: a connection attempt does not get through although the
        // server is alive. On Linux a non-blocking connect then fails with EAGAIN, while a socket
        // without a listener gives ECONNREFUSED. The second server must not take the former for a
        // leftover and replace the file.
        if (busy) {
            // Backlog 0 holds one connection that nobody accepts; the next one cannot get in.
            rawServer = RawSockets::listening(path(), 0);
            QVERIFY(rawServer >= 0);
            filler = RawSockets::connectTo(path());
        } else {
            first = std::make_unique<LocalJsonServer>(m_channel);
            QVERIFY(first->listen());
        }
        const ino_t before = RawSockets::inode(path());

        {
            LocalJsonServer second(m_channel);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to listen to local socket: \".+\"$"));
            QVERIFY(!second.listen());
            QCOMPARE(second.serverError(), QAbstractSocket::AddressInUseError);
        }
        // Neither the failed listen nor the end of that server touched the running one's file.
        QCOMPARE(RawSockets::inode(path()), before);

        // The raw server never accepts anybody, so delivery can be checked only with a channel
        // server.
        if (!busy)
            QVERIFY(deliversTo(*first));
    }

    // Servers in separate processes, let go at the same moment, round after round: exactly one
    // listens, the others are refused, and the one socket file goes with the one that listened.
    void serversStartedTogether_data()
    {
        QTest::addColumn<bool>("leftover");
        QTest::newRow("nothing at the path") << false;
        QTest::newRow("leftover socket at the path") << true;
    }

    void serversStartedTogether()
    {
        QFETCH(bool, leftover);
        const int servers = 4;
        // The interleaving differs from run to run, so one round would say little about the race.
        for (int round = 0; round < 10; ++round) {
            // Made anew for each round, because the winner of the round before removed the socket
            // file when it ended.
            if (leftover)
                QVERIFY(RawSockets::makeLeftover(path()));
            QProcessEnvironment environment = TestEnvironment::processEnvironment();
            // The child inherits the channel through this variable, and its initTestCase() then
            // enters runRacingServer().
            environment.insert(racingChannelVariable, m_channel);
            std::vector<std::unique_ptr<QProcess>> processes;
            // Declared after the vector, so it runs before the QProcess objects are destroyed. It
            // also stops the children when a check returns early; killing one that has already
            // finished does nothing.
            auto stopAll = qScopeGuard([&] {
                for (auto& process : processes) {
                    process->kill();
                    process->waitForFinished(30000);
                }
            });
            for (int i = 0; i < servers; ++i) {
                processes.push_back(std::make_unique<QProcess>());
                QProcess& process = *processes.back();
                process.setProcessEnvironment(environment);
                // The test log goes elsewhere: standard output carries only the server's lines.
                process.start(QCoreApplication::applicationFilePath(), { "-o", "/dev/null,txt" });
                QVERIFY(process.waitForStarted(30000));
            }
            // Asks canReadLine() first, because a line that is already buffered would not cause
            // another readyRead. When the time runs out it returns whatever there is, possibly
            // nothing, and the caller's comparison fails.
            auto readLine = [](QProcess& process) {
                QDeadlineTimer deadline(30000);
                while (!process.canReadLine() && !deadline.hasExpired())
                    process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
                return process.readLine().trimmed();
            };
            // Waiting for all of them first takes the differing start-up times out of the race.
            for (auto& process : processes)
                QCOMPARE(readLine(*process), QByteArray("ready"));
            // write() mostly just queues the line and the next loop pushes it out. Keeping the
            // loops apart brings the releases close together.
            for (auto& process : processes)
                process->write("go\n");
            for (auto& process : processes)
                process->waitForBytesWritten(30000);

            QByteArrayList outcomes;
            for (auto& process : processes)
                outcomes << readLine(*process);
            // Which process wins is not predictable, so the outcomes are compared sorted:
            // "listening" sorts before "refused", giving one of the former and three of the
            // latter.
            std::sort(outcomes.begin(), outcomes.end());
            QByteArrayList expected { "listening" };
            while (expected.size() < servers)
                expected << "refused";
            QCOMPARE(outcomes, expected);
            QVERIFY(QFile::exists(path()));

            // Closing the channel ends the child's fgets() loop, which destroys its server and
            // exits with 0. The file is checked only after all four have gone.
            for (auto& process : processes) {
                process->closeWriteChannel();
                QVERIFY(process->waitForFinished(30000));
                QCOMPARE(process->exitCode(), 0);
            }
            QVERIFY2(!QFile::exists(path()), qPrintable(QString("round %1").arg(round)));
        }
    }

    // The server's sockets go with their clients: a message sent right before the hang-up still
    // arrives, and the socket object is deleted.
    void clientsAreReleasedWhenTheyGo()
    {
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        // A QPointer turns null when its object is deleted, which is how the test sees the
        // deletion without touching a dead socket.
        QList<QPointer<QLocalSocket>> accepted;
        connect(&server, &LocalJsonServer::clientConnected, this,
            [&](QLocalSocket* socket) { accepted << QPointer<QLocalSocket>(socket); });

        for (int i = 0; i < 20; ++i) {
            const int fd = RawSockets::connectTo(path());
            QVERIFY(fd >= 0);
            const QByteArray line = QByteArray("{\"n\":") + QByteArray::number(i) + "}\n";
            // Waits until the socket can take the line, so the single write() below is expected to
            // go out whole.
            pollfd writable { fd, POLLOUT, 0 };
            QCOMPARE(::poll(&writable, 1, 10000), 1);
            // Neither write() nor the close() after it runs the event loop, so each client has
            // hung up before the server can read its line. The server has to drain the data before
            // it acts on the end of the connection.
            QCOMPARE(::write(fd, line.constData(), size_t(line.size())), ssize_t(line.size()));
            ::close(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 20, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(server.clients().isEmpty(), 30000);
        QCOMPARE(accepted.size(), 20);
        // Deletion may come later than the removal from clients(), so this too is polled while the
        // event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(accepted.begin(), accepted.end(), [](auto& p) { return p.isNull(); }), 30000);
        QCOMPARE(server.findChildren<QLocalSocket*>().size(), 0);
    }

    // An unended line is dropped once it passes the bound, with one warning, as its bytes arrive;
    // the line after it is read as usual. writes: the chunks written in turn.
    void longLinesAreDropped_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<bool>("firstDelivered");

        // The bound does not count the line feed: bound + 1 bytes with LF are delivered, bound + 2
        // are dropped.
        const qint64 bound = LocalJsonServer::maxLineLength;
        // A valid object padded with blanks to a given length, LF included.
        auto object = [](qint64 length) {
            QByteArray line = "{\"a\":1}";
            // Leaves room for the 7 bytes of the object and the final LF. For a length of 20 that
            // is 12 blanks, and 7 + 12 + 1 = 20.
            line += QByteArray(int(length - line.size() - 1), ' ');
            return line + "\n";
        };
        QTest::newRow("line at the bound") << QList<QByteArray> { object(bound + 1) } << true;
        QTest::newRow("one byte over, in one write") << QList<QByteArray> { object(bound + 2) } << false;
        QList<QByteArray> chunks;
        // 48 chunks of 64 KiB make 3 MiB without a line end, so the server has to discard bytes
        // long before it sees one.
        for (int i = 0; i < 48; ++i)
            chunks << QByteArray(64 * 1024, 'x');
        chunks << "\n";
        QTest::newRow("3 MiB in small writes, then its end") << chunks << false;
        // The "zz" is still the tail of the dropped line. If the server forgot that, it would read
        // it as a line of its own and log a second parse warning.
        QTest::newRow("end of the long line comes with the next line")
            << QList<QByteArray> { QByteArray(int(bound) + 10, 'y'), QByteArray("zz\n") } << false;
    }

    void longLinesAreDropped()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(bool, firstDelivered);

        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QLocalSocket raw;
        QLocalSocket* peer = acceptRawClient(server, raw);
        QVERIFY(peer);
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        const int mark = MessageRecorder::mark();

        qint64 largestBuffer = 0;
        for (const QByteArray& chunk : writes) {
            raw.write(chunk);
            QVERIFY(raw.waitForBytesWritten(10000));
            // Wait until the server has taken the chunk out of the kernel's buffer.
            QTRY_VERIFY_WITH_TIMEOUT(raw.bytesToWrite() == 0, 10000);
            // Runs the event loop once so that the server can read before the buffer is measured.
            QTest::qWait(0);
            largestBuffer = qMax(largestBuffer, peer->bytesAvailable());
        }
        raw.write("{\"after\":true}\n");
        QVERIFY(raw.waitForBytesWritten(10000));
        // Looks at the last message, since in the first row the padded object is delivered ahead
        // of this one. Its arrival shows that reading resumed at the right line start.
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().first().toMap().contains("after"), 30000);

        // Two are the padded object and the closing line; one is the closing line alone.
        QCOMPARE(received.count(), firstDelivered ? 2 : 1);
        const QStringList messages = MessageRecorder::since(mark);
        QCOMPARE(countContaining(messages, tooLongLine), firstDelivered ? 0 : 1);
        QCOMPARE(countContaining(messages, parseWarning), firstDelivered ? 0 : 1);
        // The allowance of 128 KiB above the bound is for bytes read but not yet discarded. A
        // server that kept a whole long line until its end would go past it.
        QVERIFY2(
            largestBuffer <= LocalJsonServer::maxLineLength + 128 * 1024, qPrintable(QString::number(largestBuffer)));
    }

    // A client's unreadable lines are warned about a bounded number of times, and each client has its
    // own count.
    void warningsAreBoundedPerClient()
    {
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        const int mark = MessageRecorder::mark();

        // 500 lines per client have to stay above maxClientWarnings, or the limit would not be
        // reached.
        QByteArray garbage;
        for (int i = 0; i < 500; ++i)
            garbage += "not json " + QByteArray::number(i) + "\n";
        for (int client = 0; client < 2; ++client) {
            // Goes out of scope after each pass, so the second pass is a new connection with a
            // count of its own.
            QLocalSocket raw;
            QVERIFY(acceptRawClient(server, raw));
            // The readable line comes last on the same stream, so once it is reported, the 500
            // lines before it have been handled.
            raw.write(garbage + "{\"done\":1}\n");
            QVERIFY(raw.waitForBytesWritten(10000));
            QTRY_COMPARE_WITH_TIMEOUT(received.count(), client + 1, 30000);
        }
        const QStringList messages = MessageRecorder::since(mark);
        // A count shared by both clients would give maxClientWarnings here instead of twice that,
        // and one closing notice instead of two.
        QCOMPARE(countContaining(messages, parseWarning), 2 * LocalJsonServer::maxClientWarnings);
        QCOMPARE(countContaining(messages, furtherWarnings), 2);
    }

    // Past the bound, clients wait in the backlog and are taken as others leave; nothing is lost.
    void clientsAreBounded()
    {
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        const int total = LocalJsonServer::maxClients + 5;
        std::vector<std::unique_ptr<LocalJsonClient>> clients;
        for (int i = 0; i < total; ++i) {
            clients.push_back(std::make_unique<LocalJsonClient>(m_channel));
            clients.back()->connectToServer();
            // Succeeds for the five surplus clients as well: the kernel queues them, and their
            // messages wait in its buffers until the server accepts them.
            QVERIFY(clients.back()->waitForConnected(10000));
            QVERIFY(clients.back()->sendMessage({ { "n", i } }));
            QVERIFY(clients.back()->waitForBytesWritten(10000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), LocalJsonServer::maxClients, 30000);
        QCOMPARE(server.clients().size(), LocalJsonServer::maxClients);

        for (int i = 0; i < 5; ++i)
            clients[size_t(i)]->disconnectFromServer();
        // The five that leave were served long before, so the new messages can come only from
        // those that waited. Five out and five in bring the list back to total - 5, which equals
        // maxClients.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), total, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.clients().size(), total - 5, 30000);
    }

    // While the process has no descriptor to spare, clients wait; once descriptors are free they are
    // served, and the socket stays the running server's all along.
    void descriptorExhaustionDoesNotEndListening()
    {
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        const ino_t inode = RawSockets::inode(path());

        // Connected and written to before the limit is lowered, while the server has not accepted
        // it yet. What remains for the server is the step that needs a new descriptor.
        const int client = RawSockets::connectTo(path());
        QVERIFY(client >= 0);
        auto closeClient = qScopeGuard([&] { ::close(client); });
        const QByteArray line = "{\"waited\":true}\n";
        QCOMPARE(::write(client, line.constData(), size_t(line.size())), ssize_t(line.size()));

        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        std::vector<int> fillers;
        // Covers the early returns. On the normal path the list has been cleared by then and only
        // the limit is set once more.
        auto release = qScopeGuard([&] {
            for (int fd : fillers)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        });
        const int mark = MessageRecorder::mark();
        {
            // Lower the limit to just above what is open, then take what is left.
            int highest = 0;
            // F_GETFD fails for a number that is not open, so this finds the highest open
            // descriptor. The cap keeps the scan short where the limit is very large.
            for (int fd = 0; fd < 65536 && fd < int(saved.rlim_cur); ++fd) {
                if (::fcntl(fd, F_GETFD) != -1)
                    highest = fd;
            }
            rlimit low = saved;
            // The limit is one more than the highest number allowed. With 20 as the highest open
            // descriptor it becomes 36, which leaves 21 to 35 and any gaps below.
            low.rlim_cur = rlim_t(highest + 16);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
            // dup() takes the lowest free number each time, so gaps are filled too, until it
            // fails.
            for (int fd; (fd = ::dup(0)) >= 0;)
                fillers.push_back(fd);
            // Confirms that the loop ended at the limit and not for another reason, such as a
            // closed standard input, which would give EBADF.
            QCOMPARE(errno, EMFILE);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            MessageRecorder::contains(mark, "Cannot accept clients on local socket for now:"), 30000);
        QCOMPARE(received.count(), 0);
        for (int fd : fillers)
            ::close(fd);
        // Keeps the guard from closing these numbers a second time, when they may already belong
        // to other files.
        fillers.clear();
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        // No new client connects here, so the server has to resume accepting by itself.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
        QCOMPARE(received.first().first().toMap(), (QVariantMap { { "waited", true } }));
        QCOMPARE(RawSockets::inode(path()), inode);
        QVERIFY(deliversTo(server));
        // A second server still finds the path taken by a running one.
        LocalJsonServer second(m_channel);
        QVERIFY(!second.listen());
        QCOMPARE(RawSockets::inode(path()), inode);
    }

    void foreignLeftoverIsLeftAlone()
    {
        // Only a privileged process can change a file's owner.
        if (geteuid() != 0)
            QSKIP("Needs root to give a file to another user");
        QVERIFY(RawSockets::makeLeftover(path()));
        // After this a root server could still delete the file, so it stays only if the server
        // itself declines to touch it.
        QCOMPARE(::lchown(QFile::encodeName(path()).constData(), otherUid, otherUid), 0);
        const ino_t before = RawSockets::inode(path());

        LocalJsonServer server(m_channel);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Failed to listen to local socket: \".*another user.*\"$"));
        QVERIFY(!server.listen());
        QCOMPARE(RawSockets::inode(path()), before);
    }

    void peerOfAnotherUserIsRefused()
    {
        if (geteuid() != 0)
            QSKIP("Needs root to connect as another user");
        LocalJsonServer server(m_channel);
        QVERIFY(server.listen());
        QSignalSpy connected(&server, &LocalJsonServer::clientConnected);
        QSignalSpy received(&server, &LocalJsonServer::messageReceived);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Refused a peer of another user on local socket: \"%1\" uid: %2")
                           .arg(path())
                           .arg(otherUid)));

        // Built before fork(), because the child is to make only raw system calls and the path
        // conversion allocates memory.
        const sockaddr_un address = addressOf(path());
        const pid_t child = fork();
        // The exit code tells the parent what happened: 0 the server hung up, 2 it did not, 3 no
        // connection, 4 the write failed.
        if (child == 0) {
            // Has to come before connect(), since the kernel records the credentials that the
            // server reads at that moment.
            becomeOtherUserKeepingFileAccess();
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                _exit(3);
            const char line[] = "{\"command\":\"appStart\"}\r\n";
            if (::write(fd, line, sizeof(line) - 1) < 0)
                _exit(4);
            // The server must hang up on us.
            pollfd wait { fd, POLLIN, 0 };
            char byte;
            // End of file gives 0, and a close with our line still unread may give a reset, -1.
            // Both count as a hang-up; a byte received or a timeout does not.
            _exit(::poll(&wait, 1, 20000) == 1 && ::read(fd, &byte, 1) <= 0 ? 0 : 2);
        }
        QVERIFY(child > 0);
        // The server refuses the peer while waitForChild() runs the event loop, so this wait is
        // also what drives the server.
        QCOMPARE(waitForChild(child, 30000), 0);
        QTest::qWait(0);
        QCOMPARE(connected.count(), 0);
        QCOMPARE(received.count(), 0);
    }

    void serverOfAnotherUserIsRefused()
    {
        if (geteuid() != 0)
            QSKIP("Needs root to listen as another user");
        // The child reports through ready that it is listening, and hold keeps it alive until the
        // parent closes its end.
        int ready[2], hold[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(hold), 0);
        const sockaddr_un address = addressOf(path());
        const pid_t child = fork();
        // The child has to close its own copy of hold[1]. Otherwise its read() on hold[0] would
        // never see the end of the pipe and the child would not exit.
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            // Has to precede listen(), whose credentials are the ones a connecting client sees.
            // The file itself is still created as root's, so only the peer's credentials give the
            // other user away.
            becomeOtherUserKeepingFileAccess();
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 5) != 0)
                _exit(3);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                _exit(4);
            // Listen until the test closes its end of the pipe.
            while (::read(hold[0], &byte, 1) > 0) { }
            _exit(0);
        }
        QVERIFY(child > 0);
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        // Blocks until the child listens. With the parent's copy of ready[1] closed, a child that
        // exits early makes this return 0 and fail instead of hanging.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));

        LocalJsonClient client(m_channel);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Refused a peer of another user on local socket: \"%1\" uid: %2")
                           .arg(path())
                           .arg(otherUid)));
        client.connectToServer();
        // The result is ignored on purpose: the connection may stand for a moment before the
        // client drops it, and only the state afterwards counts.
        client.waitForConnected(5000);
        QCOMPARE(client.state(), QLocalSocket::UnconnectedState);
        QVERIFY(!client.sendMessage({ { "command", "appStart" } }));

        ::close(hold[1]);
        ::close(ready[0]);
        QCOMPARE(waitForChild(child, 30000), 0);
    }
};

// Creates a QCoreApplication, which gives the sockets an event loop without needing a display. The
// moc include is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLocalJsonChannel)
#include "tst_localjsonchannel.moc"
