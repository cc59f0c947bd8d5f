#!/bin/sh
# Sharing throughput and the receiver's memory: a file (1 GiB unless SIZE_MB
# says otherwise) sent over loopback by `vantelo-cli send` to `vantelo-cli
# share`, against a plain TCP file-to-file copy into the same folder.
# Goals: at least 50 % of the plain copy's speed; the receiver's peak
# resident memory grows by less than 32 MiB.
# Usage: bench/lan/run.sh BUILD_DIR
set -eu
BUILD=${1:-build}
CLI=$BUILD/bin/vantelo-cli
COPY=$BUILD/bench/lan/lan_tcp_copy
SIZE_MB=${SIZE_MB:-1024}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/lanbench.XXXXXX")
SHARE_PID=
cleanup() { [ -n "$SHARE_PID" ] && kill "$SHARE_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
mkdir -p "$WORK/in" "$WORK/out" "$WORK/config"
PORT=$((40000 + $$ % 20000))
printf '[lan]\ndiscovery_port=%s\n' "$PORT" > "$WORK/config/settings.ini"
chmod 600 "$WORK/config/settings.ini"; chmod 700 "$WORK/config"
head -c $((SIZE_MB * 1048576)) /dev/urandom > "$WORK/in/clip.bin"
sync

VANTELO_SHARE_PASSWORD=bench-secret "$CLI" share --dir "$WORK/out" --name bench-rx --accept-all \
    --config "$WORK/config" > "$WORK/share.log" 2>&1 &
SHARE_PID=$!
sleep 1
rss_kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$SHARE_PID/status"; }
RSS0=$(rss_kib VmRSS)

# A warm-up copy, then rounds of both; the best of each counts (the machine
# is shared, and first writes into fresh page cache cost more).
"$COPY" "$WORK/in/clip.bin" "$WORK/out/plain.bin" > /dev/null
PLAIN=999999; LAN=999999; TOTAL=0
for round in 1 2 3 4; do
    rm -f "$WORK/out/plain.bin" "$WORK/out/clip.bin"
    P=$("$COPY" "$WORK/in/clip.bin" "$WORK/out/plain.bin")
    rm -f "$WORK/out/plain.bin"
    START=$(date +%s.%N)
    VANTELO_SHARE_PASSWORD=bench-secret "$CLI" send "$WORK/in/clip.bin" --to bench-rx --config "$WORK/config" \
        > "$WORK/send.log" 2>&1 || { cat "$WORK/send.log"; exit 1; }
    END=$(date +%s.%N)
    L=$(sed -n 's/.* in \([0-9.]*\) s;.*/\1/p' "$WORK/send.log")
    cmp "$WORK/in/clip.bin" "$WORK/out/clip.bin"
    echo "round $round: plain $P s, share $L s"
    PLAIN=$(echo "if ($P < $PLAIN) $P else $PLAIN" | bc -l)
    LAN=$(echo "if ($L < $LAN) $L else $LAN" | bc -l)
    TOTAL=$(echo "$END - $START" | bc -l)
done
PEAK=$(rss_kib VmHWM)
echo "file:            $SIZE_MB MiB"
printf 'plain TCP copy:  %.2f s (%.0f MB/s)\n' "$PLAIN" "$(echo "$SIZE_MB * 1.048576 / $PLAIN" | bc -l)"
printf 'vantelo share:   %.2f s (%.0f MB/s), TLS 1.3 + SHA-256 both sides + fsync\n' "$LAN" \
    "$(echo "$SIZE_MB * 1.048576 / $LAN" | bc -l)"
printf 'whole send run:  %.2f s (start-up, discovery wait, pairing)\n' "$TOTAL"
printf 'ratio:           %.0f %% of the plain copy (goal >= 50 %%)\n' "$(echo "100 * $PLAIN / $LAN" | bc -l)"
printf 'receiver memory: %d KiB before, peak %d KiB, growth %d KiB (goal < 32768)\n' "$RSS0" "$PEAK" \
    "$((PEAK - RSS0))"
