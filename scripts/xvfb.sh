# Sourced by the scripts that need an X server of their own.
# start_xvfb [WxHxD]: starts Xvfb on a display number it picks itself
# (-displayfd), so that two runs on one machine never collide; sets
# xvfb_display (":N") and xvfb_pid. The caller kills xvfb_pid when done.
start_xvfb() {
  local geometry="${1:-1280x1024x24}" fifo num=""
  fifo="$(mktemp -u "${TMPDIR:-/tmp}/vantelo-xvfb-XXXXXX")"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 30 num <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$num" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    echo "Xvfb did not start" >&2
    return 1
  fi
  xvfb_display=":$num"
}
