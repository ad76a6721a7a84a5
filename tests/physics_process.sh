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
# 14.0 in 2 s (the server logs where and when the player's keys changed).
set -uo pipefail
source "$(dirname "$0")/process_common.sh"
client=$1 server=$2 run_dir=$3
tolerance=1.0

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

# "player N keys 0xKK at X Y Z, T s": the press, then the release. The server
# stepped about (T1 - T0) x 60 times in between; the rules predict the distance
# for that many steps from rest, and the hold itself must have been about 2 s.
parse() { sed -n "s/.*keys $1 at \([-0-9.]*\) \([-0-9.]*\) [-0-9.]*, \([0-9.]*\) s.*/\1 \2 \3/p" "$work/server.log"; }
read -r x0 y0 t0 < <(parse 0x01 | head -n1)
read -r x1 y1 t1 < <(parse 0x00 | tail -n1)
[ -n "${x0:-}" ] && [ -n "${x1:-}" ] || fail "the server logged no walk"
result=$(awk -v x0="$x0" -v y0="$y0" -v t0="$t0" -v x1="$x1" -v y1="$y1" -v t1="$t1" -v tol="$tolerance" 'BEGIN {
  steps = int((t1 - t0) * 60 + 0.5)
  v = 0; expected = 0
  for (i = 0; i < steps; i++) { v = (v + 0.016666668) / 1.0666667; expected += v * 0.53333336 }
  d = sqrt((x1 - x0) ^ 2 + (y1 - y0) ^ 2)
  printf "walked %.2f blocks in %.3f s (%d steps) from %s %s; the rules give %.2f +- %.1f", d, t1 - t0, steps, x0, y0, expected, tol
  exit (t1 - t0 >= 1.9 && t1 - t0 <= 3 && d >= expected - tol && d <= expected + tol) ? 0 : 1 }') || fail "$result"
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
