#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: a short run
# of the fuzzers, then the unit and process tests through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh" --test
bash "$root/tools/build.sh"

seconds=${TARNWICK_FUZZ_SECONDS:-20}
fuzz_log=$root/build/fuzz.log
echo "Fuzzing, ${seconds} s per target (log: build/fuzz.log)"
if ! bash "$root/tools/fuzz.sh" "$seconds" >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "The fuzzer found a failure; the input is saved under build/fuzz/."
  exit 1
fi
grep -E "^(== fuzz_|Done [0-9]+ runs)" "$fuzz_log" || true

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
