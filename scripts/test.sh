#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, then the
# engine's and the window's tests under AddressSanitizer +
# UndefinedBehaviorSanitizer (the window offscreen; a clang build that also
# holds the fuzz targets, see scripts/fuzz.sh), and the engine's under
# ThreadSanitizer (separate build directories).
# The tests that need a real window get an Xvfb display of their own unless
# VANTELO_TEST_DISPLAY names one.
# VANTELO_SKIP_SANITIZERS=1 runs only the normal build's tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
source "$here/scripts/timing.sh"
source "$here/scripts/xvfb.sh"

timed "setup and normal build" "$here/scripts/setup.sh" "$here/build"

if [ -z "${VANTELO_TEST_DISPLAY:-}" ]; then
  start_xvfb 1280x1024x24
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export VANTELO_TEST_DISPLAY="$xvfb_display"
fi

timed "normal build: tests" bash -c "cd '$here/build' && ctest --output-on-failure -j$jobs"

if [ "${VANTELO_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  # Leaks inside the system's own libraries (fonts, D-Bus, Qt's plugin cache) are not ours.
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp"
  source "$here/scripts/sanitizer-builds.sh"
  for san in address thread; do
    dir="$(sanitizer_build_dir "$san")"
    timed "$san build" sanitizer_build "$san"
    labels="engine|window"
    [ "$san" = "thread" ] && labels="engine"
    timed "$san build: tests" bash -c "cd '$dir' && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$jobs -L '$labels'"
  done
fi
timing_summary
