#pragma once

#include "core/componentbase.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QQmlPropertyMap;
class QWebChannel;

// Registry of the components, keyed by name (so iteration is alphabetical), and the QML property map
// published as "components". It does not own the components and knows none of them: the application
// hands it the list to register. GUI thread only.
class ComponentManager : public QObject {
    Q_OBJECT
public:
    // Reaches a component, creating it at the first call (a component's own Get()).
    using Accessor = ComponentBase* (*)();
    // The accessor of a component class with a singleton Get().
    template <class T> static ComponentBase* accessorOf() { return &T::Get(); }

    static ComponentManager& Get();

    explicit ComponentManager(QObject* parent = nullptr);
    ~ComponentManager() override;

    // Initialises the component and stores it when that succeeds; a name already taken is refused.
    void registerComponent(ComponentBase* component);
    // Reaches and registers each component in the order of the list, then post-initialises them. A
    // component is reached only when its turn comes, so it comes into being after the ones before it
    // have been initialised.
    void initialize(const QList<Accessor>& components);
    // componentPostInitialize() on every stored component, in the order of their names.
    void postInitialize();
    void setWebChannel(QWebChannel* channel);

    QQmlPropertyMap& qmlPropertyMap() { return *m_qmlPropertyMap; }
    const QMap<QString, ComponentBase*>& components() const { return m_components; }

private:
    QMap<QString, ComponentBase*> m_components;
    QQmlPropertyMap* m_qmlPropertyMap;
};
