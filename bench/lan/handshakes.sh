#!/bin/sh
# What strangers cost: ROUNDS (3) runs of 40 connections, each from a fresh
# identity with a wrong password, against `vantelo-cli share` on loopback.
# Prints the CPU time of the share's service thread ("lan", goal: about
# 1 ms per connection at most) and of its handshake thread ("lan-tls"),
# read from /proc for each thread around each run.
# Usage: bench/lan/handshakes.sh BUILD_DIR
set -eu
BUILD=${1:-build}
CLI=$BUILD/bin/vantelo-cli
HOSTILE=$BUILD/tests/lan/lan_hostile
ROUNDS=${ROUNDS:-3}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/lanhs.XXXXXX")
SHARE_PID=
cleanup() { [ -n "$SHARE_PID" ] && kill "$SHARE_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
mkdir -p "$WORK/in" "$WORK/config"
PORT=$((40000 + $$ % 20000))
VANTELO_SHARE_PASSWORD=bench-secret "$CLI" share --dir "$WORK/in" --name bench-rx --config "$WORK/config" \
    --discovery-port "$PORT" > "$WORK/share.log" 2>&1 &
SHARE_PID=$!
for i in 1 2 3 4 5 6 7 8 9 10; do grep -qs "on port" "$WORK/share.log" && break; sleep 0.5; done
LISTEN=$(sed -n 's/.* on port \([0-9]*\).*/\1/p' "$WORK/share.log")
TICK=$(getconf CLK_TCK)
# ticks of the thread called $1
ticks() {
    for t in /proc/$SHARE_PID/task/*; do
        [ "$(cat "$t/comm")" = "$1" ] && awk '{print $14 + $15}' "$t/stat" && return
    done
    echo 0
}
r=1
while [ "$r" -le "$ROUNDS" ]; do
    e0=$(ticks lan); t0=$(ticks lan-tls)
    "$HOSTILE" pair --from "127.0.0.$((r + 1))" --password wrong --tries 40 --fresh 1 --port "$LISTEN" \
        --discovery "$PORT" --config "$WORK/hostile" > "$WORK/hostile.log"
    e1=$(ticks lan); t1=$(ticks lan-tls)
    awk -v e=$((e1 - e0)) -v t=$((t1 - t0)) -v hz="$TICK" 'BEGIN {
        printf "round: lan thread %.2f ms per connection, lan-tls thread %.2f ms per connection\n",
               e * 1000 / hz / 40, t * 1000 / hz / 40 }' | sed "s/^round/round $r/"
    r=$((r + 1))
done
