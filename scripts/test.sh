#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the normal build, then the
# engine's and the window's tests under AddressSanitizer +
# UndefinedBehaviorSanitizer (the window offscreen), and the engine's under
# ThreadSanitizer (separate build directories).
# VANTELO_SKIP_SANITIZERS=1 runs only the normal build's tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$here/scripts/setup.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j"$jobs")

if [ "${VANTELO_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  # Leaks inside the system's own libraries (fonts, D-Bus, Qt's plugin cache) are not ours.
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp"
  for san in "address;undefined" "thread"; do
    dir="$here/build-san-${san%%;*}"
    if [ "$san" = "thread" ]; then
      engine_only=ON labels="engine"
    else
      engine_only=OFF labels="engine|window"
    fi
    cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTELO_ENGINE_ONLY=$engine_only \
      "-DVANTELO_SANITIZE=$san" >/dev/null
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" -L "$labels")
  done
fi
