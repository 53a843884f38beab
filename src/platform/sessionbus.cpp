#include "platform/sessionbus.h"

#include "platform/busprobe.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QThread>

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {
const char g_addressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// The connection this program joins the bus on; Qt's own default session bus is not it.
const QString g_joinedName = QStringLiteral("orvelle-session-bus");
// A name no connection was made under stands for none.
const QString g_noneName = QStringLiteral("orvelle-no-session-bus");
// How long the first call waits for the bus's first word before the start goes on without it.
const int g_firstWordMs = 500;
// Not a socket: a connection to it fails at once.
const QByteArray g_absentAddress = QByteArrayLiteral("unix:path=/dev/null");

// A local socket of the bus address, as a plain socket connects to it.
struct LocalSocket {
    QString entry;
    sockaddr_un address {};
    socklen_t length = 0;
};

QString escapedValue(const QByteArray& value)
{
    QString text;
    for (const char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != '\0' && std::strchr("-_/.\\*", c));
        text += plain ? QString(QLatin1Char(c)) : QString::asprintf("%%%02x", uint(uchar(c)));
    }
    return text;
}

QString sessionAddress()
{
    const QString address = qEnvironmentVariable(g_addressVariable);
    if (!address.isEmpty())
        return address;
    return QStringLiteral("unix:path=")
        + escapedValue(QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
}

// False for an entry that names no local socket, or one no socket address can hold: the only kind asked
// for its first word.
bool localSocket(const BusProbe::Entry& entry, LocalSocket* socket)
{
    const QByteArray& name = entry.name;
    if (entry.socket == BusProbe::Entry::NoSocket || name.isEmpty() || name.contains('\0')
        || size_t(name.size()) + 1 > sizeof(socket->address.sun_path))
        return false;
    socket->entry = entry.text;
    socket->address.sun_family = AF_UNIX;
    // An abstract name stands after a zero byte.
    const size_t offset = entry.socket == BusProbe::Entry::Abstract ? 1 : 0;
    std::memcpy(socket->address.sun_path + offset, name.constData(), size_t(name.size()));
    socket->length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + 1);
    return true;
}

// Qt and libdbus each keep their first outcome for the session bus for the rest of the process. Asking
// once with an address that fails at once settles it before SDL or Qt's accessibility bridge ask; the
// variable is then put back for the programs this one starts.
void settleDefaultBusAsAbsent()
{
    const bool wasSet = qEnvironmentVariableIsSet(g_addressVariable);
    const QByteArray address = qgetenv(g_addressVariable);
    qputenv(g_addressVariable, g_absentAddress);
    QDBusConnection::sessionBus();
    if (wasSet)
        qputenv(g_addressVariable, address);
    else
        qunsetenv(g_addressVariable);
}

class SessionBusJoiner : public QObject {
    Q_OBJECT
public:
    enum class State { Asking, Connecting, Joined, Failed };

    explicit SessionBusJoiner(QObject* parent)
        : QObject(parent)
    {
    }

    ~SessionBusJoiner() override
    {
        closeSocket();
        // Only when the bus stopped answering between its first word and Qt's connection: libdbus then
        // holds Qt's own D-Bus thread as well, and Qt waits for that thread at exit anyway.
        if (m_thread)
            m_thread->wait();
    }

    State state() const { return m_state; }

