#include "core/componentmanager.h"

#include "codecsstartup.h"

#include <QQmlPropertyMap>
#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>

namespace {
QStringList g_postInitOrder;

class TestComponent : public ComponentBase {
public:
    TestComponent(const char* name, bool initResult)
        : m_name(name)
        , m_initResult(initResult)
    {
    }
    bool componentInitialize() override
    {
        ++initCalls;
        return m_initResult;
    }
    const char* componentName() override { return m_name; }
    bool componentExport() override { return exported; }
    void componentPostInitialize() override { g_postInitOrder << QString::fromLatin1(m_name); }

    int initCalls = 0;
    bool exported = true;

private:
    const char* m_name;
    bool m_initResult;
};
}

class TestComponentManager : public QObject {
    Q_OBJECT
private slots:
    void init() { g_postInitOrder.clear(); }

    void failedInitialisationIsLeftOut()
    {
        ComponentManager manager;
        TestComponent good("good", true), bad("bad", false);
        manager.registerComponent(&bad);
        manager.registerComponent(&good);
        QCOMPARE(bad.initCalls, 1);

        QCOMPARE(manager.qmlPropertyMap().keys(), QStringList { "good" });
        QCOMPARE(manager.qmlPropertyMap().value("good").value<QObject*>(), static_cast<QObject*>(&good));

        QWebChannel channel;
        manager.setWebChannel(&channel);
        QCOMPARE(channel.registeredObjects().keys(), QStringList { "good" });

        manager.postInitialize();
        QCOMPARE(g_postInitOrder, QStringList { "good" });
    }

    void postInitialisationIsAlphabetical()
    {
        ComponentManager manager;
        TestComponent settings("settings", true), input("input", true), system("system", true),
            display("display", true), player("player", true), power("power", true), taskbar("taskbar", true);
        for (TestComponent* c : { &settings, &input, &system, &display, &player, &power, &taskbar })
            manager.registerComponent(c);
        manager.postInitialize();
        QCOMPARE(
            g_postInitOrder, QStringList({ "display", "input", "player", "power", "settings", "system", "taskbar" }));
    }

    void duplicateNameKeepsTheFirst()
    {
        ComponentManager manager;
        TestComponent first("dup", true), second("dup", true);
        manager.registerComponent(&first);
        QTest::ignoreMessage(QtCriticalMsg, "Component dup already registered!");
        manager.registerComponent(&second);
        QCOMPARE(second.initCalls, 0);
        QCOMPARE(manager.qmlPropertyMap().value("dup").value<QObject*>(), static_cast<QObject*>(&first));
        QCOMPARE(manager.components().value("dup"), &first);
    }

    void onlyExportedComponentsReachTheChannel()
    {
        ComponentManager manager;
        TestComponent shown("shown", true), hidden("hidden", true);
        hidden.exported = false;
        manager.registerComponent(&shown);
        manager.registerComponent(&hidden);
        QWebChannel channel;
        manager.setWebChannel(&channel);
        QCOMPARE(channel.registeredObjects().keys(), QStringList { "shown" });
        QStringList published = manager.qmlPropertyMap().keys();
        published.sort();
        QCOMPARE(published, QStringList({ "hidden", "shown" }));
    }

    void realRegistryRunsTheSevenComponents()
    {
        CodecsStartup::prepare();
        ComponentManager::Get().initialize();
        QCOMPARE(ComponentManager::Get().components().keys(),
            QStringList({ "display", "input", "player", "power", "settings", "system", "taskbar" }));
    }
};

QTEST_MAIN(TestComponentManager)
#include "tst_componentmanager.moc"
