#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt-get,
# runs it as a user would with HOME and the XDG folders in a temporary folder
# (vantelo-cli --version, a probe of a clip it makes, the program under Xvfb
# until its window shows), then purges it, also when a step failed, and checks
# that nothing of it is left under /usr.
# Usage: scripts/check-package.sh [build-dir]
# VANTELO_TEST_DISPLAY names a running X server to use; else one is started.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

deb="$("$here/scripts/package.sh" "${1:-$here/build}" | tail -n 1)"
echo "Package: $deb ($(du -k "$deb" | cut -f1) KiB)"
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep '^/usr/.')

tmp="$(mktemp -d /tmp/vantelo-package-XXXXXX)"
app_pid="" xvfb_pid=""
finish() {
  status=$?
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vantelo >/dev/null || status=1
  # Folders shared with other packages stay; any file or folder of our own must be gone.
  left=()
  for f in "${files[@]}"; do
    if [ -e "$f" ] && { [ ! -d "$f" ] || [[ "$f" == */vantelo || "$f" == */vantelo/* ]]; }; then
      left+=("$f")
    fi
  done
  if dpkg-query -W -f='${Status}' vantelo 2>/dev/null | grep -q installed; then left+=("(package still installed)"); fi
  if [ ${#left[@]} -gt 0 ]; then
    echo "Left after purging: ${left[*]}" >&2
    status=1
  fi
  rm -rf "$tmp"
  exit $status
}
trap finish EXIT

"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(realpath "$deb")"

# A user with everything in the temporary folder, started in an empty folder.
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_VIDEOS_DIR="$tmp/videos" XDG_DOWNLOAD_DIR="$tmp/downloads"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$tmp/work" "$tmp/clips"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$tmp/work"

env -u DISPLAY vantelo-cli --version
env -u DISPLAY -u WAYLAND_DISPLAY vantelo --version
"$here/scripts/make-sample.sh" vantelo-cli "$tmp/clips/clip.mp4" 2 >/dev/null
vantelo-cli probe "$tmp/clips/clip.mp4" >"$tmp/probe.json"
grep -q '"h264"' "$tmp/probe.json" && grep -q '"aac"' "$tmp/probe.json" ||
  { echo "probe did not find the clip's streams:" >&2; cat "$tmp/probe.json" >&2; exit 1; }

display="${VANTELO_TEST_DISPLAY:-}"
if [ -z "$display" ]; then
  source "$here/scripts/xvfb.sh"
  start_xvfb 1280x1024x24
  display="$xvfb_display"
fi
DISPLAY="$display" SDL_AUDIODRIVER=dummy vantelo "$tmp/clips/clip.mp4" >"$tmp/vantelo.log" 2>&1 &
app_pid=$!
shown=""
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  shown="$(DISPLAY="$display" xdotool search --onlyvisible --name 'Quillon Vantelo' 2>/dev/null | head -n 1 || true)"
  [ -n "$shown" ] && break
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "The installed program showed no window:" >&2
  cat "$tmp/vantelo.log" >&2
  exit 1
fi
echo "The installed program's window is up"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# Its files went to the XDG folders, none to the working directory.
for d in "$XDG_DATA_HOME/vantelo/DataFiles" "$XDG_DATA_HOME/vantelo/Styles" "$XDG_CONFIG_HOME/vantelo" \
  "$XDG_VIDEOS_DIR/Vantelo" "$XDG_DOWNLOAD_DIR/Vantelo"; do
  [ -d "$d" ] || { echo "Missing folder: $d" >&2; exit 1; }
done
[ -z "$(ls -A "$tmp/work")" ] || { echo "Written to the working directory: $(ls -A "$tmp/work")" >&2; exit 1; }
echo "The installed package works"
