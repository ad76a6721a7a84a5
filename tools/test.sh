#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz
# targets' fixed check, then the unit and process tests through CTest.
#   tools/test.sh              the tests
#   tools/test.sh --sanitize [address|thread]
#                              the tests again, built with AddressSanitizer and
#                              UndefinedBehaviorSanitizer (build-address/), then
#                              with ThreadSanitizer (build-thread/); or only one
#   tools/test.sh --all        the tests and both sanitizer suites, as CI runs
#                              them: the sanitizer builds go on at a lower
#                              priority while the fuzz check and the tests run
#                              (both mostly leave cores idle), then the two
#                              sanitizer suites run side by side
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$root/tools/install-deps.sh" --test

# One sanitizer suite's build of the tests (no benchmarks).
sanitized_build() {
  local kind=$1 dir=$root/build-$1
  echo "Tests built with the $kind sanitizer (build-$kind/)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$kind" \
    -DTARNWICK_BENCH=OFF >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

# One sanitizer suite's tests.
sanitized_tests() {
  local kind=$1 dir=$root/build-$1
  echo "Tests with the $kind sanitizer (build-$kind/)"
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

sanitized_suite() {
  sanitized_build "$1"
  sanitized_tests "$1"
}

# The fuzz check and CTest on build/.
plain_tests() {
  local fuzz_log=$root/build/fuzz.log
  echo "Fuzzing: every target replays its corpus and regressions, then a fixed run (log: build/fuzz.log)"
  if ! bash "$root/tools/fuzz.sh" >"$fuzz_log" 2>&1; then
    tail -n 60 "$fuzz_log"
    echo "A fuzz target failed; the input is saved under build/fuzz/."
    return 1
  fi
  # What each target covered; the same for the same code (speed and memory left out).
  grep -E "^(== fuzz_|#[0-9]+.*DONE)" "$fuzz_log" | sed -E 's/ (lim|exec\/s|rss): [^ ]+//g' || true

  ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
}

# Everything, overlapped. The sanitizer builds run at a lower priority, so the
# plain tests' timing keeps the cores it needs; the two sanitizer suites then
# run at once, ThreadSanitizer's (the slower) at a lower priority, and their
# logs are printed whole when both are over.
all_suites() {
  bash "$root/tools/build.sh"
  local builds_log=$root/build/sanitizer-builds.log builds
  (nice -n 10 bash -c "$(declare -f sanitized_build); root=$root jobs=$jobs; set -e;
    sanitized_build address; sanitized_build thread") >"$builds_log" 2>&1 &
  builds=$!
  trap 'kill $builds 2>/dev/null || true' EXIT
  plain_tests
  local status=0
  wait $builds || status=$?
  trap - EXIT
  if [ $status -ne 0 ]; then
    tail -n 60 "$builds_log"
    echo "A sanitizer build failed (log: build/sanitizer-builds.log)"
    return 1
  fi

  local address_log=$root/build-address/tests.log thread_log=$root/build-thread/tests.log address thread
  sanitized_tests address >"$address_log" 2>&1 &
  address=$!
  (nice -n 5 bash -c "$(declare -f sanitized_tests); root=$root jobs=$jobs; sanitized_tests thread") \
    >"$thread_log" 2>&1 &
  thread=$!
  local address_status=0 thread_status=0
  wait $address || address_status=$?
  wait $thread || thread_status=$?
  cat "$address_log" "$thread_log"
  [ $address_status -eq 0 ] && [ $thread_status -eq 0 ]
}

case "${1:-}" in
--sanitize)
  case "${2:-both}" in
  address | thread) sanitized_suite "$2" ;;
  both) sanitized_suite address && sanitized_suite thread ;;
  *) echo "usage: tools/test.sh [--sanitize [address|thread] | --all]"; exit 2 ;;
  esac
  ;;
--all) all_suites ;;
"")
  bash "$root/tools/build.sh"
  plain_tests
  ;;
*) echo "usage: tools/test.sh [--sanitize [address|thread] | --all]"; exit 2 ;;
esac
