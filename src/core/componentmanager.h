#pragma once

#include "core/componentbase.h"

#include <QMap>
#include <QObject>
#include <QString>

class QQmlPropertyMap;
class QWebChannel;

// Registry of the components, keyed by name (so iteration is alphabetical), and the QML property map
// published as "components". It does not own the components. GUI thread only.
class ComponentManager : public QObject {
    Q_OBJECT
public:
    static ComponentManager& Get();

    explicit ComponentManager(QObject* parent = nullptr);
    ~ComponentManager() override;

    // Initialises the component and stores it when that succeeds; a name already taken is refused.
    void registerComponent(ComponentBase* component);
    // Registers the seven components in their fixed order, then post-initialises them.
    void initialize();
    // componentPostInitialize() on every stored component, in the order of their names.
    void postInitialize();
    void setWebChannel(QWebChannel* channel);

    QQmlPropertyMap& qmlPropertyMap() { return *m_qmlPropertyMap; }
    const QMap<QString, ComponentBase*>& components() const { return m_components; }

private:
    QMap<QString, ComponentBase*> m_components;
    QQmlPropertyMap* m_qmlPropertyMap;
};
