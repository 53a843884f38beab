#include "core/signalmanager.h"

#include <QDebug>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

int SignalManager::g_sigtermFd[2] = { -1, -1 };

namespace {
// What each kind of signal asks for, set by the handler and taken by the GUI thread. A flag per kind
// rather than a byte per delivery: a burst of one kind can fill the pair, and a byte that cannot be
// written must not lose a signal of another kind.
std::atomic<bool> g_stopPending { false };
std::atomic<bool> g_reloadPending { false };
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

bool installHandler(int signal, int flags)
{
    struct sigaction action { };
    action.sa_handler = SignalManager::signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return sigaction(signal, &action, nullptr) == 0;
}
}

SignalManager::SignalManager(QGuiApplication* app)
    : QObject(nullptr)
    , m_app(app)
{
    // The pair comes first: a handler that ran before it existed would write to descriptor 0. Neither
    // end may block the handler or leak into child processes.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        qCritical() << "Couldn't create TERM socketpair";
        return;
    }
    g_sigtermFd[0] = pair[0];
    g_sigtermFd[1] = pair[1];

    // The chain stops at the first failure, but handlers installed before it stay active, so the
    // notifier below is needed in either case.
    if (installHandler(SIGHUP, SA_RESTART | SA_RESETHAND) && installHandler(SIGTERM, SA_RESTART | SA_RESETHAND)
        && installHandler(SIGUSR1, SA_RESTART))
        qDebug() << "Signal handlers installed successfully.";
    else
        qCritical() << "Failed to install SignalDaemon handlers.";

    m_notifier = new QSocketNotifier(g_sigtermFd[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalManager::handleSignal);
}

SignalManager::~SignalManager() = default;

void SignalManager::signalHandler(int signal)
{
    const int savedErrno = errno;
    // The flag first: the GUI thread empties the pair before it takes the flags, so a flag set before
    // any byte it reads is always seen.
    if (signal == SIGUSR1)
        g_reloadPending.store(true);
    else
        g_stopPending.store(true);
    const char byte = signal < 255 ? char(signal) : 0;
    if (g_sigtermFd[0] >= 0) {
        // A write that fails because the pair is full is fine: the unread bytes already wake the GUI thread.
        const ssize_t written = ::write(g_sigtermFd[0], &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void SignalManager::handleSignal()
{
    m_notifier->setEnabled(false);

    // Every byte waiting is one wake-up; what to do is in the flags.
    char bytes[256];
    while (::read(g_sigtermFd[1], bytes, sizeof bytes) > 0) { }

    if (g_reloadPending.exchange(false)) {
        qDebug() << "Received SIGUSR1, reloading config file";
        emit reloadRequested();
    }
    if (g_stopPending.exchange(false)) {
        qDebug() << "Received signal, closing application";
        if (m_app)
            m_app->quit();
    }

    m_notifier->setEnabled(true);
}
