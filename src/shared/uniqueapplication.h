#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class LocalJsonServer;

// One running instance per user. ensureUnique() either hands over to the running instance (a
// {"command":"appStart"} message on the local JSON channel named by the key) or makes this process
// the running instance, which then emits otherApplicationStarted() for every later start.
//
// When what sits at the socket path belongs to another user (who can squat the sticky /tmp), it is
// left alone: the process warns and runs without the guard.
//
// main() creates it without a parent before logging starts and deletes it first in teardown, which
// closes the server and removes its socket file. GUI thread only.
class UniqueApplication : public QObject {
    Q_OBJECT
public:
    UniqueApplication(QObject* parent, const QString& key);
    ~UniqueApplication() override;

    // True when this process is now the running instance; false when the running instance has been
    // told and this process is to end. Throws FatalException when it can neither hand over nor listen,
    // unless another user holds the path: then true, with a warning, and no guard.
    // Blocks for at most 1 s (connect) and 2 s (write).
    bool ensureUnique();
    // Creates the server and listens; throws FatalException when it cannot listen.
    void startServer();

signals:
    // Once per "appStart" message received by the running instance.
    void otherApplicationStarted();

private slots:
    void handleMessage(const QVariant& message);

private:
    // Sends "appStart" to a running instance; false when none answers.
    bool handOver();
    // Something at the socket path belongs to another user.
    bool pathOfAnotherUser() const;

    QString m_key;
    LocalJsonServer* m_server = nullptr;
};
