#!/usr/bin/env bash
# Exact-seek latency against mpv (see measure.py). Not run by CI.
# Usage: bench/seek/run.sh [BUILD_DIR] [--runs 3] [--cores 0,1]
# Installs Debian's mpv, ffmpeg and xvfb when missing (needs root).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift $(( $# > 0 ? 1 : 0 ))
need=()
command -v mpv >/dev/null 2>&1 || need+=(mpv)
command -v ffmpeg >/dev/null 2>&1 || need+=(ffmpeg)
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake --build "$build" -j2 --target bench_seek
exec python3 "$here/measure.py" --build "$build" --work "${VANTELO_BENCH_DIR:-$root/bench/results/seek}" "$@"
