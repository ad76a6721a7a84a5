# Pieces of a game session for scripts, sourced by the play command and the
# process tests:
#   session_display WORK                  a private virtual X display (Xvfb);
#                                         sets DISPLAY and session_xvfb_pid
#   session_server WORK LOG SERVER [ARG]  the local server on a free port, its
#                                         output in LOG; sets session_server_pid
#                                         and session_port
#   session_game_dir RUN_DIR GAME         a run directory of its own: the
#                                         generated assets linked in, config.ini
#                                         copied
# Each returns non-zero and leaves the reason in session_error when it fails.
# The caller stops the processes it started (their ids are in the variables).

session_display() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  session_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    session_error="Xvfb did not start: $(cat "$work/xvfb.log")"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

session_server() {
  local work=$1 log=$2 server=$3
  shift 3
  "$server" --port 0 "$@" </dev/null >"$log" 2>&1 &
  session_server_pid=$!
  session_port=""
  for _ in $(seq 200); do
    session_port=$(sed -n 's/.*on UDP port \([0-9]*\).*/\1/p' "$log" | head -n1)
    [ -n "$session_port" ] && return 0
    if ! kill -0 "$session_server_pid" 2>/dev/null; then
      session_error="the local server stopped: $(tail -n 5 "$log")"
      return 1
    fi
    sleep 0.1
  done
  session_error="the local server did not say its port"
  return 1
}

session_game_dir() {
  local run_dir=$1 game=$2
  mkdir -p "$game"
  for d in fonts kv6 png wav; do ln -s "$run_dir/$d" "$game/$d"; done
  cp "$run_dir/config.ini" "$game/config.ini"
}
