#pragma once

#include <QObject>

class QGuiApplication;
class QSocketNotifier;

// Turns SIGHUP, SIGTERM and SIGUSR1 into work on the GUI thread: SIGHUP and SIGTERM quit the event
// loop (and then have their default action again, so a second one ends the process at once), SIGUSR1
// emits reloadRequested() (which the application connects to the settings store) and stays handled.
//
// The handler only raises the flag of its kind (stop or reload) and writes one wake-up byte into a
// socket pair whose other end the GUI thread watches; a write refused because the pair is full
// loses nothing, as a wake-up is then pending. So no kind is lost behind a burst of another, and
// the signals of one kind that arrive before the GUI thread wakes are handled once. main() owns the
// one manager; the handlers and the pair stay for the life of the process, so a signal after the
// manager is gone is only a flag and a byte nobody reads.
class SignalManager : public QObject {
    Q_OBJECT
public:
    // Creates the pair, then installs the handlers and watches the pair. When the pair cannot be made,
    // no handler is installed and the signals keep their default actions. app may be null: then
    // SIGHUP and SIGTERM are only logged.
    explicit SignalManager(QGuiApplication* app);
    ~SignalManager() override;

    // The asynchronous handler: one write, nothing else.
    static void signalHandler(int signal);

signals:
    // On the GUI thread, once for the SIGUSR1s that arrived since the last time.
    void reloadRequested();

public slots:
    // Empties the pair, then reloads and/or quits as the flags ask.
    void handleSignal();

private:
    // Element 0 is written by the handler, element 1 read on the GUI thread. Never closed.
    static int g_sigtermFd[2];

    QGuiApplication* m_app;
    QSocketNotifier* m_notifier = nullptr;
};
