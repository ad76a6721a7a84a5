#!/usr/bin/env bash
# The world as the player sees it, end to end: the local server on a real map,
# the client connected to it under a private virtual display, F5 screenshots
# checked pixel by pixel against the map, F9's exported map against the
# server's, and the overview and a spectator view drawn with both meshers and
# both fog modes.
#   world_e2e.sh CLIENT SERVER CHECKER RUN_DIR MAPS_DIR
# Exit status 77 (skipped) when the real maps are not there.
set -uo pipefail
client=$1 server=$2 checker=$3 run_dir=$4 maps=$5
map=$maps/map-d.vxl
[ -f "$map" ] || { echo "SKIP: no real maps under $maps"; exit 77; }
source "$(dirname "$0")/process_common.sh"
process_log_lines=15

# TARNWICK_E2E_KEEP=DIR keeps the pictures and logs there.
process_before_cleanup() {
  [ -n "${TARNWICK_E2E_KEEP:-}" ] && mkdir -p "$TARNWICK_E2E_KEEP" && cp "$work"/*.png "$work"/*.log "$TARNWICK_E2E_KEEP" 2>/dev/null
}

# What the local server sends.
sky=128,232,255
width=800 height=600

session_display "$work" || fail "$session_error"
session_server "$work" "$work/server.log" "$server" --map "$map" || fail "$session_error"
port=$session_port

# start_client NAME GREEDY SMOOTH_FOG: a run directory of its own with those
# settings, the client connected; sets client_pid, window, game.
start_client() {
  game="$work/$1"
  session_game_dir "$run_dir" "$game"
  sed -i -e "s/^greedy_meshing *=.*/greedy_meshing = $2/" -e "s/^smooth_fog *=.*/smooth_fog = $3/" \
    -e "s/^xres *=.*/xres = $width/" -e "s/^yres *=.*/yres = $height/" "$game/config.ini"
  (cd "$game" && exec "$client" "-kzr://127.0.0.1:$port") </dev/null >"$work/$1.log" 2>&1 &
  client_pid=$!
  window=""
  for _ in $(seq 100); do
    grep -q "Connection to kzr://127.0.0.1:$port successful" "$work/$1.log" && window=$(xdotool search --pid "$client_pid" 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    kill -0 "$client_pid" 2>/dev/null || fail "client $1 stopped"
    sleep 0.1
  done
  [ -n "$window" ] || fail "client $1 did not connect"
  client_log="$work/$1.log"
  # The pictures are compared with what the map alone predicts: the HUD is hidden.
  press F6
}

count() { grep -c -- "$1" "$client_log"; }

# press KEY...: keys to the client's window.
press() { xdotool key --window "$window" "$@"; }

# shot OUT: F5, then copies the saved picture to OUT.
shot() {
  local before name
  before=$(count "Saved screenshot as")
  press F5
  wait_for_count "$client_log" "Saved screenshot as" $((before + 1)) 5 || fail "F5 saved nothing"
  name=$(grep -o "Saved screenshot as screenshots/.*\.png" "$client_log" | tail -n1 | sed 's/Saved screenshot as //')
  [ -f "$game/$name" ] || fail "the chat line names $name, which does not exist"
  cp "$game/$name" "$1"
}

# overview NAME SHADING: screenshots until the whole map is meshed and every
# sampled pixel shows what the map predicts there (at most 40 s).
overview() {
  local deadline=$((SECONDS + 40)) result
  while :; do
    shot "$work/$1-overview.png"
    if result=$("$checker" overview "$map" "$work/$1-overview.png" "$width" "$height" "$2" "$sky"); then
      log "$1 overview: $result"
      return
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$1 overview: $result"
    sleep 1
  done
}

# spectator NAME: joins as a spectator (key 3 in the team menu) and takes the
# view from the spawn point over the middle of the map.
spectator() {
  local spawned
  spawned=$(grep -c "spawned on team" "$work/server.log")
  press 3
  wait_for_count "$work/server.log" "spawned on team" $((spawned + 1)) 5 || fail "$1: joining as a spectator failed"
  sleep 1 # the spawn reaches the client, the camera moves there
  shot "$work/$1-spectator.png"
  "$checker" scene "$work/$1-spectator.png" "$sky" 0.2 >"$work/result" || fail "$1 spectator: $(cat "$work/result")"
  log "$1 spectator: $(cat "$work/result")"
}

# 1. Per-block meshing, texture fog: the picture, two presses, the map export.
start_client block 0 0
overview block block
lines=$(count "Saved screenshot as")
rm -f "$game"/screenshots/*
press F5 F5
wait_for_count "$client_log" "Saved screenshot as" $((lines + 2)) 5
[ "$(count "Saved screenshot as")" -eq $((lines + 2)) ] || fail "two presses of F5 did not give two chat lines"
names=$(grep -o "Saved screenshot as screenshots/.*\.png" "$client_log" | tail -n2 | sort -u | wc -l)
[ "$(ls "$game/screenshots" | wc -l)" -eq "$names" ] || fail "two presses within a second left more than one file"

press F9
wait_for_count "$client_log" "Saved map as vxl/" 1 10
exported=$(grep -o "Saved map as vxl/[0-9]*\.vxl" "$client_log" | tail -n1 | sed 's/Saved map as //')
[ -n "$exported" ] || fail "F9 saved no map"
"$checker" same-map "$map" "$game/$exported" >"$work/result" || fail "exported map: $(cat "$work/result")"
log "exported map: $(cat "$work/result")"
spectator block
stop_client "$client_pid"

# 2. Greedy meshing: the same picture without the sunlight shading.
start_client greedy 1 0
overview greedy greedy
spectator greedy
stop_client "$client_pid"

# 3. Smooth fog: no exact colours, but the map is drawn.
start_client smooth 0 1
shot "$work/smooth-overview.png"
deadline=$((SECONDS + 40))
until "$checker" scene "$work/smooth-overview.png" "$sky" 0.9 >"$work/result"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "smooth fog overview: $(cat "$work/result")"
  sleep 1
  shot "$work/smooth-overview.png"
done
log "smooth overview: $(cat "$work/result")"
spectator smooth
stop_client "$client_pid"

# The views agree on where the map is, whatever the mesher or the fog.
for pair in "block greedy 0.97" "block smooth 0.85"; do
  set -- $pair
  "$checker" agree "$work/$1-spectator.png" "$work/$2-spectator.png" "$sky" "$3" >"$work/result" ||
    fail "$1 and $2 spectator views: $(cat "$work/result")"
  log "$1 and $2 spectator views: $(cat "$work/result")"
done
"$checker" agree "$work/block-overview.png" "$work/smooth-overview.png" "$sky" 0.97 >"$work/result" ||
  fail "overviews: $(cat "$work/result")"
log "block and smooth overviews: $(cat "$work/result")"
# Both fogs leave near surfaces in their own colours and fade them alike.
for view in overview spectator; do
  "$checker" close "$work/block-$view.png" "$work/smooth-$view.png" 20 >"$work/result" ||
    fail "fog modes, $view: $(cat "$work/result")"
  log "fog modes, $view: $(cat "$work/result")"
done
echo "PASS"
