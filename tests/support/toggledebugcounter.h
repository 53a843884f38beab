#pragma once

#include <QObject>

// A receiver for the host command "toggleDebug" that counts its calls (register it with
// InputComponent::registerHostCommand under that name).
class ToggleDebugCounter : public QObject {
    Q_OBJECT
public:
    int toggles = 0;
public slots:
    void toggleDebug();
};
