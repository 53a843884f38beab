#pragma once

// An X display of the test's own: an Xvfb server started for this test process, so that the real key
// and pointer events the test makes, and the input focus it gives its windows, concern only its own
// windows (and the program it starts), also while other tests run in parallel on the shared display.
//
// Call PrivateDisplay::start() in the test's initMain(), before the application object exists; the
// server is ended at process exit.

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace PrivateDisplay {
namespace Detail {
    inline pid_t& serverPid()
    {
        static pid_t pid = 0;
        return pid;
    }

    inline void stop()
    {
        const pid_t pid = serverPid();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            serverPid() = 0;
        }
    }
}

// True when DISPLAY now names a server of this process; false (DISPLAY unchanged) when none started.
inline bool start()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;

    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const QByteArray fd = QByteArray::number(fds[1]);
        // -displayfd lets the server choose a free display number and say when it is ready.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
        _exit(127);
    }

    close(fds[1]);
    QByteArray number;
    pollfd readable { fds[0], POLLIN, 0 };
    while (!number.endsWith('\n') && poll(&readable, 1, 30000) > 0) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        number.append(buffer, int(got));
    }
    close(fds[0]);

    number = number.trimmed();
    if (number.isEmpty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }

    Detail::serverPid() = pid;
    std::atexit(Detail::stop);
    qputenv("DISPLAY", ":" + number);
    return true;
}
}
