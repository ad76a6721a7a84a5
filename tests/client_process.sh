#!/usr/bin/env bash
# Runs the real client binary under a private virtual X display.
#   client_process.sh CASE CLIENT RUN_DIR
# CASE is one of: help, run, bad-config, no-config, no-display, missing-asset.
set -uo pipefail
source "$(dirname "$0")/process_common.sh"
case_name=$1 client=$2 run_dir=$3
process_log_lines=0

game="$work/game"
session_game_dir "$run_dir" "$game"

start_display() { session_display "$work" || fail "$session_error"; }

# Runs the client to completion with a time limit; sets status.
run_client() {
  (cd "$game" && timeout 60 "$client" "$@" </dev/null >"$work/out" 2>&1)
  status=$?
}

# Starts the client, lets it run some frames once its window is up, and closes it.
run_for_a_while() {
  (cd "$game" && exec "$client" </dev/null >"$work/out" 2>&1) &
  pid=$!
  for _ in $(seq 300); do
    grep -q "Version:" "$work/out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 2 # let it run some frames
  kill -0 "$pid" 2>/dev/null || fail "the client stopped on its own"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "closing the client gave exit status $status"
}

expect_output() { grep -qF -- "$1" "$work/out" || fail "missing output line: $1"; }

case "$case_name" in
help)
  start_display
  run_client --help
  [ "$status" -eq 0 ] || fail "--help exited with $status"
  expect_output "Usage: client                     [server browser]"
  expect_output "       client -kzr://<ip>:<port>  [custom address]"
  ;;
run)
  start_display
  run_for_a_while
  log=$(ls "$game"/logs/*.log 2>/dev/null | head -n1)
  [ -n "$log" ] || fail "no daily log file under logs/"
  for line in "Game started!" "Vendor: " "Renderer: " "Version: "; do
    grep -qF -- "$line" "$log" || fail "log file lacks: $line"
  done
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO  main\.cpp:[0-9]+: Game started!$' "$log" ||
    fail "log file line layout"
  for d in logs cache screenshots vxl; do [ -d "$game/$d" ] || fail "directory $d was not created"; done
  ;;
bad-config)
  # Sizes no window can have and values out of range, as a hand edit may leave them.
  start_display
  printf '[client]\nxres = -5\nyres = 99999999\nmultisamples = 999\nvol = loud\n' >"$game/config.ini"
  run_for_a_while
  expect_output "config.ini asks for a -5x99999999 window, which cannot be opened: using 800x600"
  ;;
no-config)
  start_display
  rm "$game/config.ini"
  run_client
  [ "$status" -eq 1 ] || fail "exit status $status without config.ini"
  expect_output "ERROR: failed to open 'config.ini', exiting"
  ;;
no-display)
  unset DISPLAY WAYLAND_DISPLAY
  run_client
  [ "$status" -eq 1 ] || fail "exit status $status without a display"
  expect_output "GLFW3 init failed"
  ;;
missing-asset)
  start_display
  rm "$game/fonts"
  mkdir "$game/fonts"
  run_client
  [ "$status" -eq 1 ] || fail "exit status $status with a missing font"
  expect_output "ERROR: failed to open 'fonts/Fixedsys.ttf', exiting"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
