/*
 * Exercises the component registry with small fake components whose results are set by each test.
 * The fakes report to two global lists, which init() empties before every test so that whole lists
 * can be compared. Each test builds its own ComponentManager, so no registration carries over;
 * only the components behind reach() live on until the program ends.
 */
#include "core/componentmanager.h"

#include <QQmlPropertyMap>
#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>

namespace {
// Names in the order in which post-initialisation reached them.
QStringList g_postInitOrder;
// What the registry did, in order: "reach <name>" when it called an accessor, "init <name>".
QStringList g_steps;

// A component whose initialisation result is fixed at construction and whose export can be
// switched off. It keeps the name as a bare pointer, so the string must outlive it; the tests pass
// literals.
class TestComponent : public ComponentBase {
public:
    TestComponent(const char* name, bool initResult)
        : m_name(name)
        , m_initResult(initResult)
    {
    }
    bool componentInitialize() override
    {
        // Counted before the result is returned, so a failed attempt counts too.
        ++initCalls;
        g_steps << QStringLiteral("init %1").arg(m_name);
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

// An accessor in the form the registry is handed: the component comes into being at the first call.
template <int N> ComponentBase* reach()
{
    static const char* const names[] = { "zeta", "alpha", "broken", "mid" };
    // Each N has its own static component, four in all; index 2, "broken", is the one that fails.
    // Later calls return the same object but still add a "reach" step.
    static TestComponent component(names[N], N != 2);
    g_steps << QStringLiteral("reach %1").arg(names[N]);
    return &component;
}
}

class TestComponentManager : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        g_postInitOrder.clear();
        g_steps.clear();
    }

    void failedInitialisationIsLeftOut()
    {
        ComponentManager manager;
        TestComponent good("good", true), bad("bad", false);
        // The failing one goes first, to show that it does not keep the next from being
        // registered.
        manager.registerComponent(&bad);
        manager.registerComponent(&good);
        QCOMPARE(bad.initCalls, 1);

        QCOMPARE(manager.qmlPropertyMap().keys(), QStringList { "good" });
        // The cast gives both sides the same type, which QCOMPARE needs.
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
        // Declared and registered in an order that is not alphabetical, so the sorted result below
        // cannot come from registration order.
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
        // Has to precede the call that logs the message; the test also fails if the message never
        // arrives.
        QTest::ignoreMessage(QtCriticalMsg, "Component dup already registered!");
        manager.registerComponent(&second);
        // The name is checked before initialisation, so the rejected component is never started.
        QCOMPARE(second.initCalls, 0);
        QCOMPARE(manager.qmlPropertyMap().value("dup").value<QObject*>(), static_cast<QObject*>(&first));
        QCOMPARE(manager.components().value("dup"), &first);
    }

    void onlyExportedComponentsReachTheChannel()
    {
        ComponentManager manager;
        TestComponent shown("shown", true), hidden("hidden", true);
        // Set before registration, so the registry sees the final value whenever it asks.
        hidden.exported = false;
        manager.registerComponent(&shown);
        manager.registerComponent(&hidden);
        QWebChannel channel;
        manager.setWebChannel(&channel);
        QCOMPARE(channel.registeredObjects().keys(), QStringList { "shown" });
        QStringList published = manager.qmlPropertyMap().keys();
        // Sorted because the property map promises no order of its keys.
        published.sort();
        QCOMPARE(published, QStringList({ "hidden", "shown" }));
    }

    // Each component is reached only when its turn comes, so it is initialised before the next one
    // exists; a failed one does not stop the rest, and post-initialisation follows the names.
    void initializeRegistersInTheOrderHanded()
    {
        ComponentManager manager;
        QTest::ignoreMessage(QtCriticalMsg, "Failed to init component: broken");
        // Handed over as functions, not objects, so the steps can show when each one is called.
        manager.initialize({ &reach<0>, &reach<1>, &reach<2>, &reach<3> });
        QCOMPARE(g_steps,
            QStringList({ "reach zeta", "init zeta", "reach alpha", "init alpha", "reach broken", "init broken",
                "reach mid", "init mid" }));
        // No postInitialize call is made here: initialize runs that stage itself, and "broken" is
        // left out of it.
        QCOMPARE(g_postInitOrder, QStringList({ "alpha", "mid", "zeta" }));
        QCOMPARE(manager.components().keys(), QStringList({ "alpha", "mid", "zeta" }));
        // This call adds one more "reach zeta" to g_steps, so the steps have to be compared before
        // it.
        QCOMPARE(manager.components().value("zeta"), reach<0>());
    }
};

QTEST_MAIN(TestComponentManager)
#include "tst_componentmanager.moc"
