#!/usr/bin/env bash
# The real client's sound start-up under a private virtual X display.
#   sound_process.sh CASE CLIENT SERVER RUN_DIR
# CASE is one of:
#   null-output  OpenAL's null output: the client opens it, joins the local
#                server and plays on with no warning or error logged;
#   no-device    no OpenAL output at all: one warning, no clip read, and the
#                client runs on;
#   bad-clip     a cut-off WAV file: "Could not load sound <path>", status 1.
set -uo pipefail
source "$(dirname "$0")/process_common.sh"
case_name=$1 client=$2 server=$3 run_dir=$4
process_log_lines=0

game="$work/game"
session_game_dir "$run_dir" "$game"
session_display "$work" || fail "$session_error"

# Until the client's output holds the text; false as soon as the client stops.
wait_for_client() { # text seconds
  for _ in $(seq $(($2 * 10))); do
    grep -qF -- "$1" "$work/out" 2>/dev/null && return 0
    kill -0 "$client_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts the client in the background with the given OpenAL output driver.
start_client() { # driver [client arguments]
  local driver=$1
  shift
  (cd "$game" && ALSOFT_DRIVERS=$driver exec "$client" "$@" </dev/null >"$work/out" 2>&1) &
  client_pid=$!
}

count() { grep -cF -- "$1" "$work/out"; }

case "$case_name" in
null-output)
  session_server "$work" "$work/server.out" "$server" || fail "$session_error"
  start_client null "-kzr://127.0.0.1:$session_port"
  wait_for_client "Map meshed:" 60 || fail "the client did not reach the map"
  sleep 1 # some frames of the game with its sounds
  stop_client "$client_pid"
  [ "$(count "Sound device: ")" -eq 1 ] || fail "the null output was not opened"
  if grep -E ' (WARN|ERROR|FATAL) ' "$work/out" | grep -v "Could not load config" >/dev/null; then
    fail "a warning or error was logged"
  fi
  grep -q "AL lib: (EE)" "$work/out" && fail "OpenAL reported an error"
  ;;
no-device)
  # Without a device the clips are never read: an empty folder does.
  rm "$game/wav"
  mkdir "$game/wav"
  start_client no-such-output
  wait_for_client "Version:" 30 || fail "the client did not start"
  sleep 1
  stop_client "$client_pid"
  [ "$(count "Could not open sound device!")" -eq 1 ] || fail "expected the device warning once"
  grep -qF "Sound device:" "$work/out" && fail "a device was opened"
  ;;
bad-clip)
  rm "$game/wav"
  cp -r "$run_dir/wav" "$game/wav"
  size=$(stat -c %s "$game/wav/jump.wav")
  truncate -s $((size / 2)) "$game/wav/jump.wav"
  (cd "$game" && ALSOFT_DRIVERS=null timeout 60 "$client" </dev/null >"$work/out" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "exit status $status with a cut-off clip"
  grep -qF "Could not load sound wav/jump.wav" "$work/out" || fail "missing the clip's error line"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
