#!/usr/bin/env bash
# Makes a sample clip with picture and sound with our own converter: a moving
# test picture and a tone that beeps four times a second.
# Usage: make-sample.sh <vantelo-cli> <output.mp4> [seconds, default 20]
set -euo pipefail
cli="$1"
out="$2"
seconds="${3:-20}"
"$cli" convert -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=$seconds" \
  --vcodec libx264 --acodec aac -y -o "$out"
