#!/usr/bin/env python3
"""Start-up time: the program against a bare web view.

Runs, alternately, the built program and a bare Qt Quick window holding one web view (QtWebEngine
initialised before the application, nothing else; built here from the small source below), both loading
the same page from the same local server on one Xvfb display, each run with a fresh home. A run's time is
from the start of the process until the page's script runs (the page's first request to the server).
Prints the medians, their ratio, and the time a second start of the program takes to hand over to the
running one and end.

    bench/startup.py [--program PATH] [--runs N]

Needs g++, pkg-config, the Qt development packages, Xvfb (scripts/install-deps.sh --bench) and a built
program (default: the newest build-*/bin/orvellemediaplayer beside this file). The bare web view is
built into bench/.cache/; everything else it writes stays in a temporary directory.
"""

import argparse
import glob
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import benchlib

HERE = benchlib.HERE
ROOT = benchlib.ROOT

BARE_SOURCE = r"""
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtWebEngine>

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("pageUrl", QUrl(QString::fromLocal8Bit(argv[1])));
    engine.loadData("import QtQuick 2.0\n"
                    "import QtQuick.Window 2.2\n"
                    "import QtWebEngine 1.10\n"
                    "Window { width: 1280; height: 720; visible: true\n"
                    "  WebEngineView { anchors.fill: parent; url: pageUrl } }\n");
    return app.exec();
}
"""

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
fetch("/ran", { cache: "no-store" });
</script></body></html>
"""


def fail(message):
    benchlib.fail("startup", message)


def find_program(explicit):
    return benchlib.find_program("startup", explicit)


def build_bare():
    cache = os.path.join(HERE, ".cache")
    os.makedirs(cache, exist_ok=True)
    source = os.path.join(cache, "bare_webview.cpp")
    binary = os.path.join(cache, "bare_webview")
    if os.path.exists(binary) and os.path.exists(source) and open(source).read() == BARE_SOURCE:
        return binary
    with open(source, "w") as f:
        f.write(BARE_SOURCE)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt5WebEngine", "Qt5Quick", "Qt5Gui"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-std=c++17", "-O2", "-fPIC", source, "-o", binary] + flags, check=True)
    return binary


class Server:
    """The page, and the moment of each request for "/ran"."""

    def __init__(self):
        self.ran = []
        self.lock = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/ran"):
                    with outer.lock:
                        outer.ran.append(time.monotonic())
                        outer.lock.notify_all()
                    body = b""
                else:
                    body = PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/page.html" % self.http.server_address[1]

    def wait_for_run(self, count, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.ran) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)
            return self.ran[count - 1]


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return xvfb, ":" + number


def environment(home, display, user):
    env = dict(benchlib.home_environment(home, user), DISPLAY=display,
               XDG_RUNTIME_DIR=os.path.join(home, ".runtime"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def remove_sockets(user):
    for path in glob.glob("/tmp/qzk_*_%s.sock" % user):
        try:
            os.unlink(path)
        except OSError:
            pass


def run_once(command, env, server, with_handover):
    """Seconds from the process start until the page's script ran; with_handover, also the seconds a
    second start took to hand over and end."""
    count = len(server.ran) + 1
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ran = server.wait_for_run(count, 120)
        if ran is None:
            fail("%s did not run the page" % command[0])
        handover = None
        if with_handover:
            second_started = time.monotonic()
            second = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    timeout=60)
            handover = time.monotonic() - second_started
            if second.returncode != 0:
                fail("the second start ended with status %d" % second.returncode)
        return ran - started, handover
    finally:
        end(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", help="the built orvellemediaplayer")
    parser.add_argument("--runs", type=int, default=7, help="runs of each (default 7)")
    args = parser.parse_args()

    for tool in ("g++", "pkg-config", "Xvfb"):
        if not shutil.which(tool):
            fail("%s is missing (scripts/install-deps.sh --bench)" % tool)
    program = find_program(args.program)
    bare = build_bare()
    server = Server()
    xvfb, display = start_display()
    work = tempfile.mkdtemp(prefix="orvelle-startup-")
    ours, theirs, handovers = [], [], []
    try:
        for i in range(args.runs):
            home = os.path.join(work, "bare-%d" % i)
            os.makedirs(home)
            theirs.append(run_once([bare, server.url], environment(home, display, "orvellebench"), server, False)[0])

            home = os.path.join(work, "program-%d" % i)
            benchlib.configure_program(home, server.url)
            user = "orvellebench%d-%d" % (os.getpid(), i)
            try:
                first, handover = run_once([program, "--windowed"], environment(home, display, user), server, True)
            finally:
                remove_sockets(user)
            ours.append(first)
            handovers.append(handover)
    finally:
        end(xvfb)
        server.http.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    def describe(values):
        return "%4.0f ms (median of %d; %.0f-%.0f)" % (statistics.median(values) * 1000, len(values),
                                                       min(values) * 1000, max(values) * 1000)
    print("bare web view:   " + describe(theirs))
    print("program:         " + describe(ours))
    print("ratio:           %.2f" % (statistics.median(ours) / statistics.median(theirs)))
    print("second start:    " + describe(handovers) + " to hand over and end")


if __name__ == "__main__":
    main()
