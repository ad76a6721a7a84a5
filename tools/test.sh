#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz
# targets' fixed check, then the unit and process tests through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh" --test
bash "$root/tools/build.sh"

fuzz_log=$root/build/fuzz.log
echo "Fuzzing: every target replays its corpus and regressions, then a fixed run (log: build/fuzz.log)"
if ! bash "$root/tools/fuzz.sh" >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "A fuzz target failed; the input is saved under build/fuzz/."
  exit 1
fi
# What each target covered; the same for the same code (speed and memory left out).
grep -E "^(== fuzz_|#[0-9]+.*DONE)" "$fuzz_log" | sed -E 's/ (lim|exec\/s|rss): [^ ]+//g' || true

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
