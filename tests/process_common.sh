# The common start of the process tests and of the scripts that run whole
# sessions, sourced right after `set -uo pipefail`; it sources tools/session.sh.
#   work                     a folder of this run, removed at the end
#   process_log_lines        how many last lines of each log fail shows (20; 0 for all)
#   process_before_cleanup   a function the script may define: runs first at exit
#   fail MESSAGE             FAIL: MESSAGE, the end of every *.log and *.out of
#                            the run, exit status 1
#   wait_for FILE TEXT SECONDS [GREP_OPTION]
#                            until a line of FILE holds TEXT (a fixed string
#                            unless another grep option is given); false after
#                            SECONDS
#   wait_for_count FILE TEXT N SECONDS
#                            until at least N lines of FILE hold TEXT; false
#                            after SECONDS
#   window_of PID            the process's first X window, waited for up to
#                            10 s; empty when it has none
#   stop_client PID          fails unless the process still runs and ends with
#                            status 0 on SIGTERM
#   log MESSAGE              MESSAGE with the time of day
# At exit every background process the script started and that still runs is
# stopped, so a script needs no list of them.
source "$(dirname "${BASH_SOURCE[0]}")/../tools/session.sh"

work=$(mktemp -d)
process_log_lines=20

process_cleanup() {
  declare -F process_before_cleanup >/dev/null && process_before_cleanup
  local running
  running=$(jobs -pr)
  # shellcheck disable=SC2086
  [ -n "$running" ] && kill $running 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap process_cleanup EXIT

fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/*.log "$work"/*.out; do
    [ -f "$f" ] || continue
    echo "--- $(basename "$f"):"
    if [ "$process_log_lines" -eq 0 ]; then cat "$f"; else tail -n "$process_log_lines" "$f"; fi
  done
  exit 1
}

wait_for() {
  local _
  for _ in $(seq $(($3 * 10))); do
    grep -q "${4:--F}" -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

wait_for_count() {
  local n _
  for _ in $(seq $(($4 * 10))); do
    n=$(grep -cF -- "$2" "$1" 2>/dev/null)
    [ "${n:-0}" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

window_of() {
  local window="" _
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$1" 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}

stop_client() {
  kill -0 "$1" 2>/dev/null || fail "the client stopped on its own"
  kill -TERM "$1"
  wait "$1"
  local status=$?
  [ "$status" -eq 0 ] || fail "closing the client gave exit status $status"
}

log() { echo "[$(date +%T)] $*"; }
