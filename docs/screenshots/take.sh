#!/usr/bin/env bash
# Retakes the screenshots in this folder on a private Xvfb display.
# Usage: docs/screenshots/take.sh [build-dir] [display]   (default: an Xvfb display of its own)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target windows_screenshots
display="${2:-}"
if [ -z "$display" ]; then
  source "$here/../../scripts/xvfb.sh"
  start_xvfb 1280x800x24
  trap 'kill $xvfb_pid' EXIT
  display="$xvfb_display"
fi
DISPLAY="$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$build/tests/windows/windows_screenshots" "$here"
