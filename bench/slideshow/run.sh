#!/usr/bin/env bash
# The slide-show build against the ffmpeg tool: COUNT camera-sized JPEG photos
# (4000x3000, made here) at SECONDS each into a 400x400 video at 5 fps.
# Reports wall time and peak memory of `vantelo-cli slideshow` and of ffmpeg
# given one file/duration line per photo with the same fit filter and -r 5.
# Goals: peak memory < 300 MiB, wall time <= 1.2x the tool's.
# Usage: bench/slideshow/run.sh [BUILD_DIR] [COUNT] [SECONDS]
# Then: BUILD_DIR/bench/slideshow/bench_slideshow_tiles bench/results/slideshow/photos/*.jpg
# times adding the photos to a show and reloading its tiles (goal < 5 s).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
count="${2:-100}"
seconds="${3:-5}"
cli="$build/bin/vantelo-cli"
work="${VANTELO_BENCH_DIR:-$root/bench/results/slideshow}"
mkdir -p "$work/photos"
command -v ffmpeg >/dev/null || { echo "needs the ffmpeg tool for the comparison" >&2; exit 2; }
[ -x "$cli" ] || cmake --build "$build" -j2 --target vantelo-cli

photos=()
for i in $(seq 1 "$count"); do
  p="$work/photos/photo $i.jpg"
  if [ ! -s "$p" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=4000x3000:rate=1,hue=h=$((i * 37 % 360))" \
      -frames:v 1 -q:v 3 "$p"
  fi
  photos+=("$p")
done

fit="scale=400:400:force_original_aspect_ratio=decrease,format=rgba,premultiply=inplace=1,pad=400:400:(ow-iw)/2:(oh-ih)/2:black,setsar=1"
list="$work/list.txt"
: > "$list"
for p in "${photos[@]}"; do
  printf "file '%s'\nduration %s\n" "${p//\'/\'\\\'\'}" "$seconds" >> "$list"
done

measure() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
  read -r wall kib < "$work/time.txt"
  printf "%-10s wall %7.2f s   peak %7.1f MiB\n" "$label" "$wall" "$(echo "$kib / 1024" | bc -l)" >&2
  echo "$wall $kib"
}

echo "$count photos of 4000x3000 at $seconds s each -> 400x400 at 5 fps"
v=$(measure vantelo "$cli" slideshow "${photos[@]}" --seconds "$seconds" -y -o "$work/vantelo.mp4")
f=$(measure ffmpeg ffmpeg -v error -y -f concat -safe 0 -i "$list" -vf "$fit" -r 5 -pix_fmt yuv420p "$work/ffmpeg.mp4")
read -r vw vk <<<"$v"
read -r fw fk <<<"$f"
echo "wall ratio vantelo/ffmpeg: $(echo "$vw / $fw" | bc -l | cut -c1-5) (goal <= 1.2)"
echo "vantelo peak: $(echo "$vk / 1024" | bc -l | cut -c1-6) MiB (goal < 300)"
for o in vantelo ffmpeg; do
  printf "%-8s duration %s s\n" "$o" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/$o.mp4")"
done
