/*
 * Runs the input component with its socket backend inside the test process and talks to it as a
 * real client on the "inputSocket" channel. The backend found in initTestCase is shared by the
 * later cases, so they depend on that setup having succeeded. Most cases pass their lines to
 * pressesFor, which adds a sentinel packet and collects the receivedInput signals until the
 * sentinel comes back. Cases about where a press ends up also watch hostInput, for the page, and
 * m_receiver, for host commands.
 */
#include "input/inputcomponent.h"
#include "input/inputmapping.h"
#include "input/inputsdl.h"
#include "input/inputsocket.h"
#include "settings/settingscomponent.h"
#include "shared/localjsonclient.h"
#include "shared/localjsonserver.h"
#include "shared/version.h"
#include "system/systemcomponent.h"

#include "messagerecorder.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "togglecounter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSet>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <SDL.h>

#include <memory>
#include <vector>

namespace {
// The first three are prefixes, matched at the start of a logged message that may go on.
// furtherWarnings is compared with whole messages in randomLines, so it must be the complete text.
const char* const missingFields = "Got packet from client but it was missing the important fields";
const char* const tooLongField = "Refused packet from client whose source or keycode is longer than";
const char* const parseWarning = "Failed to parse message from client:";
const char* const furtherWarnings = "Further warnings about this client are not logged";

// The packet that closes each case: once its press has arrived, every line before it was handled.
const QByteArray sentinelLine = "{\"client\":\"t\",\"source\":\"sentinel\",\"keycode\":\"end\"}\n";

// The values are put in without JSON escaping, so they must hold no quotes, backslashes or control
// characters. The final newline ends the line for the server.
QByteArray packet(const QString& client, const QString& source, const QString& keycode)
{
    return QStringLiteral("{\"client\":\"%1\",\"source\":\"%2\",\"keycode\":\"%3\"}\n")
        .arg(client, source, keycode)
        .toUtf8();
}

// Reads Linux's /proc. Listing the directory can itself hold a descriptor, so a count means
// something only next to another count taken the same way.
int fileDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
}

class TestInputSocket : public QObject {
    Q_OBJECT

    InputSocket* m_socket = nullptr;
    // Target of the "toggleDebug" host command from initTestCase on. It outlives each data row, so
    // routing clears its counter before use.
    ToggleCounter m_receiver;

    InputComponent& input() { return InputComponent::Get(); }
    LocalJsonServer* server() const { return m_socket->findChild<LocalJsonServer*>(); }

    // The presses the lines produce, up to the sentinel's (which is not listed); empty on a time-out.
    QList<QStringList> pressesFor(const QByteArray& lines)
    {
        // The spy must exist before anything is sent, or a press could arrive unrecorded.
        QSignalSpy presses(m_socket, &InputBase::receivedInput);
        LocalJsonClient client(QStringLiteral("inputSocket"));
        client.connectToServer();
        if (!client.waitForConnected(10000))
            return {};
        client.write(lines + sentinelLine);
        if (!client.waitForBytesWritten(10000))
            return {};
        QList<QStringList> result;
        QDeadlineTimer deadline(30000);
        for (int seen = 0; !deadline.hasExpired();) {
            // Waits only when every recorded press has been looked at, since wait() reports new
            // emissions alone. The deadline may run out between the loop's check and this call, so
            // the time is kept at 1 ms or more.
            if (seen == presses.count() && !presses.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            // One wait can bring several presses, so all that have arrived are taken before
            // waiting again.
            for (; seen < presses.count(); ++seen) {
                const QList<QVariant>& press = presses.at(seen);
                // Only the keycode is compared, so a test line with the keycode "end" would cut
                // the result short.
                if (press.at(1).toString() == "end")
                    return result;
                result << QStringList { press.at(0).toString(), press.at(1).toString(),
                    press.at(2).value<InputBase::InputkeyState>() == InputBase::KeyPressed ? "pressed" : "other" };
            }
        }
        // A refused packet rightly gives an empty list, so a missing sentinel needs a result of
        // its own. Real presses have three fields and cannot be mistaken for this one.
        return { { "timed out" } };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SettingsComponent::Get().componentInitialize());
        // Must come before the input component is initialised, because that is when the backends
        // are created.
        SettingsComponent::Get().setValue("main", "sdlEnabled", false);
        QVERIFY(input().componentInitialize());
        for (InputBase* backend : input().backends()) {
            if (auto* socket = qobject_cast<InputSocket*>(backend))
                m_socket = socket;
        }
        QVERIFY(m_socket);
        input().registerHostCommand("toggleDebug", &m_receiver, "toggleDebug");
    }

