#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz
# targets' fixed check, then the unit and process tests through CTest.
#   tools/test.sh              the tests
#   tools/test.sh --sanitize [address|thread]
#                              the tests again, built with AddressSanitizer and
#                              UndefinedBehaviorSanitizer (build-address/), then
#                              with ThreadSanitizer (build-thread/); or only one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$root/tools/install-deps.sh" --test

# One sanitizer suite: its own build of the tests (no benchmarks), then CTest.
sanitized_suite() {
  local kind=$1 dir=$root/build-$1
  echo "Tests built with the $kind sanitizer (build-$kind/)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$kind" \
    -DTARNWICK_BENCH=OFF >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  # Mesa's driver stays loaded to the end: unloaded at exit, the state it made
  # once would look lost to LeakSanitizer, and its frames would have no names.
  local driver
  driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1 || true)
  env ${driver:+LD_PRELOAD=$driver} \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

if [ "${1:-}" = "--sanitize" ]; then
  case "${2:-both}" in
  address | thread) sanitized_suite "$2" ;;
  both) sanitized_suite address && sanitized_suite thread ;;
  *) echo "usage: tools/test.sh [--sanitize [address|thread]]"; exit 2 ;;
  esac
  exit 0
fi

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

ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
