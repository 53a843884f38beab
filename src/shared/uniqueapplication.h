#pragma once

#include <QObject>
#include <QString>

// Guard for one running instance per user.
class UniqueApplication : public QObject
{
    Q_OBJECT
public:
    UniqueApplication(QObject* parent, const QString& key);
    ~UniqueApplication() override;

    // True when this process is the running instance.
    bool ensureUnique();

signals:
    void otherApplicationStarted();

private:
    QString m_key;
};
