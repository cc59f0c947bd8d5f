# Sourced by the CI and test scripts: `timed NAME CMD...` runs CMD and keeps
# its wall time; `timing_summary` prints every step's time, so a log shows
# where the run's time went. A failing step prints the summary and fails.
_timing_lines=()
timed() {
  local name="$1" start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  _timing_lines+=("$(printf '%6ds  %s%s' $((SECONDS - start)) "$name" "$([ $rc -eq 0 ] || echo " (failed: exit $rc)")")")
  echo "== $name: $((SECONDS - start)) s" >&2
  if [ $rc -ne 0 ]; then
    timing_summary
    return $rc
  fi
}
timing_summary() {
  echo "== Where the time went:" >&2
  printf '%s\n' "${_timing_lines[@]}" >&2
}
