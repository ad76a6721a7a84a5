#!/usr/bin/env bash
# Installs what is missing, builds, generates the assets and starts the client
# in its run directory. Arguments are passed to the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" tarnwick
cd "$root/build/run"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Tarnwick under a virtual X display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../tarnwick "$@"
fi
exec ../tarnwick "$@"
