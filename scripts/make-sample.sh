#!/usr/bin/env bash
# Makes a 20-second sample clip (moving test picture, a tone) with our own converter.
# Usage: make-sample.sh <vantelo-cli> <output.mp4>
set -euo pipefail
cli="$1"
out="$2"
"$cli" convert -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=20" \
  --vcodec libx264 --acodec aac -y -o "$out"
