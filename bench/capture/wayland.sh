#!/usr/bin/env bash
# Screen recording in a headless Wayland session (tests/capture/wayland's
# session: mutter's virtual 1280x720 monitor, PipeWire, the test portal)
# against the peer pipeline `gst-launch-1.0 pipewiresrc | ffmpeg` with the same
# encoder settings (libx264 ultrafast, 4:4:4, 30 fps), one after the other in
# one run, while a full-screen window animates (ffplay of testsrc2 at 30 fps):
# distinct pictures per minute, CPU seconds (goal <= 1.0x the peer's) and the
# largest process's peak memory.
# Usage: bench/capture/wayland.sh [BUILD_DIR]   (SECONDS_RUN=… changes the length, default 60)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ "${1:-}" != "--inner" ]; then
  build="$(cd "${1:-$root/build}" && pwd)"
  cmake --build "$build" -j2 --target vantelo-cli test-screencast-portal vantelo-cast-run >/dev/null
  exec "$root/tests/capture/wayland/wayland-session.sh" "$build/tests/capture/test-screencast-portal" \
    "$0" --inner "$build"
fi
build="$2"
secs="${SECONDS_RUN:-60}"
cli="$build/bin/vantelo-cli"
castrun="$build/bench/capture/vantelo-cast-run"
work="${VANTELO_BENCH_DIR:-$root/bench/results/capture}"
mkdir -p "$work"
tmp="$XDG_RUNTIME_DIR/bench"
mkdir -p "$tmp"

SDL_VIDEODRIVER=wayland ffplay -v error -fs -an -f lavfi "testsrc2=size=1280x720:rate=30" >/dev/null 2>&1 &
animation=$!
trap 'kill $animation 2>/dev/null || true' EXIT
sleep 2
# The portal asks once; the recordings below restore that choice.
"$cli" record --screen --t 1 -y -o "$tmp/first.mp4" >/dev/null 2>&1

measure() {  # label, output, command...: distinct pictures per minute, CPU s, peak MB
  local label="$1" out="$2"; shift 2
  /usr/bin/time -f "%U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
  read -r user sys rss <"$tmp/time"
  local distinct all
  distinct=$(ffprobe -v error -f lavfi -i "movie='$out',mpdecimate" -count_frames -show_entries stream=nb_read_frames -of csv=p=0)
  all=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out")
  python3 - "$label" "$user" "$sys" "$rss" "$distinct" "$all" "$secs" "$tmp/$label.cpu" <<'PY'
import sys
label, user, sys_, rss, distinct, allp, secs, cpufile = sys.argv[1:]
cpu = float(user) + float(sys_)
per_min = int(distinct) * 60 / float(secs)
print(f"{label:<28} {per_min:7.0f} distinct pictures/min ({allp} in the file)  CPU {cpu:6.2f} s  peak {int(rss)/1024:6.1f} MB")
open(cpufile, "w").write(f"{cpu} {per_min}\n")
PY
}

echo "Wayland screen, 1280x720 at 30 fps for $secs s:"
measure vantelo "$work/wayland-vantelo.mp4" "$cli" record --screen --rate 30 --t "$secs" -y -o "$work/wayland-vantelo.mp4"
measure "pipewiresrc | ffmpeg" "$work/wayland-peer.mp4" "$castrun" sh -c \
  "gst-launch-1.0 -q pipewiresrc fd=\$VANTELO_CAST_FD path=\$VANTELO_CAST_NODE do-timestamp=true \
     ! video/x-raw,format=BGRx,width=1280,height=720 ! fdsink fd=1 \
   | ffmpeg -v error -use_wallclock_as_timestamps 1 -f rawvideo -pix_fmt bgr0 -s 1280x720 -i - -t $secs \
       -c:v libx264 -preset ultrafast -pix_fmt yuv444p -r 30 -y '$work/wayland-peer.mp4'"
read -r vcpu vpm <"$tmp/vantelo.cpu"
read -r pcpu ppm <"$tmp/pipewiresrc | ffmpeg.cpu"
python3 -c "print(f'CPU ratio vantelo / peer: {$vcpu / $pcpu:.2f} (goal <= 1.0); pictures ratio: {$vpm / $ppm:.3f}')"
