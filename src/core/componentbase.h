#pragma once

#include <QObject>

// Base of the components published to the page. It has no meta-object of its own: every component
// declares its signals, slots and properties on top of QObject.
//
// The registry (ComponentManager) calls componentInitialize() once at registration; a component that
// returns false is neither stored, published nor post-initialised, but stays reachable through Get().
class ComponentBase : public QObject {
public:
    explicit ComponentBase(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~ComponentBase() override = default;

    virtual bool componentInitialize() = 0;
    // The key in the registry, in the QML "components" map and the object id on the web channel.
    virtual const char* componentName() = 0;
    virtual bool componentExport() = 0;
    // Runs once, after every component has been registered, in alphabetical order of the names.
    virtual void componentPostInitialize() { }
};

// The one instance of a component (or service), created parentless at first use and destroyed at
// process exit in reverse order of creation.
#define DEFINE_SINGLETON(cls)                                                                                          \
public:                                                                                                                \
    static cls& Get()                                                                                                  \
    {                                                                                                                  \
        static cls instance;                                                                                           \
        return instance;                                                                                               \
    }                                                                                                                  \
                                                                                                                       \
private:
