#!/usr/bin/env bash
# Screen recording against the ffmpeg tool, on a private Xvfb where a test
# window animates (ffplay of testsrc2), the same region and encoder settings:
#   - 1280x720 at 30 fps for SECONDS (default 60) with vantelo-cli's x11grab,
#     with its own grabber gdi2, and with `ffmpeg -f x11grab`: pictures in the
#     file (goal 30*SECONDS ± 1 %), the largest gap between pictures (goal no
#     gap over two frame periods), CPU seconds (goal <= 1.0x the tool's) and
#     peak memory;
#   - a screen + sound recording of AV_SECONDS (default 300) with a private
#     PulseAudio server: a window flashes and a beep sounds once a second
#     (one ffmpeg process plays both); the picture/sound offset of the last flashes against
#     the first ones (goal within 40 ms).
# Usage: bench/capture/run.sh [BUILD_DIR]   (SECONDS_RUN=… AV_SECONDS=… change the lengths; 0 skips)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
secs="${SECONDS_RUN:-60}"
avsecs="${AV_SECONDS:-300}"
cli="$build/bin/vantelo-cli"
work="${VANTELO_BENCH_DIR:-$root/bench/results/capture}"
mkdir -p "$work"
for t in ffmpeg ffprobe ffplay Xvfb pulseaudio pactl python3; do
  command -v "$t" >/dev/null || { echo "needs $t (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$cli" ] || cmake --build "$build" -j2 --target vantelo-cli

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and tells it.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 num <&"$dfd"
export DISPLAY=":$num"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

# The animating window over the recorded region.
SDL_AUDIODRIVER=dummy ffplay -v error -noborder -left 0 -top 0 -an -f lavfi \
  "testsrc2=size=1280x720:rate=30" >/dev/null 2>&1 &
animation=$!
pids+=($animation)
sleep 2

measure() {  # label, output, command...: prints pictures, largest gap, CPU s, peak MB
  local label="$1" out="$2"; shift 2
  /usr/bin/time -f "%U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
  read -r user sys rss <"$tmp/time"
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$out" | sort -g >"$tmp/pts"
  python3 - "$tmp/pts" "$label" "$user" "$sys" "$rss" <<'PY'
import sys
pts = [float(l) for l in open(sys.argv[1]) if l.strip()]
gap = max((b - a for a, b in zip(pts, pts[1:])), default=0)
cpu = float(sys.argv[3]) + float(sys.argv[4])
print(f"{sys.argv[2]:<34} {len(pts):6d} pictures  largest gap {gap*1000:6.1f} ms  CPU {cpu:6.2f} s  peak {int(sys.argv[5])/1024:6.1f} MB")
open(sys.argv[1] + ".cpu", "w").write(str(cpu))
PY
  cp "$tmp/pts.cpu" "$tmp/$label.cpu"
}

if [ "$secs" != 0 ]; then
region=(--region 1280x720+0+0 --rate 30 --t "$secs")
echo "Screen, 1280x720 at 30 fps for $secs s (goal $((secs * 30)) ± $((secs * 30 / 100)) pictures, no gap over 66.7 ms):"
measure x11grab "$work/x11grab.mp4" "$cli" record --screen "${region[@]}" --grabber x11grab -y -o "$work/x11grab.mp4"
measure gdi2 "$work/gdi2.mp4" "$cli" record --screen "${region[@]}" --grabber gdi2 -y -o "$work/gdi2.mp4"
measure ffmpeg "$work/ffmpeg.mp4" ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1280x720 -draw_mouse 0 \
  -i "$DISPLAY+0,0" -t "$secs" -c:v libx264 -preset ultrafast -pix_fmt yuv444p -r 30 "$work/ffmpeg.mp4"
for g in x11grab gdi2; do
  printf 'CPU ratio %s / ffmpeg: %.2f (goal <= 1.0)\n' "$g" "$(echo "$(cat "$tmp/$g.cpu") / $(cat "$tmp/ffmpeg.cpu")" | bc -l)"
done
fi

# Screen + sound: a private sound server whose null sink ffplay plays into.
pdir="$tmp/pulse"
mkdir -p "$pdir"
HOME="$pdir" XDG_RUNTIME_DIR="$pdir" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --load="module-null-sink sink_name=vsink" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$pdir/native" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pdir/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink vsink && pactl set-default-source vsink.monitor
kill "$animation" 2>/dev/null || true
# One process paces both (-re): a stall delays the flash and the beep alike.
ffmpeg -v error -re -f lavfi -i "color=c=black:s=320x240:r=30,format=yuv420p,geq=lum='if(lt(mod(T\,1)\,0.1)\,235\,16)':cb=128:cr=128" \
  -f lavfi -i "aevalsrc='if(lt(mod(t\,1)\,0.1)\,0.5*sin(2*PI*1000*t)\,0)':s=48000" \
  -map 0:v -f sdl -window_x 0 -window_y 0 -window_borderless 1 flash \
  -map 1:a -f pulse -buffer_duration 20 default >/dev/null 2>&1 &
pids+=($!)
sleep 2
[ "$avsecs" = 0 ] && exit 0
echo "Screen + sound for $avsecs s (flash and beep once a second):"
"$cli" record --screen --region 320x240+0+0 --audio default --t "$avsecs" -y -o "$work/screen-sound.mkv" \
  >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
ffmpeg -v error -y -i "$work/screen-sound.mkv" -map 0:v -vf scale=8:6,format=gray -f rawvideo "$tmp/v.raw"
ffmpeg -v error -y -i "$work/screen-sound.mkv" -map 0:a -ac 1 -ar 48000 -f s16le "$tmp/a.raw"
vstart=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$work/screen-sound.mkv")
astart=$(ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 "$work/screen-sound.mkv")
vrate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$work/screen-sound.mkv")
python3 - "$tmp/v.raw" "$tmp/a.raw" "$vstart" "$astart" "$vrate" <<'PY'
import array, sys
from fractions import Fraction
v = open(sys.argv[1], "rb").read()
fr = [sum(v[i:i + 48]) / 48 for i in range(0, len(v) - 47, 48)]
vs = float(sys.argv[3]); as_ = float(sys.argv[4])
rate = float(Fraction(sys.argv[5]))  # the file's constant frame rate (30000/1001 by default)
flashes = [vs + i / rate for i in range(1, len(fr)) if fr[i] > 128 and fr[i - 1] <= 128]
a = array.array("h", open(sys.argv[2], "rb").read())
beeps, quiet = [], 0
for i, s in enumerate(a):
    if abs(s) > 4000:
        if quiet > 4800:
            beeps.append(as_ + i / 48000)
        quiet = 0
    else:
        quiet += 1
pairs = []
for f in flashes:
    near = [b for b in beeps if abs(b - f) < 0.45]
    if near:
        pairs.append(min(near, key=lambda b: abs(b - f)) - f)
if len(pairs) < 6:
    sys.exit(f"too few flash/beep pairs: {len(flashes)} flashes, {len(beeps)} beeps")
start = sorted(pairs[:5])[2]; end = sorted(pairs[-5:])[2]
print(f"{len(pairs)} flash/beep pairs; offset at the start {start*1000:+.1f} ms, at the end {end*1000:+.1f} ms, "
      f"change {abs(end-start)*1000:.1f} ms (goal <= 40)")
PY
