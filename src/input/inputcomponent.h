#pragma once

#include "core/componentbase.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The "input" component: input. Registered and published; it offers nothing to the page yet.
class InputComponent : public ComponentBase
{
    Q_OBJECT
    DEFINE_SINGLETON(InputComponent)
public:
    ~InputComponent() override = default;

    bool componentInitialize() override { return true; }
    const char* componentName() override { return "input"; }
    bool componentExport() override { return true; }

    // Host commands are not run yet: a registration is accepted and has no effect.
    void registerHostCommand(const QString& command, QObject* receiver, const char* slot);
    // Nothing repeats yet.
    void cancelAutoRepeat() { }

private:
    explicit InputComponent(QObject* parent = nullptr)
        : ComponentBase(parent)
    {
    }
};
