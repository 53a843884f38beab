// The infrared-remote backend over a simulated receiver: the driver's configuration, the keycodes of
// plain and emulated buttons, the built-in map's actions with long and short presses, the receiver
// callbacks, and the start failure where no receiver exists (as on this machine).
#include "input/inputappleremote.h"

#include "input/inputcomponent.h"
#include "messagerecorder.h"
#include "platform/infraredremote.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "togglecounter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
const InfraredRemoteAttributes g_receiver { "Maker", "IR Receiver" };

InputComponent& input() { return InputComponent::Get(); }
InfraredRemote& remote() { return InfraredRemote::shared(); }

// One recorded receivedInput as "source keycode state".
QString describe(const QList<QVariant>& emission)
{
    return QString("%1 %2 %3")
        .arg(emission.at(0).toString(), emission.at(1).toString())
        .arg(int(emission.at(2).value<InputBase::InputkeyState>()));
}
}

class TestInputAppleRemote : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void startFailsWithoutReceiver();
    void driverIsConfiguredForPlainPresses();
    void keycodes_data();
    void keycodes();
    void pressesArriveAsTheyHappen();
    void builtInMapBeforeHello();
    void shortAndLongPress_data();
    void shortAndLongPress();
    void receiverCallbacks_data();
    void receiverCallbacks();
    void nothingArrivesWhenNotListening();

private:
    // Reports a new remote id and waits until the backend has it.
    void setRemoteId(int id);

    InputAppleRemote* m_backend = nullptr;
    QStringList m_initMessages;
};

void TestInputAppleRemote::initTestCase()
{
    MessageRecorder::install();
    QVERIFY(SettingsComponent::Get().componentInitialize());
    // The input component starts its own remote backend first: there is no receiver on this machine.
    const int mark = MessageRecorder::mark();
    QVERIFY(input().componentInitialize());
    m_initMessages = MessageRecorder::since(mark);

    remote().attachReceiver(true);
    m_backend = new InputAppleRemote(&input());
    QTest::ignoreMessage(QtInfoMsg, "Successfully inited input: AppleRemote");
    input().addInput(m_backend);
    QVERIFY(input().backends().contains(m_backend));
}

void TestInputAppleRemote::init()
{
    SettingsComponent::Get().setValue("appleremote", "emulatezdv", true);
    SystemComponent::Get().hello("10.0");
}

void TestInputAppleRemote::startFailsWithoutReceiver()
{
    const QStringList& messages = m_initMessages;
    const int failed = messages.indexOf("Failed to init AppleRemote");
    const int dropped = messages.indexOf("Failed to init input: AppleRemote");
    QVERIFY2(failed >= 0 && dropped > failed, qPrintable(messages.join("\n")));
    QVERIFY(!messages.contains("Successfully inited input: AppleRemote"));
    // The media keys come after the remote, whose failure does not stop them.
    QVERIFY(messages.indexOf("Successfully inited input: AppleMediaKeys") > dropped);

    // Exactly one remote backend is in the component: the one started with the simulated receiver.
    int remotes = 0;
    for (InputBase* backend : input().backends())
        remotes += qstrcmp(backend->inputName(), "AppleRemote") == 0;
    QCOMPARE(remotes, 1);
}

void TestInputAppleRemote::driverIsConfiguredForPlainPresses()
{
    QVERIFY(remote().isListening());
    QVERIFY(remote().delegate());
    QCOMPARE(remote().delegate()->parent(), m_backend);
    QCOMPARE(remote().openMode(), InfraredRemote::OpenMode::Exclusive);
    QVERIFY(!remote().simulatesHoldEvents());
    QVERIFY(remote().exclusiveLockLendingEnabled());
}

void TestInputAppleRemote::setRemoteId(int id)
{
    if (m_backend->remoteId() == id)
        return;
    remote().reportRemoteIdChanged(id, g_receiver);
    QTRY_COMPARE(m_backend->remoteId(), id);
}

void TestInputAppleRemote::keycodes_data()
{
    QTest::addColumn<int>("remoteId");
    QTest::addColumn<bool>("emulate");
    QTest::addColumn<quint32>("button");
    QTest::addColumn<QString>("keycode");

    QTest::newRow("no id reported yet") << 0 << true << 1u << "1";
    QTest::newRow("emulated 153") << 153 << true << 1u << "153-1";
    QTest::newRow("first emulated id") << 150 << true << 2u << "150-2";
    QTest::newRow("last emulated id") << 160 << true << 7u << "160-7";
    QTest::newRow("below the range") << 149 << true << 1u << "1";
    QTest::newRow("above the range") << 161 << true << 1u << "1";
    QTest::newRow("emulation off") << 153 << false << 1u << "1";
    QTest::newRow("wide code, low 8 bits") << 0 << true << 0x305u << "5";
    QTest::newRow("wide code, emulated") << 154 << true << 0x1102u << "154-2";
}

