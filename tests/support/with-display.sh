#!/usr/bin/env bash
# Runs one test on an X display of its own: an Xvfb with a 24-bit screen (depth 8 cannot make a GL
# context), so that window focus, real key events and screen grabs of parallel tests never meet.
# -displayfd lets the server pick a free display number and say when it is ready.
set -u
# Never the machine's own system bus, for the test and every program it starts: a path under /dev/null
# can never be a socket. A test that needs a system bus starts a private one and names it.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/dev/null/no-system-bus"
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
read -r -t 30 number <"$fifo"
rm -f "$fifo"
if [[ -z "${number:-}" ]]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
