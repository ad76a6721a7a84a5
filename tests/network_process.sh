#!/usr/bin/env bash
# The real client binary joining a real tarnwick-server process from the
# command line, under a private virtual X display.
#   network_process.sh CASE CLIENT SERVER RUN_DIR
# CASE is one of: connect, bad-address.
set -uo pipefail
source "$(dirname "$0")/process_common.sh"
case_name=$1 client=$2 server=$3 run_dir=$4
process_log_lines=0

game="$work/game"
session_game_dir "$run_dir" "$game"

start_display() { session_display "$work" || fail "$session_error"; }

# Starts the server on a free port; sets port.
start_server() {
  session_server "$work" "$work/server.out" "$server" || fail "$session_error"
  port=$session_port
}

expect_output() { grep -qF -- "$1" "$work/out" || fail "missing output line: $1"; }

case "$case_name" in
connect)
  start_display
  start_server
  address="kzr://127.0.0.1:$port"
  (cd "$game" && exec "$client" "-$address" </dev/null >"$work/out" 2>&1) &
  client_pid=$!
  wait_for "$work/out" "Connection to $address successful" 30 || fail "no connection"
  wait_for "$work/out" "map data was" 30 || fail "no map arrived"
  expect_output "Connecting to 127.0.0.1 at port $port"
  # The client counts what the server says it sent.
  sent=$(sed -n 's/.*, \([0-9]*\) compressed).*/\1/p' "$work/server.out" | head -n1)
  [ -n "$sent" ] || fail "the server did not say its map size"
  expect_output "map data was $sent bytes"
  stop_client "$client_pid"
  # Leaving says goodbye rather than timing out.
  wait_for "$work/server.out" "player 0 .* left" 5 -E || fail "the server did not see the client leave"
  ;;
bad-address)
  start_display
  for address in "-127.0.0.1:32887" "-kzr://127.0.0.1:99999"; do
    (cd "$game" && timeout 60 "$client" "$address" </dev/null >"$work/out" 2>&1)
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status for $address"
    expect_output "Error: Connection failed (use --help for instructions)"
  done
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
