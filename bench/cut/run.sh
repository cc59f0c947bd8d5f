#!/usr/bin/env bash
# The cut against the ffmpeg tool with the same settings, wall time of each,
# alternating, best of RUNS:
#   - a 10 s cut at 240 s of a 260 s 1080p file in "IPhone H264 Video" against
#     `ffmpeg -ss 240 -i … -t 10` with the profile's settings (goal ≤ 1.1×),
#     and against a cut that decodes from the start (`-i … -ss 240 -t 10`);
#   - the copy cut of the same section against `-c copy` (goal ≤ 1.5×).
# Usage: bench/cut/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
cli="$build/bin/vantelo-cli"
work="${VANTELO_BENCH_DIR:-$root/bench/results/cut}"
mkdir -p "$work"
command -v ffmpeg >/dev/null || { echo "needs the ffmpeg tool (apt-get install ffmpeg)" >&2; exit 1; }
[ -x "$cli" ] || cmake --build "$build" -j2 --target vantelo-cli

src="$work/source-1080p.mp4"
if [ ! -f "$src" ]; then
  echo "making $src (260 s, 1080p, key frame every 5 s)..." >&2
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=260 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=260 \
    -c:v libx264 -preset ultrafast -g 125 -c:a aac "$src"
fi

# The profile's settings, spelled for the ffmpeg tool.
profile=(-c:v libx264 -s 480x320 -r 30000/1001 -b:v 1000k -aspect 4:3 -c:a aac -ar 48000 -ac 2 -b:a 128k)

best() {  # best wall time in seconds of RUNS runs of the command
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
row() { printf '%-40s %8.2f s\n' "$1" "$2"; }

v=$(best "$cli" cut "$src" --from 240 --to 250 --profile "IPhone H264 Video" -y -o "$work/v.mp4")
f=$(best ffmpeg -v error -y -ss 240 -i "$src" -t 10 "${profile[@]}" "$work/f.mp4")
s=$(best ffmpeg -v error -y -i "$src" -ss 240 -t 10 "${profile[@]}" "$work/s.mp4")
row "vantelo-cli cut --profile" "$v"; row "ffmpeg -ss 240 -i … -t 10" "$f"; row "ffmpeg decoding from the start" "$s"
printf 'ratio to ffmpeg: %.2f (goal <= 1.1)\n' "$(echo "$v / $f" | bc -l)"

vc=$(best "$cli" cut "$src" --from 240 --to 250 --copy -y -o "$work/vc.mp4")
fc=$(best ffmpeg -v error -y -ss 240 -i "$src" -t 10 -c copy "$work/fc.mp4")
row "vantelo-cli cut --copy" "$vc"; row "ffmpeg -c copy" "$fc"
printf 'ratio to ffmpeg: %.2f (goal <= 1.5)\n' "$(echo "$vc / $fc" | bc -l)"
