#!/usr/bin/env bash
# Installs the Debian 12 packages the program needs to build and run (and, with --tests, to test).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtdeclarative5-dev qtwebengine5-dev libqt5webchannel5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls
  qml-module-qtwebengine qml-module-qtwebchannel
  libmpv-dev libsdl2-dev libxrandr-dev
)
case "${1:-}" in
  # libx11-dev and libxtst6: the tests close windows and type keys as the window system would;
  # dbus-daemon and dbus-bin: the desktop-service tests run a private session bus, where playerctl
  # drives the media controls as a desktop would; openssl makes the certificate of a local HTTPS
  # server; clang-format checks the committed format.
  --tests) packages+=(xvfb xauth ffmpeg python3 libx11-dev libxtst6 dbus-daemon dbus-bin playerctl openssl clang-format) ;;
  # The playback benchmark compares the program with standalone mpv.
  --bench) packages+=(xvfb xauth ffmpeg python3 mpv) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