void TestInputAppleRemote::keycodes()
{
    QFETCH(int, remoteId);
    QFETCH(bool, emulate);
    QFETCH(quint32, button);
    QFETCH(QString, keycode);

    // The first row runs before any id has been reported; the later ones set theirs.
    if (remoteId != 0 || m_backend->remoteId() != 0)
        setRemoteId(remoteId);
    SettingsComponent::Get().setValue("appleremote", "emulatezdv", emulate);

    QSignalSpy spy(m_backend, &InputBase::receivedInput);
    remote().reportButton(button, true, g_receiver);
    remote().reportButton(button, false, g_receiver);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(describe(spy.at(0)), QString("AppleRemote %1 %2").arg(keycode).arg(int(InputBase::KeyDown)));
    QCOMPARE(describe(spy.at(1)), QString("AppleRemote %1 %2").arg(keycode).arg(int(InputBase::KeyUp)));
}

void TestInputAppleRemote::pressesArriveAsTheyHappen()
{
    setRemoteId(0);
    QSignalSpy spy(m_backend, &InputBase::receivedInput);
    remote().reportButton(3, true, g_receiver);
    // Delivered from the event loop, not inside the receiver's report.
    QCOMPARE(spy.size(), 0);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(describe(spy.at(0)), QString("AppleRemote 3 %1").arg(int(InputBase::KeyDown)));

    remote().reportButton(3, false, g_receiver);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(describe(spy.at(1)), QString("AppleRemote 3 %1").arg(int(InputBase::KeyUp)));
}

void TestInputAppleRemote::builtInMapBeforeHello()
{
    // Before the page's handshake "host:" actions run natively: the emulated 153-1 toggles the debug
    // overlay, the plain 1 is a long/short entry that reaches the page only on release.
    ToggleCounter receiver;
    input().registerHostCommand("toggleDebug", &receiver, "toggleDebug");
    SystemComponent::Get().hello("");
    setRemoteId(153);

    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    remote().reportButton(1, true, g_receiver);
    QTRY_COMPARE(receiver.toggles, 1);
    remote().reportButton(1, false, g_receiver);
    QSignalSpy received(&input(), &InputComponent::receivedInput);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(receiver.toggles, 1);
    QCOMPARE(hostInput.size(), 0);
}

void TestInputAppleRemote::shortAndLongPress_data()
{
    QTest::addColumn<quint32>("button");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QString>("action");

    QTest::newRow("1 short") << 1u << false << "up";
    QTest::newRow("1 long") << 1u << true << "cycle_audio";
    QTest::newRow("2 short") << 2u << false << "down";
    QTest::newRow("2 long") << 2u << true << "cycle_audio_back";
}

void TestInputAppleRemote::shortAndLongPress()
{
    QFETCH(quint32, button);
    QFETCH(bool, hold);
    QFETCH(QString, action);

    setRemoteId(0);
    QSignalSpy received(&input(), &InputComponent::receivedInput);
    QSignalSpy hostInput(&input(), &InputComponent::hostInput);
    remote().reportButton(button, true, g_receiver);
    QTRY_COMPARE(received.size(), 1);
    // Nothing goes to the page until the press is settled by its release.
    QCOMPARE(hostInput.size(), 0);
    if (hold) {
        QElapsedTimer held;
        held.start();
        QTRY_VERIFY_WITH_TIMEOUT(held.elapsed() > 600, 5000);
    }
    remote().reportButton(button, false, g_receiver);
    QTRY_COMPARE(hostInput.size(), 1);
    QCOMPARE(hostInput.at(0).at(0).toStringList(), QStringList { action });
}

void TestInputAppleRemote::receiverCallbacks_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");

    QTest::newRow("added") << "added" << int(QtDebugMsg) << "Added remote: \"Maker-IR Receiver\"";
    QTest::newRow("released") << "released" << int(QtDebugMsg) << "Remove remote: \"Maker-IR Receiver\"";
    QTest::newRow("failed") << "failed" << int(QtCriticalMsg) << "The receiver is in use";
}

void TestInputAppleRemote::receiverCallbacks()
{
    QFETCH(QString, event);
    QFETCH(int, type);
    QFETCH(QString, message);

    QTest::ignoreMessage(QtMsgType(type), qPrintable(message));
    const int mark = MessageRecorder::mark();
    if (event == "added")
        remote().reportHardwareAdded(g_receiver);
    else if (event == "released")
        remote().reportHardwareReleased(g_receiver);
    else
        remote().reportHardwareFailed({ "The receiver is in use" });
    QTRY_VERIFY(MessageRecorder::since(mark).contains(message));
    // The remote keeps working.
    QVERIFY(remote().isListening());
}

void TestInputAppleRemote::nothingArrivesWhenNotListening()
{
    remote().stopRemoteControl();
    QSignalSpy spy(m_backend, &InputBase::receivedInput);
    remote().reportButton(4, true, g_receiver);
    remote().reportButton(4, false, g_receiver);
    // Restarting reports the next presses again; the ones before never come.
    QVERIFY(remote().startRemoteControl(InfraredRemote::OpenMode::Exclusive));
    remote().reportButton(5, true, g_receiver);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QString("5"));
    remote().reportButton(5, false, g_receiver);
    QTRY_COMPARE(spy.size(), 2);
}

QTEST_GUILESS_MAIN(TestInputAppleRemote)
#include "tst_inputappleremote.moc"
