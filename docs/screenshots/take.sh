#!/usr/bin/env bash
# Retakes the screenshots in this folder on a private Xvfb display.
# Usage: docs/screenshots/take.sh [build-dir] [display]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
display="${2:-:93}"
cmake --build "$build" --target windows_screenshots
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
DISPLAY="$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$build/tests/windows/windows_screenshots" "$here"
