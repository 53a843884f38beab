#pragma once

#include <QObject>

// Keyboard and mouse policy of the main window; feeds the keyboard input backend.
class EventFilter : public QObject
{
    Q_OBJECT
public:
    explicit EventFilter(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~EventFilter() override = default;
};