    void start()
    {
        if (!SessionBus::configured()) {
            settleDefaultBusAsAbsent();
            m_state = State::Failed;
            return;
        }
        const QList<BusProbe::Entry> entries = BusProbe::entries(sessionAddress());
        for (int index = 0; index < entries.size(); ++index) {
            LocalSocket local;
            if (!localSocket(entries.at(index), &local)) {
                // Another kind of address: Qt tries what is left as libdbus would, without asking first.
                QStringList rest;
                for (int later = index; later < entries.size(); ++later)
                    rest << entries.at(later).text;
                connectInBackground(rest.join(QLatin1Char(';')));
                return;
            }
            if (ask(local))
                break;
        }
        if (m_socket < 0) {
            settleDefaultBusAsAbsent();
            fail(QStringLiteral("no socket of it accepts a connection"));
            return;
        }

        pollfd answer { m_socket, POLLIN, 0 };
        int ready = 0;
        do
            ready = ::poll(&answer, 1, g_firstWordMs);
        while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            readFirstWord();
            return;
        }
        qInfo() << "The session bus does not answer yet: joining it when it does";
        settleDefaultBusAsAbsent();
        m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SessionBusJoiner::readFirstWord);
    }

    void whenJoined(QObject* context, const std::function<void(const QDBusConnection&)>& joined)
    {
        if (m_state == State::Joined || m_state == State::Failed)
            joined(SessionBus::connection());
        else
            m_waiting.append({ context, joined });
    }

private:
    // True when the socket took the connection and the greeting.
    bool ask(const LocalSocket& local)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Refused, missing, or a backlog that is full: libdbus would go on to the next entry too.
        const QByteArray greeting = BusProbe::greeting();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&local.address), local.length) != 0
            || ::send(fd, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) != ssize_t(greeting.size())) {
            ::close(fd);
            return false;
        }
        m_socket = fd;
        m_entry = local.entry;
        return true;
    }

    void readFirstWord()
    {
        char word[256];
        ssize_t size = 0;
        do
            size = ::recv(m_socket, word, sizeof(word), 0);
        while (size < 0 && errno == EINTR);
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeSocket();
        if (size <= 0) {
            fail(QStringLiteral("it closed the connection without a word"));
            return;
        }
        connectInBackground(m_entry);
    }

    void connectInBackground(const QString& address)
    {
        m_state = State::Connecting;
        m_thread = QThread::create([address] { QDBusConnection::connectToBus(address, g_joinedName); });
        m_thread->setParent(this);
        connect(m_thread, &QThread::finished, this, &SessionBusJoiner::connected);
        m_thread->start();
    }

    void connected()
    {
        QDBusConnection bus(g_joinedName);
        if (!bus.isConnected()) {
            const QString reason = bus.lastError().message();
            QDBusConnection::disconnectFromBus(g_joinedName);
            fail(reason);
            return;
        }
        m_state = State::Joined;
        qInfo() << "Joined the session bus";
        tellWaiting();
    }

    void fail(const QString& reason)
    {
        qWarning() << "Could not join the session bus:" << reason;
        m_state = State::Failed;
        tellWaiting();
    }

    void tellWaiting()
    {
        const auto waiting = std::move(m_waiting);
        m_waiting.clear();
        const QDBusConnection bus = SessionBus::connection();
        for (const auto& entry : waiting) {
            if (entry.first)
                entry.second(bus);
        }
    }

    void closeSocket()
    {
        delete m_notifier;
        m_notifier = nullptr;
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

    State m_state = State::Asking;
    int m_socket = -1;
    QString m_entry;
    QSocketNotifier* m_notifier = nullptr;
    QThread* m_thread = nullptr;
    QList<QPair<QPointer<QObject>, std::function<void(const QDBusConnection&)>>> m_waiting;
};

QPointer<SessionBusJoiner> g_joiner;
}

bool SessionBus::configured()
{
    if (!qEnvironmentVariableIsEmpty(g_addressVariable))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QDBusConnection SessionBus::connection()
{
    const bool joined = g_joiner && g_joiner->state() == SessionBusJoiner::State::Joined;
    return QDBusConnection(joined ? g_joinedName : g_noneName);
}

bool SessionBus::joining()
{
    return g_joiner
        && (g_joiner->state() == SessionBusJoiner::State::Asking
            || g_joiner->state() == SessionBusJoiner::State::Connecting);
}

void SessionBus::whenJoined(QObject* context, const std::function<void(const QDBusConnection&)>& joined)
{
    if (!g_joiner) {
        g_joiner = new SessionBusJoiner(QCoreApplication::instance());
        g_joiner->start();
    }
    g_joiner->whenJoined(context, joined);
}

#include "sessionbus.moc"
