#!/usr/bin/env bash
# Runs the real tarnwick-server program.
#   server_process.sh CASE SERVER PROBE
# CASE is one of: run, sigint, console, help, bad-option, bad-map.
set -uo pipefail
case_name=$1 server=$2 probe=$3

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- server output:"; cat "$work/out" 2>/dev/null; exit 1; }
expect_output() { grep -qF -- "$1" "$work/out" || fail "missing output: $1"; }

# Starts the server in the background and waits until it serves.
start_server() {
  (cd "$work" && exec "$server" "$@" </dev/null >"$work/out" 2>&1) &
  server_pid=$!
  for _ in $(seq 200); do
    grep -q "ready" "$work/out" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  wait "$server_pid"
  server_pid=""
  if grep -q "cannot open UDP port 32887" "$work/out"; then
    echo "SKIP: port 32887 is taken by another program"
    exit 77
  fi
  fail "the server did not start"
}

# Stops it with a signal and checks that it ends cleanly.
stop_server() {
  kill "-$1" "$server_pid"
  wait "$server_pid"
  local status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "stopping with SIG$1 gave exit status $status"
  expect_output "stopping on SIG$1"
  expect_output "stopped"
}

# Runs the server to completion with a time limit; sets status.
run_server() {
  (cd "$work" && timeout 30 "$server" "$@" </dev/null >"$work/out" 2>&1)
  status=$?
}

case "$case_name" in
run)
  # No arguments: the default port and a generated map.
  start_server
  expect_output "on UDP port 32887"
  served=$(grep -o 'CRC-32 0x[0-9A-F]*' "$work/out" | head -n1)
  [ -n "$served" ] || fail "no CRC-32 in the start-up line"
  downloaded=$("$probe" 32887) || fail "the probe could not download the map"
  case "$downloaded" in
  *"$served"*) ;;
  *) fail "downloaded '$downloaded', the server announced '$served'" ;;
  esac
  stop_server TERM
  ;;
sigint)
  start_server --port 0 --seed 9 --mode tc
  port=$(grep -o 'on UDP port [0-9]*' "$work/out" | grep -o '[0-9]*$')
  "$probe" "$port" >/dev/null || fail "the probe could not download the map"
  stop_server INT
  ;;
console)
  (cd "$work" && printf 'players\nkick 5\nkick x\nmap missing.vxl\nbogus\nquit\n' | timeout 30 "$server" --port 0 >"$work/out" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "quit gave exit status $status"
  expect_output "0 players connected"
  expect_output "no player 5"
  expect_output "usage: kick ID [REASON]"
  expect_output "map missing.vxl: "
  expect_output "commands: players, say TEXT, kick ID [REASON], map FILE, quit"
  expect_output "stopped"
  ;;
help)
  run_server --help
  [ "$status" -eq 0 ] || fail "--help exited with $status"
  expect_output "Usage: tarnwick-server [options]"
  expect_output "--refuse-version-3"
  ;;
bad-option)
  for args in "--bogus" "--port abc" "--mode dm" "--max-players" "extra"; do
    # shellcheck disable=SC2086
    run_server $args
    [ "$status" -eq 2 ] || fail "'$args' exited with $status, not 2"
    expect_output "tarnwick-server: "
    expect_output "(use --help for the options)"
  done
  run_server --bogus
  expect_output "unknown option '--bogus'"
  ;;
bad-map)
  run_server --map "$work/missing.vxl"
  [ "$status" -eq 2 ] || fail "a missing map exited with $status, not 2"
  expect_output "cannot read the map file '$work/missing.vxl'"
  head -c 5000 /dev/urandom >"$work/noise.vxl"
  run_server --map "$work/noise.vxl"
  [ "$status" -eq 2 ] || fail "a bad map exited with $status, not 2"
  expect_output "is not a valid 512 x 512 x 64 VXL map"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
