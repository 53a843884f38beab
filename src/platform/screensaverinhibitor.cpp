/*
 * Keeps a table of assertions keyed by locally made ids and turns each one into an Inhibit call
 * whose cookie is later handed back through UnInhibit. An entry is inserted first, then sent,
 * either at once on a connected bus or from busJoined() when the join ends, and inhibitAnswered()
 * records the reply. A release takes effect immediately only for an answered entry; otherwise it
 * marks the entry, and whichever callback comes next finishes the job. Callers see only the local
 * id, never the cookie.
 */
#include "platform/screensaverinhibitor.h"

#include "platform/sessionbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

const QString ScreenSaverInhibitor::Service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString ScreenSaverInhibitor::Path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString ScreenSaverInhibitor::Interface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString ScreenSaverInhibitor::Reason = QStringLiteral("Playing media");

ScreenSaverInhibitor::ScreenSaverInhibitor(const QString& connectionName, QObject* parent)
    : QObject(parent)
    , m_connectionName(connectionName)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;

QDBusConnection ScreenSaverInhibitor::bus() const
{
    return m_connectionName.isEmpty() ? SessionBus::connection() : QDBusConnection(m_connectionName);
}

// The counter may wrap: after 4294967295 it becomes 0, which is skipped, so the next id is 1, or 2
// if 1 is still in the table.
quint32 ScreenSaverInhibitor::nextId()
{
    // Never 0 (no assertion), never one still held.
    do
        ++m_lastId;
    while (m_lastId == 0 || m_inhibitions.contains(m_lastId));
    return m_lastId;
}

int ScreenSaverInhibitor::createAssertion(const QString& type, int level, const QString& name, quint32* assertionId)
{
    if (!assertionId || type != PowerAssertions::PreventUserIdleDisplaySleep || level != PowerAssertions::LevelOn)
        return PowerAssertions::BadArgument;

    const QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        // The session bus that is still being joined holds the request until it answers.
        if (!m_connectionName.isEmpty() || !SessionBus::configured())
            return PowerAssertions::Unavailable;
        if (!m_waitingForBus) {
            // Set before the call because whenJoined() may run the callback at once; set
            // afterwards, the flag would stay true and later requests would wait for a callback
            // that has already run. While it is set, further assertions share the one callback.
            m_waitingForBus = true;
            SessionBus::whenJoined(this, [this](const QDBusConnection& joined) {
                m_waitingForBus = false;
                busJoined(joined);
            });
        }
        // Answered at once: the outcome was known, and the bus could not be joined.
        if (!m_waitingForBus)
            return PowerAssertions::Unavailable;
    }

    const quint32 id = nextId();
    Inhibition inhibition;
    inhibition.name = name;
    m_inhibitions.insert(id, inhibition);
    if (connection.isConnected())
        inhibit(id, connection);

    *assertionId = id;
    return PowerAssertions::Success;
}

// The entry must already be in the table, as the lookup is not checked. The reply handler captures
// the id rather than the iterator, which later insertions or removals could invalidate.
void ScreenSaverInhibitor::inhibit(quint32 assertionId, const QDBusConnection& connection)
{
    auto it = m_inhibitions.find(assertionId);
    it->sent = true;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Inhibit"));
    call << it->name << Reason;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, assertionId](QDBusPendingCallWatcher* finished) { inhibitAnswered(assertionId, finished); });
}

void ScreenSaverInhibitor::busJoined(const QDBusConnection& connection)
{
    bool lost = false;
    for (auto it = m_inhibitions.begin(); it != m_inhibitions.end();) {
        // Sending such an entry again would obtain a second cookie and overwrite the first, which
        // could then no longer be lifted.
        if (it->sent) {
            ++it;
        } else if (it->releasePending) {
            // Released before the bus answered: there is nothing to lift.
            it = m_inhibitions.erase(it);
        } else if (!connection.isConnected()) {
            // Holds nothing; its release is still answered.
            it->sent = true;
            it->answered = true;
            lost = true;
            ++it;
        } else {
            inhibit(it.key(), connection);
            ++it;
        }
    }
    if (lost)
        qWarning() << "Could not hold off the screensaver: the session bus could not be joined";
}

void ScreenSaverInhibitor::inhibitAnswered(quint32 assertionId, QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;

    auto it = m_inhibitions.find(assertionId);
    if (it == m_inhibitions.end())
        return;

    if (reply.isError()) {
        qWarning() << "Could not hold off the screensaver:" << reply.error().name() << reply.error().message();
        if (it->releasePending)
            m_inhibitions.erase(it);
        else
            it->answered = true;
        // Marked answered but not inhibited, the entry stays until its owner releases it, and that
        // release sends no UnInhibit.
        return;
    }

    const quint32 cookie = reply.value();
    qDebug() << "Screensaver held off, cookie" << cookie;
    // The owner let go while the call was under way, so the cookie is given back as soon as it is
    // known.
    if (it->releasePending) {
        m_inhibitions.erase(it);
        uninhibit(cookie);
        return;
    }
    it->answered = true;
    it->inhibited = true;
    it->cookie = cookie;
}

int ScreenSaverInhibitor::releaseAssertion(quint32 assertionId)
{
    auto it = m_inhibitions.find(assertionId);
    if (it == m_inhibitions.end() || it->releasePending)
        return PowerAssertions::NotFound;

    // Without a cookie there is nothing to send yet. The entry stays in the table, which keeps its
    // id from being reused, and a second release of it gets NotFound.
    if (!it->answered) {
        it->releasePending = true;
        return PowerAssertions::Success;
    }
    // Copied out first, since erasing the entry invalidates the iterator.
    const bool inhibited = it->inhibited;
    const quint32 cookie = it->cookie;
    m_inhibitions.erase(it);
    if (inhibited)
        uninhibit(cookie);
    return PowerAssertions::Success;
}

void ScreenSaverInhibitor::uninhibit(quint32 cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("UnInhibit"));
    call << cookie;
    // Nothing is waited for: the inhibition is ours to lift, and a service that has gone took it along.
    bus().asyncCall(call);
    qDebug() << "Screensaver allowed again, cookie" << cookie;
}
