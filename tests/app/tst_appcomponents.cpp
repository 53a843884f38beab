/*
 * Registers the application's real components once and checks the order in which they come up and
 * the objects they resolve to. The component registry is shared by the whole process, so the
 * second test builds on what the first one registered. Qt Test runs the slots in the order of
 * their declaration, which therefore must not change.
 */
#include "app/appcomponents.h"

#include "core/componentmanager.h"
#include "display/displaycomponent.h"
#include "input/inputcomponent.h"
#include "player/playercomponent.h"
#include "power/powercomponent.h"
#include "settings/settingscomponent.h"
#include "system/systemcomponent.h"
#include "taskbar/taskbarcomponent.h"

#include "codecsstartup.h"
#include "messagerecorder.h"

#include <QTest>

namespace {
// Position matters: entry i names the component that accessor i returns, and the singleton list
// below follows the same order.
const QStringList registrationNames = { "settings", "input", "system", "display", "player", "power", "taskbar" };
}

// The program's seven components, registered through the real registry as start-up does.
class TestAppComponents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        MessageRecorder::install();
        CodecsStartup::prepare();
    }

    // Runs first, before any component exists: each one is initialised in its turn, and all are stored.
    void registersTheSevenInTheirOrder()
    {
        // The mark is taken before initialize, so just the messages logged from here on are
        // searched.
        const int mark = MessageRecorder::mark();
        ComponentManager::Get().initialize(AppComponents::registrationOrder());

        QStringList inited;
        for (const QString& line : MessageRecorder::since(mark)) {
            if (line.startsWith("Component: ") && line.endsWith(" inited"))
                inited << line;
        }
        QStringList expected;
        for (const QString& name : registrationNames)
            expected << QStringLiteral("Component: %1 inited").arg(name);
        QCOMPARE(inited, expected);
        // These names come back in alphabetical order, so this comparison shows that none is
        // missing or extra; the log lines above prove the order of initialisation.
        QCOMPARE(ComponentManager::Get().components().keys(),
            QStringList({ "display", "input", "player", "power", "settings", "system", "taskbar" }));
    }

    // The list reaches the components' own singletons, the ones the rest of the program uses.
    void listReachesTheSingletons()
    {
        const QList<ComponentManager::Accessor> order = AppComponents::registrationOrder();
        const QList<ComponentBase*> singletons
            = { &SettingsComponent::Get(), &InputComponent::Get(), &SystemComponent::Get(), &DisplayComponent::Get(),
                  &PlayerComponent::Get(), &PowerComponent::Get(), &TaskbarComponent::Get() };
        // Checked before the loop, which uses one index for both lists.
        QCOMPARE(order.size(), singletons.size());
        for (int i = 0; i < order.size(); ++i) {
            ComponentBase* component = order.at(i)();
            // Compares addresses, so a second instance of the right class would fail.
            QCOMPARE(component, singletons.at(i));
            QCOMPARE(QString::fromLatin1(component->componentName()), registrationNames.at(i));
            // Finds the component only because the previous test stored it under this name.
            QCOMPARE(ComponentManager::Get().components().value(registrationNames.at(i)), component);
        }
    }
};

QTEST_MAIN(TestAppComponents)
#include "tst_appcomponents.moc"
