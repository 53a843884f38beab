#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests and runs the whole suite under Xvfb.
# Set ORVELLE_SANITIZERS=1 to build and run with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

build=build-tests
sanitize=OFF
if [[ "${ORVELLE_SANITIZERS:-0}" == "1" ]]; then
  build=build-sanitize
  sanitize=ON
  # Qt, the web engine and libmpv keep much of what they allocate until the process ends, and the
  # program keeps its argument vector and singletons on purpose: report errors, not those leaks.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DENABLE_SANITIZERS="$sanitize"
cmake --build "$build"

# Every test runs on an Xvfb display of its own (tests/support/with-display.sh), so they can run in parallel.
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
