#!/usr/bin/env bash
# The client's memory once a map is drawn, measured from outside: the local
# server on a map, the client under a private virtual display joined to it, and
# two seconds after "Map meshed" the client's resident memory, its quad count,
# the budget of 124 MiB + 50 bytes a quad, and where the resident pages lie
# (the main heap, other anonymous mappings such as thread arenas and stacks,
# and each file mapping of 1 MiB or more); with several runs, their median.
#   measure_memory.sh CLIENT SERVER RUN_DIR MAP [RUNS]
set -uo pipefail
client=$(realpath "$1") server=$(realpath "$2") run_dir=$(realpath "$3") map=$4 runs=${5:-3}
[ -f "$map" ] || { echo "no map at $map"; exit 1; }
source "$(dirname "$0")/../tests/process_common.sh"

session_display "$work" || { echo "$session_error"; exit 1; }
session_server "$work" "$work/server.log" "$server" --map "$map" || { echo "$session_error"; exit 1; }

# Resident KiB per kind of mapping from /proc/PID/smaps.
smaps_summary() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]"; next }
    /^Rss:/ { rss[name] += $2 }
    END {
      for (n in rss) if (n ~ /^\// && rss[n] < 1024) { small += rss[n]; delete rss[n] }
      for (n in rss) if (rss[n] >= 100) printf "  %8.1f MiB  %s\n", rss[n] / 1024, n
      printf "  %8.1f MiB  smaller file mappings\n", small / 1024
    }' "$1" | sort -rn
}

game="$work/game"
session_game_dir "$run_dir" "$game"
measured=()
for run in $(seq "$runs"); do
  log="$work/client-$run.log"
  (cd "$game" && exec "$client" "-kzr://127.0.0.1:$session_port") </dev/null >"$log" 2>&1 &
  client_pid=$!
  wait_for "$log" "Map meshed" 20
  sleep 2
  rss_kib=$(awk '/VmRSS/ {print $2}' "/proc/$client_pid/status" 2>/dev/null)
  cp "/proc/$client_pid/smaps" "$work/smaps" 2>/dev/null
  kill -TERM "$client_pid" 2>/dev/null
  wait "$client_pid" 2>/dev/null
  quads=$(sed -n 's/.*Map meshed: \([0-9]*\) quads.*/\1/p' "$log" | head -n1)
  [ -n "$quads" ] && [ -n "$rss_kib" ] || { echo "run $run: no map drawn"; tail -n 5 "$log"; continue; }
  awk -v r="$rss_kib" -v q="$quads" 'BEGIN {
    budget = 124 + 50 * q / 1048576
    printf "run %d: RSS %.1f MiB for %d quads (budget %.1f MiB)\n", '"$run"', r / 1024, q, budget }'
  measured+=("$rss_kib")
  [ "$run" = "$runs" ] && smaps_summary "$work/smaps"
done
# The median of the runs that drew the map (the lower middle one of an even count).
[ "${#measured[@]}" -gt 1 ] && printf '%s\n' "${measured[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { printf "median RSS %.1f MiB of %d runs\n", v[int((NR + 1) / 2)] / 1024, NR }'
