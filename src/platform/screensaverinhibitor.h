#pragma once

#include "platform/powerassertions.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Display-sleep assertions as inhibitions of the desktop's screensaver, through the freedesktop.org
// interface "org.freedesktop.ScreenSaver" on the session bus: Inhibit with the owner's name and a
// reason answers a cookie, UnInhibit with that cookie lifts it. The service drops the inhibitions of
// a client that leaves the bus, so nothing outlives the process.
//
// The bus is called asynchronously, so a slow or missing service never holds up the GUI thread: an
// assertion exists as soon as it is created and its cookie arrives later; a release that comes first
// is carried out when the cookie does. On the session bus, an assertion made while the program is
// still joining the bus (see SessionBus) is sent once it has joined. A failed Inhibit is logged; the
// assertion then holds nothing.
//
// Owned by PowerAssertions (the default backend) or by a test. GUI thread.
class ScreenSaverInhibitor : public QObject, public PowerAssertionBackend {
    Q_OBJECT
public:
    // connectionName names a connection made with QDBusConnection::connectToBus; empty means the
    // session bus, looked up at each call (none where no session bus is configured).
    explicit ScreenSaverInhibitor(const QString& connectionName = QString(), QObject* parent = nullptr);
    ~ScreenSaverInhibitor() override;

    // Unavailable without a bus (none configured, or one that could not be joined); BadArgument for another type, a
    // level other than LevelOn, or no id.
    int createAssertion(const QString& type, int level, const QString& name, quint32* assertionId) override;
    // NotFound for an id that is not held.
    int releaseAssertion(quint32 assertionId) override;

    static const QString Service;
    static const QString Path;
    static const QString Interface;
    // The reason the service is given.
    static const QString Reason;

private:
    struct Inhibition {
        QString name;
        // Inhibit has gone to the bus (or never will, the bus could not be joined).
        bool sent = false;
        bool answered = false;
        bool inhibited = false;
        quint32 cookie = 0;
        bool releasePending = false;
    };

    QDBusConnection bus() const;
    quint32 nextId();
    void inhibit(quint32 assertionId, const QDBusConnection& connection);
    void busJoined(const QDBusConnection& connection);
    void inhibitAnswered(quint32 assertionId, QDBusPendingCallWatcher* watcher);
    void uninhibit(quint32 cookie);

    QString m_connectionName;
    quint32 m_lastId = 0;
    bool m_waitingForBus = false;
    QHash<quint32, Inhibition> m_inhibitions;
};
