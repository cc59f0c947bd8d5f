#!/usr/bin/env bash
# Compares `vantelo-cli convert` with the ffmpeg tool on the same jobs: wall
# time, CPU time and peak memory, side by side, alternating, several runs each.
# Usage: bench/convert/run.sh [BUILD_DIR] [RUNS] [compare.py options: --only c, --progress-events]
# Installs Debian's ffmpeg package when the tool is missing (needs root).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
shift $(( $# > 2 ? 2 : $# ))

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "Installing Debian's ffmpeg package for the comparison..." >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq ffmpeg >/dev/null
fi

cli="$build/bin/vantelo-cli"
if [ ! -x "$cli" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target vantelo-cli
fi

exec python3 "$here/compare.py" --cli "$cli" --ffmpeg "$(command -v ffmpeg)" --runs "$runs" \
  --work "${VANTELO_BENCH_DIR:-$root/bench/results/convert}" "$@"
