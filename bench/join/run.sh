#!/usr/bin/env bash
# Join and merge against the ffmpeg tool doing the same stream copy, on a
# 10-minute 1080p H.264/AAC file (made once), alternating, best of RUNS for
# the wall time, the largest resident size of those runs:
#   - join of the file with itself: `vantelo-cli join` against
#     `ffmpeg -f concat -safe 0 -i LIST -c copy` (goal <= 1.1x wall and RSS);
#   - merge of its sound (an M4A) with its picture: `vantelo-cli merge`
#     against `ffmpeg -i A -i V -map 0:a:0 -map 1:v:0 -c copy` (goal <= 1.1x).
# Usage: bench/join/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
cli="$build/bin/vantelo-cli"
work="${VANTELO_BENCH_DIR:-$root/bench/results/join}"
mkdir -p "$work"
command -v ffmpeg >/dev/null || { echo "needs the ffmpeg tool (apt-get install ffmpeg)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
[ -x "$cli" ] || cmake --build "$build" -j2 --target vantelo-cli

src="$work/source-1080p-10min.mp4"
if [ ! -f "$src" ]; then
  echo "making $src (600 s, 1080p, key frame every 5 s)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=600 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
    -c:v libx264 -preset ultrafast -g 125 -c:a aac "$src"
fi
sound="$work/sound-10min.m4a"
[ -f "$sound" ] || ffmpeg -nostdin -v error -y -i "$src" -vn -c:a copy "$sound"

# "seconds kib" of the best of RUNS runs of the command (largest RSS of them).
measure() {
  local best="" rss=0
  for _ in $(seq "$runs"); do
    local t m
    rm -f "${@: -1}"  # the output (the last argument): each run writes a new file
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
    read -r t m < "$work/time.txt"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  echo "$best $rss"
}
row() { printf '%-34s %7.2f s %8d KiB\n' "$1" "$2" "$3"; }
ratio() { printf '%-34s %7.2f   %8.2f  (goal <= 1.1)\n' "ratio ($1)" "$(echo "$2 / $4" | bc -l)" "$(echo "$3 / $5" | bc -l)"; }

list="$work/list.txt"
printf "file '%s'\nfile '%s'\n" "$src" "$src" > "$list"
read -r vj vjm <<<"$(measure "$cli" join "$src" "$src" -y -o "$work/vj.mp4")"
read -r fj fjm <<<"$(measure ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -c copy "$work/fj.mp4")"
row "vantelo-cli join" "$vj" "$vjm"; row "ffmpeg -f concat -c copy" "$fj" "$fjm"; ratio join "$vj" "$vjm" "$fj" "$fjm"

read -r vm vmm <<<"$(measure "$cli" merge --audio "$sound" --video "$src" -y -o "$work/vm.mp4")"
read -r fm fmm <<<"$(measure ffmpeg -nostdin -v error -y -i "$sound" -i "$src" -map 0:a:0 -map 1:v:0 -c copy "$work/fm.mp4")"
row "vantelo-cli merge" "$vm" "$vmm"; row "ffmpeg -map … -c copy" "$fm" "$fmm"; ratio merge "$vm" "$vmm" "$fm" "$fmm"
