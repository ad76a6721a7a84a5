#!/usr/bin/env bash
# The real client in a full game for a long while: the local server with 31
# bot players building, digging, shooting and chatting as fast as it allows,
# and the client joined to it under a private virtual display. The client's
# memory is sampled every 10 s; at the end it must be within 5 % of what it was
# after the warm-up, and the client's map (saved with F9) must equal the
# server's.
#   tools/soak.sh [SECONDS] [BUILD_DIR]     600 s and build/ by default
# The samples are printed as they are taken; exit status 0 when it holds.
# With TARNWICK_SOAK_MEMORY=report the memory is only reported, not judged (the
# test suite's short form judges what does not depend on time: the maps).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/process_common.sh"
process_log_lines=15
seconds=${1:-600}
build=$(cd "${2:-$root/build}" && pwd)
client=$build/tarnwick server=$build/tarnwick-server bots=$build/tests/test_load_bots run_dir=$build/run
warm_up=$((seconds / 10 > 20 ? seconds / 10 : 20))
sample_seconds=10
players=31

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

for f in "$client" "$server" "$bots"; do
  [ -x "$f" ] || fail "$f is missing: build first (tools/build.sh)"
done
session_display "$work" || fail "$session_error"

# The server reads its console from a pipe that stays open until the end.
mkfifo "$work/console"
"$server" --port 0 <"$work/console" >"$work/server.log" 2>&1 &
exec 3>"$work/console"
wait_for "$work/server.log" "on UDP port" 10 || fail "the server did not start"
port=$(sed -n 's/.*on UDP port \([0-9]*\).*/\1/p' "$work/server.log" | head -n1)

"$bots" "$port" "$players" "$((seconds + 5))" >"$work/bots.log" 2>&1 &
bots_pid=$!
wait_for "$work/bots.log" "joined" 60 || fail "the bots did not join"
log "$players bots playing on port $port"

game="$work/game"
session_game_dir "$run_dir" "$game"
(cd "$game" && exec "$client" "-kzr://127.0.0.1:$port") </dev/null >"$work/client.log" 2>&1 &
client_pid=$!
wait_for "$work/client.log" "Connection to kzr://127.0.0.1:$port successful" 30 ||
  fail "the client did not connect"
window=$(window_of "$client_pid")
[ -n "$window" ] || fail "the client has no window"
wait_for "$work/client.log" "map data was" 30 || fail "no map reached the client"
joined=$(grep -c "spawned on team" "$work/server.log")
xdotool key --window "$window" 1
sleep 0.5
xdotool key --window "$window" 1 # team 1, the rifle
wait_for_count "$work/server.log" "spawned on team" $((joined + 1)) 5 || fail "the client did not join"
log "the client joined; sampling its memory every $sample_seconds s for $seconds s (warm-up $warm_up s)"

start=$SECONDS warm="" rss=""
while [ $((SECONDS - start)) -lt "$seconds" ]; do
  sleep "$sample_seconds"
  kill -0 "$client_pid" 2>/dev/null || fail "the client stopped"
  rss=$(rss_kib "$client_pid")
  elapsed=$((SECONDS - start))
  [ -z "$warm" ] && [ "$elapsed" -ge "$warm_up" ] && warm=$rss
  log "${elapsed} s: client RSS $rss KiB"
done

wait "$bots_pid"
bots_status=$?
cat "$work/bots.log"
[ "$bots_status" -eq 0 ] || fail "the bots lost their connection or a chat line"

# The map once everything has arrived: the client's export against the server's.
sleep 1
xdotool key --window "$window" F9
wait_for "$work/client.log" "Saved map as vxl/" 20 || fail "F9 saved no map"
exported=$(grep -o "Saved map as vxl/[0-9]*\.vxl" "$work/client.log" | tail -n1 | sed 's/Saved map as //')
echo "map" >&3
wait_for "$work/server.log" "current map" 10 || fail "the server did not say its map"
served=$(sed -n 's/.*current map.*CRC-32 0x\([0-9A-F]*\).*/\1/p' "$work/server.log" | tail -n1)
crc32='import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))'
mine=$(python3 -c "$crc32" "$game/$exported")
log "map CRC-32: client 0x$mine, server 0x$served"
[ "$mine" = "$served" ] || fail "the client's map differs from the server's"

log "client RSS: $warm KiB after the warm-up, $rss KiB at the end"
if [ "${TARNWICK_SOAK_MEMORY:-judge}" != report ]; then
  awk -v a="$warm" -v b="$rss" 'BEGIN { d = b - a; if (d < 0) d = -d; exit !(d <= 0.05 * a) }' ||
    fail "the client's memory moved more than 5 % after the warm-up"
fi
echo "PASS: soak of $seconds s"
