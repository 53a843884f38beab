// The whole registry in one process with a display layer that cannot list its displays: "display" is
// neither published nor given its host command, and the player's display contract keeps working.
#include "app/appcomponents.h"
#include "core/componentmanager.h"
#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "player/playercomponent.h"

#include "codecsstartup.h"
#include "displaytesthelpers.h"
#include "messagerecorder.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>
#include <QWindow>

using namespace DisplayTest;

class TestDisplayRegistry : public QObject {
    Q_OBJECT
    ConfiguredServices* m_services = nullptr;

private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        CodecsStartup::prepare();
        m_services
            = install({ display(3, QRect(0, 0, 1920, 1080), { mode(1920, 1080, 60, 1), mode(1920, 1080, 24, 2) }, 1) });
        m_services->listStatus = 1001;
    }

    void failedDisplayIsLeftOut()
    {
        // The player may come first (the media-keys backend creates it): the display's first reading then
        // reaches a player without an engine, which must leave it alone.
        PlayerComponent::Get();
        QSignalSpy readings(&DisplayComponent::Get(), &DisplayComponent::refreshRateChanged);
        const int mark = MessageRecorder::mark();
        ComponentManager::Get().initialize(AppComponents::registrationOrder());
        QCOMPARE(readings.count(), 1);
        QCOMPARE(linesWith(mark, "CGGetActiveDisplayList returned failure:"),
            QStringList { "CGGetActiveDisplayList returned failure: 1001" });
        QCOMPARE(linesWith(mark, "Failed to init component:"), QStringList { "Failed to init component: display" });
        QCOMPARE(ComponentManager::Get().components().keys(),
            QStringList({ "input", "player", "power", "settings", "system", "taskbar" }));
        QVERIFY(PlayerComponent::Get().mpvHandle().raw());

        QWebChannel channel;
        ComponentManager::Get().setWebChannel(&channel);
        QVERIFY(!channel.registeredObjects().contains("display"));

        const int command = MessageRecorder::mark();
        InputComponent::Get().handleAction("host:switch 24hz");
        QCOMPARE(linesWith(command, "No such host command:"), QStringList { "No such host command: \"switch\"" });
        QVERIFY(m_services->setCalls.isEmpty());
    }

    // Each switch and switch-back reads the list again, and works once the displays can be listed.
    void contractStillReadsTheList()
    {
        QWindow window;
        window.setGeometry(100, 100, 800, 600);
        DisplayComponent::Get().setApplicationWindow(&window);
        QSignalSpy readings(&DisplayComponent::Get(), &DisplayComponent::refreshRateChanged);

        const int mark = MessageRecorder::mark();
        QVERIFY(!DisplayComponent::Get().switchToBestVideoMode(24));
        QCOMPARE(readings.count(), 1);
        QCOMPARE(linesWith(mark, "CGGetActiveDisplayList returned failure:").size(), 1);
        QCOMPARE(DisplayComponent::Get().currentRefreshRate(), 0.0);

        m_services->listStatus = 0;
        QVERIFY(DisplayComponent::Get().switchToBestVideoMode(24));
        QCOMPARE(DisplayComponent::Get().currentRefreshRate(), 24.0);
        QVERIFY(DisplayComponent::Get().restorePreviousVideoMode());
        QCOMPARE(readings.count(), 3);
        QCOMPARE(m_services->setCalls.size(), 2);
        QCOMPARE(m_services->setCalls.at(1).mode.ioModeId, 1);
        DisplayComponent::Get().setApplicationWindow(nullptr);
    }
};

QTEST_MAIN(TestDisplayRegistry)
#include "tst_displayregistry.moc"
