#!/usr/bin/env bash
# Walking, end to end: the local server on a flat map, the real client under a
# private virtual display joins it, holds W for 2 s, and the server's own
# record of the player must have walked what the movement rules predict. Then
# the player crouches and jumps for a while; a client moving by the same rules
# as the server must never have its position corrected (the server logs each
# correction).
#   physics_process.sh CLIENT SERVER RUN_DIR
# On flat ground from rest v = (v + 1/60) / 1.0666667 per step and the position
# moves v x 32/60 a step: 6.04 blocks in the first second, 7.96 in the next,
# 14.0 in 2 s (the server logs where, at which step and when the player's keys
# changed, and each position report it took).
set -uo pipefail
source "$(dirname "$0")/process_common.sh"
client=$1 server=$2 run_dir=$3

# A flat map: every column air down to z 40, one coloured voxel there and solid below.
python3 -c "
import struct, sys
sys.stdout.buffer.write(struct.pack('<4BI', 0, 40, 40, 0, 0x7F40A040) * (512 * 512))" >"$work/flat.vxl" ||
  fail "could not write the flat map"

session_display "$work" || fail "$session_error"
session_server "$work" "$work/server.log" "$server" --map "$work/flat.vxl" || fail "$session_error"

game="$work/game"
session_game_dir "$run_dir" "$game"
(cd "$game" && exec "$client" "-kzr://127.0.0.1:$session_port") </dev/null >"$work/client.log" 2>&1 &
client_pid=$!
wait_for "$work/client.log" "Map meshed" 60 || fail "the client did not load the map"
window=$(window_of "$client_pid")
[ -n "$window" ] || fail "no client window"

# Team 1, rifle; then a moment to land on the ground.
xdotool key --window "$window" 1
sleep 0.3
xdotool key --window "$window" 1
wait_for "$work/server.log" "spawned on team" 10 || fail "the client did not join"
sleep 1.5

xdotool keydown --window "$window" w
sleep 2
xdotool keyup --window "$window" w
wait_for "$work/server.log" "keys 0x00 at" 5 || fail "the server saw no release of W"

# From the press to the release the server's record walks by its own steps,
# except where it takes the client's reports, which move it to where the client
# is and leave its velocity as it was. "player N keys 0xKK at X Y Z, step S, T s"
# and "player N took its position X Y Z, the server's X Y Z, step S, T s" say
# both: with each report's jump taken out, the record must have walked exactly
# what the rules give for its steps from rest, however late either key arrived.
result=$(awk -v tol=0.01 '
  # The number after the word name on this line.
  function after(name, k,   i) { for (i = 1; i <= NF; i++) if ($i == name) return $(i + k) + 0 }
  /keys 0x01 at/ && !pressed { pressed = 1; x0 = after("at", 1); y0 = after("at", 2); s0 = after("step", 1) }
  /took its position/ && pressed && !released {
    jx += after("position", 1) - after("server'\''s", 1); jy += after("position", 2) - after("server'\''s", 2); reports++ }
  /keys 0x00 at/ && pressed && !released { released = 1; x1 = after("at", 1); y1 = after("at", 2); s1 = after("step", 1) }
  END {
    if (!released) { print "the server logged no walk"; exit 1 }
    steps = s1 - s0; v = 0; expected = 0
    for (i = 0; i < steps; i++) { v = (v + 0.016666668) / 1.0666667; expected += v * 0.53333336 }
    own = sqrt((x1 - x0 - jx) ^ 2 + (y1 - y0 - jy) ^ 2)
    printf "walked %.4f blocks by its own %d steps (%.2f with %d reports) from %.2f %.2f; the rules give %.4f",
      own, steps, sqrt((x1 - x0) ^ 2 + (y1 - y0) ^ 2), reports, x0, y0, expected
    exit (steps >= 60 && own >= expected - tol && own <= expected + tol) ? 0 : 1 }' "$work/server.log") || fail "$result"
echo "$result"

# Crouched, then jumping, then at rest, the client reporting its position
# about once a second all along; the server must see both key changes.
xdotool keydown --window "$window" Control_L
sleep 1.5
xdotool keyup --window "$window" Control_L
wait_for "$work/server.log" "keys 0x20 at" 5 || fail "the server saw no crouch"
sleep 1
xdotool keydown --window "$window" space
sleep 2.5
xdotool keyup --window "$window" space
wait_for "$work/server.log" "keys 0x10 at" 5 || fail "the server saw no jump"
sleep 2.5
if grep -q "corrected to" "$work/server.log"; then
  fail "the server corrected the client: $(grep "corrected to" "$work/server.log" | head -n 3)"
fi
echo "crouched and jumped without a correction"
echo "PASS"
