/*
 * Initialises components one at a time and keeps those that succeed under their names, in a map
 * for C++ and in a property map for QML. A second pass then runs the post-initialisation, once the
 * whole list has been tried. setWebChannel() publishes the stored components that ask for export,
 * so it has to follow initialize().
 */
#include "core/componentmanager.h"

#include <QDebug>
#include <QQmlPropertyMap>
#include <QWebChannel>

ComponentManager& ComponentManager::Get()
{
    static ComponentManager instance;
    return instance;
}

ComponentManager::ComponentManager(QObject* parent)
    : QObject(parent)
    , m_qmlPropertyMap(new QQmlPropertyMap)
{
}

ComponentManager::~ComponentManager() { delete m_qmlPropertyMap; }

void ComponentManager::registerComponent(ComponentBase* component)
{
    const QString name = QString::fromLatin1(component->componentName());
    // Checked before initialising, so a newcomer with a taken name never runs
    // componentInitialize() and the first holder stays.
    if (m_components.contains(name)) {
        qCritical() << "Component" << name.toUtf8().constData() << "already registered!";
        return;
    }

    if (component->componentInitialize()) {
        qInfo() << "Component:" << name.toUtf8().constData() << "inited";
        m_components[name] = component;
        // Stored as a plain QObject pointer, a type that QML can use whatever the component's
        // class is.
        m_qmlPropertyMap->insert(name, QVariant::fromValue(static_cast<QObject*>(component)));
    } else {
        qCritical() << "Failed to init component:" << name.toUtf8().constData();
    }
}

void ComponentManager::initialize(const QList<Accessor>& components)
{
    for (Accessor component : components)
        registerComponent(component());

    postInitialize();
}

void ComponentManager::postInitialize()
{
    for (ComponentBase* component : qAsConst(m_components))
        component->componentPostInitialize();
}

void ComponentManager::setWebChannel(QWebChannel* channel)
{
    if (!channel)
        return;

    for (auto it = m_components.constBegin(); it != m_components.constEnd(); ++it) {
        if (it.value()->componentExport()) {
            qDebug() << "Adding component:" << it.key().toUtf8().constData() << "to webchannel";
            channel->registerObject(it.key(), it.value());
        }
    }
}
