#include "platform/sessionbus.h"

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
// Asks which ways of authentication the bus offers: any bus answers it at once, whoever asks.
const char g_greeting[] = "\0AUTH\r\n";
const size_t g_greetingSize = sizeof(g_greeting) - 1;

// One entry of a bus address ("kind:key=value,..."), in the order libdbus tries them.
struct AddressEntry {
    QString text;
    // A local socket, by path or in the abstract namespace: the only kind asked for its first word.
    bool local = false;
    sockaddr_un socket {};
    socklen_t socketLength = 0;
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

AddressEntry addressEntry(const QString& text)
{
    AddressEntry entry;
    entry.text = text;
    if (!text.startsWith(QLatin1String("unix:")))
        return entry;
    for (const QString& pair : text.mid(5).split(QLatin1Char(','))) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals);
        if (equals < 0 || (key != QLatin1String("path") && key != QLatin1String("abstract")))
            continue;
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toLatin1());
        const bool abstract = key == QLatin1String("abstract");
        if (value.isEmpty() || value.contains('\0') || size_t(value.size()) + 1 > sizeof(entry.socket.sun_path))
            return entry;
        entry.socket.sun_family = AF_UNIX;
        std::memcpy(entry.socket.sun_path + (abstract ? 1 : 0), value.constData(), size_t(value.size()));
        entry.socketLength = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(value.size()) + 1);
        entry.local = true;
        return entry;
    }
    return entry;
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
        const QStringList texts = sessionAddress().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (int index = 0; index < texts.size(); ++index) {
            const AddressEntry entry = addressEntry(texts.at(index));
            if (!entry.local) {
                // Another kind of address: Qt tries what is left as libdbus would, without asking first.
                connectInBackground(texts.mid(index).join(QLatin1Char(';')));
                return;
            }
            if (ask(entry))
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
    bool ask(const AddressEntry& entry)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Refused, missing, or a backlog that is full: libdbus would go on to the next entry too.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&entry.socket), entry.socketLength) != 0
            || ::send(fd, g_greeting, g_greetingSize, MSG_NOSIGNAL) != ssize_t(g_greetingSize)) {
            ::close(fd);
            return false;
        }
        m_socket = fd;
        m_entry = entry.text;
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
