#!/usr/bin/env bash
# The cut against the ffmpeg tool with the same settings, wall time of each,
# alternating, best of RUNS:
#   - a 10 s cut at 240 s of a 260 s 1080p file in "IPhone H264 Video" against
#     `ffmpeg -ss 240 -i … -t 10` with the profile's settings (goal ≤ 1.1×),
#     and against a cut that decodes from the start (`-i … -ss 240 -t 10`);
#   - the copy cut of 480 s of a 10-minute 1080p file against `-c copy`
#     (goal ≤ 1.1× wall and resident size);
#   - the smart cut (--smart) from 7.3 s to 112.7 s of a 2-minute 720p H.264
#     clip with a key frame every 5 s against the exact re-encoded cut with the
#     source's codec at high quality (libx264 crf 18), goal: at least 5× faster.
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

# The profile's settings, spelled for the ffmpeg tool: x264 "faster" with
# mbd rd, level 4.1 and 8-bit 4:2:0, the picture fitted into 480x320 shown at
# 4:3 (a 16:9 source: 480x240 and bars), 29.97 pictures a second.
profile=(-vf "scale=480:240,pad=480:320:(ow-iw)/2:(oh-ih)/2:black,setsar=8/9" -c:v libx264 -preset faster
         -mbd rd -level 41 -pix_fmt yuv420p -r 30000/1001 -b:v 1000k -aspect 4:3
         -c:a aac -ar 48000 -ac 2 -b:a 128k)

best() {  # best wall time in seconds of RUNS runs of the command
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    rm -f "${@: -1}"  # the output (the last argument): each run writes a new file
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

# The copy cut of a long section of a 10-minute file, so the ratio measures
# the work rather than the start of a process: wall time and resident size.
long="${VANTELO_BENCH_DIR:-$root/bench/results}/join/source-1080p-10min.mp4"
if [ ! -f "$long" ]; then
  mkdir -p "$(dirname "$long")"
  echo "making $long (600 s, 1080p, key frame every 5 s)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=600 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
    -c:v libx264 -preset ultrafast -g 125 -c:a aac "$long"
fi
rss() {  # largest resident size in KiB of one run of the command
  rm -f "${@: -1}"
  /usr/bin/time -o "$work/time.txt" -f '%M' "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}
vc=$(best "$cli" cut "$long" --from 60 --to 540 --copy -y -o "$work/vc.mp4")
fc=$(best ffmpeg -nostdin -v error -y -ss 60 -i "$long" -t 480 -c copy "$work/fc.mp4")
vcm=$(rss "$cli" cut "$long" --from 60 --to 540 --copy -y -o "$work/vc.mp4")
fcm=$(rss ffmpeg -nostdin -v error -y -ss 60 -i "$long" -t 480 -c copy "$work/fc.mp4")
row "vantelo-cli cut --copy (480 s)" "$vc"; row "ffmpeg -ss 60 -t 480 -c copy" "$fc"
printf 'ratio to ffmpeg: %.2f wall, %.2f RSS (%d / %d KiB) (goal <= 1.1)\n' "$(echo "$vc / $fc" | bc -l)" \
  "$(echo "$vcm / $fcm" | bc -l)" "$vcm" "$fcm"

smart_src="$work/source-720p-2min.mp4"
if [ ! -f "$smart_src" ]; then
  echo "making $smart_src (120 s, 720p, key frame every 5 s)..." >&2
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=120 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=120 \
    -c:v libx264 -preset veryfast -g 125 -keyint_min 125 -sc_threshold 0 -c:a aac "$smart_src"
fi
vs=$(best "$cli" cut "$smart_src" --from 7.3 --to 112.7 --smart -y -o "$work/vs.mp4")
fe=$(best ffmpeg -v error -y -ss 7.3 -i "$smart_src" -t 105.4 -c:v libx264 -crf 18 -profile:v high -pix_fmt yuv420p \
  -c:a aac "$work/fe.mp4")
row "vantelo-cli cut --smart" "$vs"; row "exact re-encoded cut (crf 18)" "$fe"
printf 'speed-up: %.1fx (goal >= 5)\n' "$(echo "$fe / $vs" | bc -l)"
errors=$(ffmpeg -nostdin -v error -i "$work/vs.mp4" -f null - 2>&1 | head -5)
[ -z "$errors" ] && echo "smart cut decodes without errors" || { echo "smart cut decode errors:"; echo "$errors"; }
