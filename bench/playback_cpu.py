#!/usr/bin/env python3
"""CPU cost of playback: the program against standalone mpv.

Plays one generated 1080p clip for a fixed time in the built program (its video under an idle page that
asked for the clip through the "player" component) and in standalone mpv
(mpv --vo=gpu --gpu-context=x11egl --ao=null), each on an Xvfb display of its own, and prints the CPU
seconds each used per second of playback (the program's web-engine processes included) and their ratio.

    bench/playback_cpu.py [--program PATH] [--seconds N] [--warmup N]

Needs ffmpeg, mpv, xvfb-run (scripts/install-deps.sh --bench installs them) and a built program (default: the newest build-*/bin/orvellemediaplayer
beside this file). Everything it writes stays in a temporary directory, the clip in bench/.cache/.
"""

import argparse
import glob
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import benchlib

HERE = benchlib.HERE
ROOT = benchlib.ROOT
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SCREEN = "-screen 0 1920x1080x24"
WINDOW = "1280x720"


def fail(message):
    benchlib.fail("playback_cpu", message)


def find_program(explicit):
    return benchlib.find_program("playback_cpu", explicit)


def make_clip(seconds):
    cache = os.path.join(HERE, ".cache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "testsrc2-1080p30-%ds.mkv" % seconds)
    if os.path.exists(path):
        return path
    partial = path + ".part.mkv"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=%d" % seconds,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                    partial], check=True)
    os.rename(partial, path)
    return path


def descendants(pid):
    """pid and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    result, todo = [], [pid]
    while todo:
        current = todo.pop()
        result.append(current)
        todo.extend(children.get(current, []))
    return result


def with_home(home):
    """Every process whose HOME is home: the web engine's renderer processes leave the process tree."""
    found = []
    marker = ("HOME=" + home).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def cpu_seconds(pid, home=None):
    """User and system CPU seconds of pid itself and of its live descendants (and, with home, of every
    process of that home)."""
    own = others = 0
    processes = set(descendants(pid))
    if home:
        processes.update(with_home(home))
    for p in processes:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks = int(fields[11]) + int(fields[12])
        if p == pid:
            own += ticks
        else:
            others += ticks
    return own / CLOCK_TICKS, others / CLOCK_TICKS


def process_below(root, name):
    """The pid of the first process named name below root (xvfb-run starts the real one)."""
    deadline = time.time() + 30
    while time.time() < deadline:
        for p in descendants(root):
            try:
                with open("/proc/%d/comm" % p) as f:
                    if f.read().strip() == name:
                        return p
            except OSError:
                pass
        time.sleep(0.1)
    fail("%s did not start" % name)


def wait_for(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def thread_seconds(pid):
    """CPU seconds of pid's threads, summed by thread name."""
    result = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return result
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        # llvmpipe-0, llvmpipe-1, ... count as one.
        name = name.rstrip("0123456789").rstrip("-:") or name
        fields = text.rsplit(")", 1)[1].split()
        result[name] = result.get(name, 0) + (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return result


def measure(pid, warmup, seconds, home=None):
    """CPU seconds per second of pid itself and of the others, over seconds after warmup."""
    time.sleep(warmup)
    (own0, others0), threads0, start = cpu_seconds(pid, home), thread_seconds(pid), time.monotonic()
    time.sleep(seconds)
    (own1, others1), threads1, elapsed = cpu_seconds(pid, home), thread_seconds(pid), time.monotonic() - start
    threads = {name: (value - threads0.get(name, 0)) / elapsed for name, value in threads1.items()}
    return (own1 - own0) / elapsed, (others1 - others0) / elapsed, threads


def stop(runner, pid):
    """Ends the measured process (SIGTERM, as a session end would), then its xvfb-run."""
    if pid:
        try:
            os.kill(pid, 15)
        except OSError:
            pass
    try:
        runner.wait(30)
    except subprocess.TimeoutExpired:
        for p in reversed(descendants(runner.pid)):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        runner.wait()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(directory):
    handler = lambda *args, **kwargs: QuietHandler(*args, directory=directory, **kwargs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_program(program, clip, warmup, seconds, work):
    home = os.path.join(work, "home")
    env = benchlib.home_environment(home, "orvellebench%d" % os.getpid())
    env.pop("DISPLAY", None)

    pages = os.path.join(work, "pages")
    os.makedirs(pages)
    # An idle page: it asks for the clip once and then does nothing; its background lets the video through.
    with open(os.path.join(pages, "bench.html"), "w") as f:
        f.write("""<!DOCTYPE html><html><head><meta charset="utf-8">
<style>html, body { background: transparent; margin: 0; }</style></head><body><script>
NativeShell.onReady(function (c) {
  c.player.load(%s, { autoplay: true }, {});
});
</script></body></html>
""" % json.dumps("file://" + urllib.parse.quote(clip)))
    server = serve(pages)
    url = "http://127.0.0.1:%d/bench.html" % server.server_address[1]

    data = benchlib.configure_program(home, url)
    with open(os.path.join(data, "mpv.conf"), "w") as f:
        f.write("ao=null\n")

    log = os.path.join(home, "Library", "Logs", "Orvelle Media Player", "Orvelle Media Player.log")
    runner = subprocess.Popen(["xvfb-run", "-a", "-s", SCREEN, program, "--windowed"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = None
    try:
        pid = process_below(runner.pid, "orvellemediapla")

        def playing():
            try:
                with open(log, errors="replace") as f:
                    return "Entering state: playing" in f.read()
            except OSError:
                return False
        wait_for(playing, 120, "the program to play (see %s)" % log)
        return measure(pid, warmup, seconds, home)
    finally:
        stop(runner, pid)
        server.shutdown()


def run_mpv(clip, warmup, seconds, work):
    env = dict(os.environ, HOME=os.path.join(work, "mpvhome"))
    env.pop("DISPLAY", None)
    os.makedirs(env["HOME"])
    runner = subprocess.Popen(["xvfb-run", "-a", "-s", SCREEN, "mpv", "--no-config", "--vo=gpu",
                               "--gpu-context=x11egl", "--ao=null", "--geometry=" + WINDOW,
                               "--term-playing-msg=bench: playing", clip],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    pid = None
    try:
        pid = process_below(runner.pid, "mpv")
        for line in runner.stdout:
            if "bench: playing" in line:
                break
        else:
            fail("mpv ended before it played")
        threading.Thread(target=lambda: runner.stdout.read(), daemon=True).start()
        return measure(pid, warmup, seconds)
    finally:
        stop(runner, pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", help="the built orvellemediaplayer")
    parser.add_argument("--seconds", type=int, default=20, help="measured playback time (default 20)")
    parser.add_argument("--warmup", type=int, default=5, help="playback before measuring (default 5)")
    args = parser.parse_args()

    for tool in ("ffmpeg", "mpv", "xvfb-run"):
        if not shutil.which(tool):
            fail("%s is missing (Debian: apt-get install %s)" % (tool, "xvfb" if tool == "xvfb-run" else tool))
    program = find_program(args.program)
    clip = make_clip(args.warmup + args.seconds + 20)

    work = tempfile.mkdtemp(prefix="orvelle-bench-")
    try:
        ours, web, our_threads = run_program(program, clip, args.warmup, args.seconds, work)
        mpv_own, mpv_others, mpv_threads = run_mpv(clip, args.warmup, args.seconds, work)
        reference = mpv_own + mpv_others
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("clip:            %s (1920x1080, 30 fps, H.264), window %s, %d s measured" %
          (os.path.basename(clip), WINDOW, args.seconds))
    total = ours + web
    print("program:         %.3f CPU s per s of playback (its own process %.3f, web-engine processes %.3f)" %
          (total, ours, web))
    print("standalone mpv:  %.3f CPU s per s of playback" % reference)
    print("ratio:           %.2f" % (total / reference if reference > 0 else float("inf")))
    print("by thread (CPU s per s), program | mpv:")
    for name in sorted(set(our_threads) | set(mpv_threads), key=lambda n: -our_threads.get(n, 0)):
        ours_t, theirs_t = our_threads.get(name, 0), mpv_threads.get(name, 0)
        if ours_t >= 0.005 or theirs_t >= 0.005:
            print("  %-18s %6.3f | %6.3f" % (name, ours_t, theirs_t))


if __name__ == "__main__":
    main()
