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
#                              (both leave most cores idle), then the two
#                              sanitizer suites run, ThreadSanitizer's without
#                              the load tests and the reload timing test
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$root/tools/install-deps.sh" --test

# One sanitizer suite's build of the tests (no benchmarks). Line tables are
# all a report needs, and a fifth cheaper to compile than full debug data.
sanitized_build() {
  local kind=$1 dir=$root/build-$1
  echo "Tests built with the $kind sanitizer (build-$kind/)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$kind" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DTARNWICK_BENCH=OFF >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

# One sanitizer suite's tests; further arguments go to CTest.
sanitized_tests() {
  local kind=$1 dir=$root/build-$1
  shift
  echo "Tests with the $kind sanitizer (build-$kind/)"
  # Mesa's driver stays loaded to the end: unloaded at exit, the state it made
  # once would look lost to LeakSanitizer, and its frames would have no names.
  local driver
  driver=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n 1 || true)
  env ${driver:+LD_PRELOAD=$driver} \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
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

# Everything, overlapped: the tests end on the two load tests, one after the
# other, which leave most cores idle, so the sanitizer builds go on beside the
# fuzz check and the tests. They run at a lower priority, so that the bots and
# servers of the tests keep the cores they need. The sanitizer suites then run one after the
# other: side by side, ThreadSanitizer's timing tests (connect time-outs,
# reloads) miss their marks on a busy machine. Under ThreadSanitizer the load
# tests would play their minutes against a server slowed many times over (32
# bots keep it busier than the sanitizer lets it be) and add two minutes, and
# the reload test's wait for the server's answer comes short when the machine
# is busy; the plain and the AddressSanitizer suites run all three.
all_suites() {
  bash "$root/tools/build.sh"
  local builds_log=$root/build/sanitizer-builds.log builds
  # A process group of their own, so that a failing test stops them whole.
  set -m
  (nice -n 5 bash -c "$(declare -f sanitized_build); root=$root jobs=$jobs; set -e;
    sanitized_build address; sanitized_build thread") >"$builds_log" 2>&1 &
  builds=$!
  set +m
  trap "kill -- -$builds 2>/dev/null || true" EXIT
  plain_tests
  local status=0
  wait $builds || status=$?
  trap - EXIT
  if [ $status -ne 0 ]; then
    tail -n 60 "$builds_log"
    echo "A sanitizer build failed (log: build/sanitizer-builds.log)"
    return 1
  fi
  sanitized_tests address
  sanitized_tests thread --exclude-regex '^(load\..*|Combat\.ReloadsAnswerWithTheCountsTheServerKept)$'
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