    // Qt Test runs this before each test function and each data row, so a hello given by one case
    // does not carry over into the next.
    void init() { SystemComponent::Get().hello(""); }

    // Off, the game-controller backend is never created and SDL never initialised.
    void gameControllersOnlyWhenEnabled()
    {
        for (InputBase* backend : input().backends())
            QVERIFY(!qobject_cast<InputSDL*>(backend));
        // Looks in the object tree as well, where a backend that was created but not listed would
        // still show up.
        QCOMPARE(input().findChildren<InputSDL*>().size(), 0);
        QCOMPARE(SDL_WasInit(SDL_INIT_EVERYTHING), Uint32(0));
    }

    void greetingComesFirst()
    {
        LocalJsonClient client(QStringLiteral("inputSocket"));
        QSignalSpy received(&client, &LocalJsonClient::messageReceived);
        client.connectToServer();
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(received.wait(10000));
        // The whole map is compared, so an additional key in the greeting fails too.
        QCOMPARE(received.first().first().toMap(),
            (QVariantMap { { "version", Version::GetVersionString() }, { "builddate", Version::GetBuildDate() } }));
        // The comparison above would also pass with both dates empty.
        QVERIFY(!Version::GetBuildDate().isEmpty());
    }

    void packets_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QList<QStringList>>("presses");
        QTest::addColumn<QString>("warning");

