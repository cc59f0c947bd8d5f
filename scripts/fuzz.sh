#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, ASan and UBSan in the
# AddressSanitizer build that scripts/test.sh runs its tests in (built once when
# both run), makes the seed corpora, and runs each target in turn.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
#   seconds   how long each target runs (default 60)
#   targets   player_open convert_input ini table air (default: all that were built)
# Environment: VANTELO_FUZZ_BUILD (default <repo>/build-san-address).
#
# Each target reads its seeds (clips made by our own converter, the program's
# profiles, tables made by TTable, committed fixtures in fuzz/seeds/<target>/ and
# the crash inputs kept in fuzz/regressions/<target>/) and keeps what it finds
# in <build>/corpus/<target>/. A crash, leak, sanitizer report, time-out of one
# input or memory blow-up fails the run: the input is written to
# <build>/artifacts/<target>/, the log is <build>/logs/<target>.log, and the
# script exits 1 after running the other targets. Targets run side by side, one
# per processor. The summary (executions per
# second per target) is printed and kept in <build>/summary.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
shift || true
export VANTELO_SAN_BUILD="${VANTELO_FUZZ_BUILD:-$here/build-san-address}"
source "$here/scripts/sanitizer-builds.sh"
build="$(sanitizer_build_dir address)"

# The normal setup installs clang and its runtime; install them here too when
# this script runs first.
if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi

sanitizer_configure address
cmake --build "$build" -j"$(nproc)" --target vantelo_fuzz

# Seeds, made once per build folder (delete <build>/seeds to make them again).
export ASAN_OPTIONS="detect_leaks=0"
seeds="$build/seeds"
if [ ! -f "$seeds/.made" ]; then
  rm -rf "$seeds"
  "$build/fuzz/fuzz_make_seeds" "$seeds"
  if [ -x "$build/fuzz/fuzz_make_table_seeds" ]; then
    QT_QPA_PLATFORM=offscreen "$build/fuzz/fuzz_make_table_seeds" "$seeds"
  fi
  touch "$seeds/.made"
fi

declare -A seed_dir=([player_open]=media [convert_input]=media [ini]=ini [table]=table [air]=air)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in player_open convert_input ini table air; do
    [ -x "$build/fuzz/fuzz_$t" ] && targets+=("$t")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/logs"
summary="$build/summary.txt"
printf '%-14s %8s %10s %8s %8s %8s  %s\n' target seconds runs exec/s cov corpus result >"$summary"
failed=0
# One target per processor at a time: each is a single process, so on a
# machine of N processors N of them run side by side, each its full time.
fuzz_one() {
  local t="$1" bin="$build/fuzz/fuzz_$1" rc=0
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts"
  local dirs=("$corpus")
  for d in "$seeds/${seed_dir[$t]:-none}" "$here/fuzz/seeds/$t" "$here/fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  echo "fuzz: $t for ${secs}s ..."
  "$bin" -max_total_time="$secs" -timeout=30 -rss_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$build/logs/$t.rc"
}
parallel="$(nproc)"
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    failed=1
    continue
  fi
  rm -f "$build/logs/$t.rc"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || continue
  log="$build/logs/$t.log"
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  rc="$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  size="$(find "$corpus" -type f | wc -l)"
  result=ok
  if [ "$rc" -ne 0 ]; then
    result="FAILED (exit $rc; see $log)"
    failed=1
    echo "fuzz: $t failed; the end of its log:" >&2
    tail -n 60 "$log" >&2
    ls -1 "$artifacts" >&2 || true
  fi
  printf '%-14s %8s %10s %8s %8s %8s  %s\n' "$t" "$secs" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$size" "$result" \
    >>"$summary"
done
cat "$summary"
exit "$failed"
