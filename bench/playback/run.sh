#!/usr/bin/env bash
# Measures the picture/sound offset of `vantelo-cli play` per master clock and
# SDL sound driver over repeated runs of a 10-second 1080p clip, then plays one
# 30-second 1080p H.264 + AAC clip to its end with `vantelo-cli play`, with the
# program itself, with ffplay and with mpv (X11 output, no sound), side by side
# under one Xvfb with SDL's dummy sound driver, and prints CPU seconds (the X
# server's apart), peak memory, pictures shown and dropped. See README.md.
# Usage: bench/playback/run.sh [BUILD_DIR] [--only cli,program,ffplay,mpv,sync]
#        [--seconds 30] [--sync-runs 10] [--sync-seconds 10]
# Installs Debian's ffmpeg and mpv packages when the tools are missing (needs root).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift $(( $# > 0 ? 1 : 0 ))

need=()
command -v ffplay >/dev/null 2>&1 || need+=(ffmpeg)
command -v mpv >/dev/null 2>&1 || need+=(mpv)
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing Debian's ${need[*]} for the comparison..." >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$build"
build="$(cd "$build" && pwd)"  # the program runs in a folder of its own
if [ ! -x "$build/bin/vantelo-cli" ] || [ ! -x "$build/bin/vantelo" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target vantelo-cli vantelo vantelo_app
fi

exec python3 "$here/measure.py" --build "$build" \
  --work "${VANTELO_BENCH_DIR:-$root/bench/results/playback}" "$@"
