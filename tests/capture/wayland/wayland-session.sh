#!/usr/bin/env bash
# Runs a command in a private headless Wayland session: a session bus of its
# own (no service folders), the test screen-cast portal (owning the portal's
# name before anything calls), mutter with a 1280x720 virtual monitor,
# PipeWire with WirePlumber and its Pulse server (a null sink "vsink").
#
#   wayland-session.sh PORTAL_BINARY COMMAND [ARGS...]
#
# The command sees WAYLAND_DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR (private,
# 0700) and VANTELO_TEST_PORTAL_QUESTIONS (the file holding how many times the
# portal would have asked the user). Exit 77 (skipped) when a package is missing.
set -u
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" != "--inner" ]; then
  missing=()
  for tool in mutter pipewire wireplumber pipewire-pulse dbus-run-session gst-launch-1.0 pactl; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if command -v gst-inspect-1.0 >/dev/null 2>&1; then
    gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || missing+=("gstreamer1.0-pipewire")
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: the headless Wayland session needs ${missing[*]} (scripts/setup.sh installs them)"
    exit 77
  fi
  runtime="$(mktemp -d "${TMPDIR:-/tmp}/vantelo-wl.XXXXXX")" || exit 1
  chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  XDG_RUNTIME_DIR="$runtime" HOME="$runtime" XDG_CONFIG_HOME="$runtime/config" XDG_SESSION_TYPE=wayland \
    dbus-run-session --config-file="$here/session-bus.conf" -- "$0" --inner "$@"
  exit $?
fi
shift
portal="$1"
shift

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
log="$XDG_RUNTIME_DIR/logs"
mkdir -p "$log"
fail() {
  echo "wayland-session: $1" >&2
  for f in "$log"/*; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done
  exit 1
}
# Waits up to 15 s for a condition.
await() {
  for _ in $(seq 150); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

export VANTELO_TEST_PORTAL_QUESTIONS="$XDG_RUNTIME_DIR/portal-questions"
"$portal" --ready "$XDG_RUNTIME_DIR/portal-ready" --questions "$VANTELO_TEST_PORTAL_QUESTIONS" \
  >"$log/portal" 2>&1 &
pids+=($!)
await '[ -e "$XDG_RUNTIME_DIR/portal-ready" ]' || fail "the test portal did not start"

pipewire >"$log/pipewire" 2>&1 &
pids+=($!)
await '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' || fail "pipewire did not start"
wireplumber >"$log/wireplumber" 2>&1 &
pids+=($!)
pipewire-pulse >"$log/pipewire-pulse" 2>&1 &
pids+=($!)

export WAYLAND_DISPLAY=wayland-vantelo
mutter --headless --wayland --no-x11 --virtual-monitor 1280x720 --wayland-display="$WAYLAND_DISPLAY" \
  >"$log/mutter" 2>&1 &
pids+=($!)
await '[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && has_name org.gnome.Mutter.ScreenCast' ||
  fail "mutter did not start"

export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
await '[ -S "$XDG_RUNTIME_DIR/pulse/native" ] && pactl info >/dev/null 2>&1' || fail "pipewire-pulse did not start"
pactl load-module module-null-sink sink_name=vsink >/dev/null || fail "no null sink"
pactl set-default-sink vsink

"$@"
rc=$?
[ $rc -ne 0 ] && [ -n "${VANTELO_WL_LOGS:-}" ] && for f in "$log"/*; do echo "--- $f"; tail -n 30 "$f"; done
exit $rc