        // The longest name still accepted: the rows at the bound use it as it is, those over the
        // bound add one character.
        const QString longName(InputSocket::maxFieldLength, 'n');
        QTest::newRow("whole packet") << packet("remote", "LIRC", "KEY_OK")
                                      << QList<QStringList> { { "LIRC", "KEY_OK", "pressed" } } << QString();
        // Also covers a line ending in "\r\n": the carriage return before the newline must do no
        // harm.
        QTest::newRow("numbers become their text")
            << QByteArray("{\"client\":7,\"source\":\"roku\",\"keycode\":12}\r\n")
            << QList<QStringList> { { "roku", "12", "pressed" } } << QString();
        QTest::newRow("other keys are ignored")
            << QByteArray("{\"client\":\"c\",\"source\":\"CEC\",\"keycode\":\"KEY_UP\",\"state\":\"up\"}\n")
            << QList<QStringList> { { "CEC", "KEY_UP", "pressed" } } << QString();
        QTest::newRow("no client") << QByteArray("{\"source\":\"LIRC\",\"keycode\":\"KEY_OK\"}\n")
                                   << QList<QStringList>() << missingFields;
        QTest::newRow("no source") << QByteArray("{\"client\":\"c\",\"keycode\":\"KEY_OK\"}\n") << QList<QStringList>()
                                   << missingFields;
        QTest::newRow("no keycode") << QByteArray("{\"client\":\"c\",\"source\":\"LIRC\"}\n") << QList<QStringList>()
                                    << missingFields;
        // Valid JSON but not an object, so it gets past the parser and is refused for its fields,
        // not with the parse warning.
        QTest::newRow("array") << QByteArray("[\"c\",\"LIRC\",\"KEY_OK\"]\n") << QList<QStringList>() << missingFields;
        QTest::newRow("source at the bound")
            << packet("c", longName, "K") << QList<QStringList> { { longName, "K", "pressed" } } << QString();
        QTest::newRow("source over the bound")
            << packet("c", longName + "n", "K") << QList<QStringList>() << tooLongField;
        QTest::newRow("keycode over the bound")
            << packet("c", "LIRC", longName + "k") << QList<QStringList>() << tooLongField;
        QTest::newRow("garbage") << QByteArray("\x01\xff garbage {\n") << QList<QStringList>() << parseWarning;
        // The sentinel follows directly, so the case also shows that an overlong line does not
        // swallow the next one.
        QTest::newRow("line over the channel's bound") << QByteArray(int(LocalJsonServer::maxLineLength) + 100, '{')
                + "\n" << QList<QStringList>() << parseWarning;
    }

    // Each case on a connection of its own, closed by the sentinel: what is refused only warns,
    // and the connection goes on working.
    void packets()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QList<QStringList>, presses);
        QFETCH(QString, warning);
        // ignoreMessage also fails the case if the warning never comes. It has to be registered
        // before the lines are sent.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
        QCOMPARE(pressesFor(lines), presses);
    }

    void routing_data()
    {
        QTest::addColumn<bool>("hello");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("toPage");
        QTest::addColumn<int>("toggles");

        QTest::newRow("LIRC OK after hello")
            << true << packet("lircd", "LIRC", "KEY_OK") << QStringList { "enter" } << 0;
        // "enter" is no "host:" action, so without a page it reaches neither side.
        QTest::newRow("LIRC OK before hello") << false << packet("lircd", "LIRC", "KEY_OK") << QStringList() << 0;
        QTest::newRow("direct host command before hello")
            << false << packet("script", "direct", "host:toggleDebug") << QStringList() << 1;
        // The same packet as in the row before: after the hello the page gets the action and the
        // host no longer runs it.
        QTest::newRow("direct host command after hello")
            << true << packet("script", "direct", "host:toggleDebug") << QStringList { "host:toggleDebug" } << 0;
    }

    void routing()
    {
        QFETCH(bool, hello);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, toPage);
        QFETCH(int, toggles);

        SystemComponent::Get().hello(hello ? "10.0" : "");
        m_receiver.toggles = 0;
        QSignalSpy hostInput(&input(), &InputComponent::hostInput);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Input from client: \"(lircd|script)\"  -  \""));
        QCOMPARE(pressesFor(line).size(), 1);

        QStringList sent;
        // Flattens the action lists of all emissions. The sentinel passes through the component
        // too, so its source and keycode must yield no action.
        for (const QList<QVariant>& emission : hostInput)
            sent << emission.first().toStringList();
        QCOMPARE(sent, toPage);
        QCOMPARE(m_receiver.toggles, toggles);
    }

    // A user map's key whose matching alone took seconds is refused at the load: the load and every
    // packet of the source it serves stay quick, and the map's other keys still work.
    void costlyKeyKeepsPacketsQuick()
    {
        const QString mapFile = TestEnvironment::dataDir() + "/inputmaps/costly.json";
        QVERIFY(TestFiles::write(mapFile,
            R"({"name": "Costly", "idmatcher": "^Remote$", "mapping": {"(.*){1000}": "costly", "Good": "good"}})"));
        // An expected message is used up by one match, so the warning that each load gives has to
        // be announced anew every time.
        auto reload = [this] {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Missing element 'idmatcher'"));
            input().inputMapping()->loadMappings();
        };
        // Runs on an early return from a failed check as well, so later cases never see the costly
        // map.
        const auto restore = qScopeGuard([&] {
            QFile::remove(mapFile);
            reload();
        });
        // Only the first load below meets this pattern; the guard deletes the file before it
        // reloads.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape("Refusing pattern \"(.*){1000}\"")));
        QElapsedTimer timer;
        timer.start();
        reload();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString("load: %1 ms").arg(timer.elapsed())));

        SystemComponent::Get().hello("10.0");
        QSignalSpy hostInput(&input(), &InputComponent::hostInput);
        QByteArray lines;
        // Ten different keycodes, from 256 times "a" to 256 times "j". The refused pattern would
        // match each of them, so had it been loaded, "costly" would appear among the actions
        // below.
        for (int i = 0; i < 10; ++i)
            lines += packet("remote", "Remote", QString(256, QLatin1Char('a' + i)));
        lines += packet("remote", "Remote", "Good");
        timer.restart();
        QCOMPARE(pressesFor(lines).size(), 11);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString("11 packets: %1 ms").arg(timer.elapsed())));
        QStringList sent;
        for (const QList<QVariant>& emission : hostInput)
            sent << emission.first().toStringList();
        QCOMPARE(sent, QStringList { "good" });
    }

    // A single press never starts auto-repeat, even for an action that a held key repeats.
    void noAutoRepeat()
    {
        // With repetition switched off, an idle timer would prove nothing.
        SettingsComponent::Get().setValue("main", "enableInputRepeat", true);
        SystemComponent::Get().hello("10.0");
        QSignalSpy hostInput(&input(), &InputComponent::hostInput);
        QCOMPARE(pressesFor(packet("lircd", "LIRC", "KEY_LEFT")).size(), 1);
        QCOMPARE(hostInput.count(), 1);
        // The component's one timer is its repeat timer.
        const QList<QTimer*> timers = input().findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(timers.size(), 1);
        QVERIFY(!timers.first()->isActive());
    }

    // Clients that connect for each key, and some that hang up before the greeting is written:
    // every packet arrives and nothing is left behind.
    void reconnectingClientsLeaveNothing()
    {
        QSignalSpy presses(m_socket, &InputBase::receivedInput);
        // Connections left from earlier cases must be gone first, or their descriptors would raise
        // the starting count and could hide a leak.
        QTRY_VERIFY_WITH_TIMEOUT(server()->clients().isEmpty(), 30000);
        const int descriptors = fileDescriptorCount();
        const int cycles = 1000;
        for (int i = 0; i < cycles; ++i) {
            LocalJsonClient client(QStringLiteral("inputSocket"));
            client.connectToServer();
            QVERIFY(client.waitForConnected(10000));
            client.write(packet("cycle", "LIRC", QString::number(i)));
            QVERIFY(client.waitForBytesWritten(10000));
            client.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), cycles, 60000);
        // The count alone would accept one press doubled and another lost; that would leave 999
        // different keycodes here.
        QSet<int> keycodes;
        for (const QList<QVariant>& press : presses)
            keycodes << press.at(1).toInt();
        QCOMPARE(keycodes.size(), cycles);
        QTRY_VERIFY_WITH_TIMEOUT(server()->clients().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server()->findChildren<QLocalSocket*>().size(), 0, 30000);
        // Fewer is accepted, since something opened earlier may have closed meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(fileDescriptorCount() <= descriptors, 30000);
    }

    // Random lines, some of them packets of every shape, from several clients: nothing crashes, the
    // socket still works and each client's warnings stay within their bound.
    void randomLines()
    {
        MessageRecorder::install();
        auto uninstall = qScopeGuard([] { MessageRecorder::uninstall(); });
        const int mark = MessageRecorder::mark();
        // A fixed seed gives the same lines on each run, so a failure can be repeated.
        QRandomGenerator random(1515);
        const QStringList keys { "client", "source", "keycode", "x" };
        auto randomValue = [&]() -> QByteArray {
            switch (random.bounded(6)) {
            case 0:
                return QByteArray::number(random.bounded(-1000, 1000));
            case 1:
                return "null";
            case 2:
                return "[1,{\"a\":[]}]";
            case 3:
                return "{\"source\":\"LIRC\"}";
            case 4:
                return '"' + QByteArray(random.bounded(400), 'a' + char(random.bounded(26))) + '"';
            default:
                return "\"KEY_OK\"";
            }
        };
        const int clients = 10, linesPerClient = 1000;
        for (int c = 0; c < clients; ++c) {
            QByteArray lines;
            for (int i = 0; i < linesPerClient; ++i) {
                if (random.bounded(2) == 0) {
                    QByteArray line(random.bounded(200), '\0');
                    // A newline would split the line in two, so it is drawn again.
                    for (char& byte : line) {
                        do
                            byte = char(random.bounded(256));
                        while (byte == '\n');
                    }
                    lines += line + "\n";
                } else {
                    QByteArray object = "{";
                    for (const QString& key : keys) {
                        // Each key is left out one time in four, so about 42% of the objects (27
                        // of 64) have all three fields.
                        if (random.bounded(4) != 0)
                            object += '"' + key.toUtf8() + "\":" + randomValue() + ",";
                    }
                    // Removes the comma after the last pair. With every key left out there is
                    // none, and the result is "{}".
                    object.chop(object.endsWith(',') ? 1 : 0);
                    lines += object + "}\n";
                }
            }
            // The presses are not predicted; only the sentinel must get through after a thousand
            // random lines.
            QVERIFY(!pressesFor(lines).contains(QStringList { "timed out" }));
        }
        QCOMPARE(
            pressesFor(packet("after", "LIRC", "KEY_OK")), (QList<QStringList> { { "LIRC", "KEY_OK", "pressed" } }));

        const QStringList messages = MessageRecorder::since(mark);
        const int warnings = int(std::count_if(messages.begin(), messages.end(), [](const QString& message) {
            return message.startsWith(parseWarning) || message.startsWith(missingFields)
                || message.startsWith(tooLongField);
        }));
        QVERIFY2(warnings <= clients * LocalJsonServer::maxClientWarnings, qPrintable(QString::number(warnings)));
        // Exactly one notice per client, so each of them must also have gone past its bound; about
        // 500 lines of random bytes apiece see to that.
        QCOMPARE(messages.count(furtherWarnings), clients);
    }
};

QTEST_MAIN(TestInputSocket)
#include "tst_inputsocket.moc"
