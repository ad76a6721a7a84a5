#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and process tests through CTest, then a short run of the fuzzers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh" --test
bash "$root/tools/build.sh"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
bash "$root/tools/fuzz.sh" "${TARNWICK_FUZZ_SECONDS:-30}"
