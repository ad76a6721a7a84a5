#!/usr/bin/env bash
# Configures and builds Tarnwick into build/.
#   tools/build.sh [TARGET...]   (default: everything — the client, its assets,
#                                 tests and benchmarks)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNWICK_BUILD_DIR:-$root/build}
jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
