#!/usr/bin/env bash
# Joining a local game as a player feels it, measured from outside the client:
# the local server on a real map, the client started under a private virtual
# display and connected to it, every log line stamped as it arrives. Prints, per
# run, the seconds from start to the end of the download ("map data was ...")
# and to the frame that shows the whole map ("Map meshed", logged at the start
# of that frame), and the client's resident memory a second later.
#   measure_join.sh CLIENT SERVER RUN_DIR MAP [RUNS]
set -uo pipefail
client=$(realpath "$1") server=$(realpath "$2") run_dir=$(realpath "$3") map=$4 runs=${5:-5}
[ -f "$map" ] || { echo "no map at $map"; exit 1; }
source "$(dirname "$0")/../tests/process_common.sh"

session_display "$work" || { echo "$session_error"; exit 1; }
session_server "$work" "$work/server.log" "$server" --map "$map" || { echo "$session_error"; exit 1; }

game="$work/game"
session_game_dir "$run_dir" "$game"
for run in $(seq "$runs"); do
  log="$work/client-$run.log"
  fifo="$work/client-$run.fifo"
  mkfifo "$fifo"
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done <"$fifo" >"$log" &
  stamper=$!
  start=$(date +%s.%N)
  (cd "$game" && exec "$client" "-kzr://127.0.0.1:$session_port") </dev/null >"$fifo" 2>&1 &
  client_pid=$!
  for _ in $(seq 200); do
    grep -q "Map meshed" "$log" && break
    sleep 0.05
  done
  sleep 1
  rss_kib=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status" 2>/dev/null)
  kill -TERM "$client_pid" 2>/dev/null
  wait "$client_pid" "$stamper" 2>/dev/null
  downloaded=$(awk '/map data was/ {print $1; exit}' "$log")
  drawn=$(awk '/Map meshed/ {print $1; exit}' "$log")
  quads=$(sed -n 's/.*Map meshed: \([0-9]*\) quads.*/\1/p' "$log" | head -n1)
  [ -n "$downloaded" ] && [ -n "$drawn" ] || { echo "run $run: no map drawn"; tail -n 5 "$log"; continue; }
  awk -v s="$start" -v d="$downloaded" -v f="$drawn" -v r="${rss_kib:-0}" -v q="$quads" 'BEGIN {
    budget = 124 + 50 * q / 1048576
    printf "run %d: download end %.3f s, whole map drawn %.3f s (+%.3f s), RSS %.1f MiB for %d quads (budget %.1f MiB)\n",
           '"$run"', d - s, f - s, f - d, r / 1024, q, budget }'
done
