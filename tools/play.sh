#!/usr/bin/env bash
# Installs what is missing, builds the client, its assets and the local server,
# starts the server on its generated map and the client connected to it.
# Arguments go to the client, which then runs on its own (e.g. --help, or
# -kzr://host:port for another server) without the local server.
# Without a display the client runs under a private virtual X display, takes a
# screenshot once the map is drawn, prints its path and both programs stop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/session.sh"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" tarnwick tarnwick-server
run="$root/build/run"
cd "$run"

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

if [ $# -gt 0 ]; then
  if [ "$headless" -eq 1 ]; then
    echo "No display found: running Tarnwick under a virtual X display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ../tarnwick "$@"
  fi
  exec ../tarnwick "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The local server, its log beside the client's: on the usual game port with the
# browser's documents on port 32886 (where the browser looks by default, and
# where the LAN search finds it), or on free ports when those are taken.
mkdir -p logs
session_server "$work" logs/server.log ../tarnwick-server --port 32887 --http-port 32886 && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  session_server "$work" logs/server.log ../tarnwick-server && status=0 || status=$?
fi
pids+=("$session_server_pid")
[ "$status" -eq 0 ] || { echo "The local server did not start: $session_error (log: build/run/logs/server.log)"; exit 1; }
port=$session_port
echo "Local server on UDP port $port (log: build/run/logs/server.log)."

if [ "$headless" -eq 0 ]; then
  ../tarnwick "-kzr://127.0.0.1:$port"
  exit $?
fi

echo "No display found: running Tarnwick under a virtual X display (Xvfb) and taking a screenshot."
session_display "$work" || { echo "$session_error"; exit 1; }
pids+=("$session_xvfb_pid")

../tarnwick "-kzr://127.0.0.1:$port" </dev/null >"$work/client.log" 2>&1 &
client=$!
pids+=("$client")
fail() { echo "$1"; tail -n 20 "$work/client.log"; exit 1; }
# wait_for TEXT FAILURE: up to 30 s for the client's log to show TEXT.
wait_for() {
  for _ in $(seq 300); do
    grep -q "$1" "$work/client.log" && return
    kill -0 "$client" 2>/dev/null || fail "The client stopped:"
    sleep 0.1
  done
  fail "$2"
}
wait_for "map data was" "The map did not arrive:"
wait_for "Map meshed:" "The map was not drawn:"
sleep 0.5 # a few frames with every chunk
window=$(xdotool search --pid "$client" | head -n1)
[ -n "$window" ] || fail "The client has no window:"
xdotool key --window "$window" F5
for _ in $(seq 100); do
  grep -q "Saved screenshot as" "$work/client.log" && break
  sleep 0.1
done
shot=$(grep -o "Saved screenshot as screenshots/.*\.png" "$work/client.log" | tail -n1 | sed 's/Saved screenshot as //')
[ -n "$shot" ] && [ -f "$shot" ] || fail "No screenshot was saved:"
echo "Screenshot: $run/$shot"
