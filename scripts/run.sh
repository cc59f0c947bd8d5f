#!/usr/bin/env bash
# Sets up, builds and starts the program in ./workspace with a sample clip it makes itself.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" "$here/build"
mkdir -p "$here/workspace"
cd "$here/workspace"
sample="$here/workspace/sample.mp4"
if [ ! -s "$sample" ]; then
  "$here/scripts/make-sample.sh" "$here/build/bin/vantelo-cli" "$sample" || true
fi
if [ -s "$sample" ]; then
  exec "$here/build/bin/vantelo" "$sample"
fi
exec "$here/build/bin/vantelo"
