#pragma once

#include <QObject>

// The receiver of the host command "toggleDebug": counts how often an input reached it.
class ToggleCounter : public QObject {
    Q_OBJECT
public:
    int toggles = 0;
public slots:
    void toggleDebug() { ++toggles; }
};
