#pragma once

#include <QObject>
#include <QString>

// Base of every input backend. A backend reports raw input as (source, keycode, state) through
// receivedInput; the input component maps it to actions. A backend may emit from another thread:
// the component's connection is automatic, so such input arrives queued on the GUI thread.
class InputBase : public QObject {
    Q_OBJECT
public:
    // A held key is a KeyDown and later a KeyUp; KeyPressed is a single press without a release.
    enum InputkeyState { KeyDown = 0, KeyUp = 1, KeyPressed = 2 };
    Q_ENUM(InputkeyState)

    explicit InputBase(QObject* parent = nullptr);
    ~InputBase() override;

    // Starts the backend; false means the component does not add it.
    virtual bool initInput() = 0;
    // The backend's name in log lines.
    virtual const char* inputName() = 0;

signals:
    void receivedInput(const QString& source, const QString& keycode, InputBase::InputkeyState keystate);
};
