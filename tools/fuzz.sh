#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 into build/fuzz and runs them.
#
#   tools/fuzz.sh [name ...]
#       The check the test run makes, the same every time: each target replays
#       its seed corpus (fuzz/corpus/NAME for fuzz_NAME) and every input that
#       ever made it fail (fuzz/regressions/NAME), then tries a fixed number of
#       new inputs from a fixed seed. Its verdict depends only on the code.
#       Mutations also draw on the target's dictionary, fuzz/dict/NAME.dict.
#       The targets run side by side (TARNWICK_JOBS at a time, default every
#       core), each on one process; their output is printed in order.
#   tools/fuzz.sh --long [minutes] [--runs N] [name ...]
#       The open-ended campaign (default 10 minutes per target), in fork mode
#       on every core; inputs that reach new code are merged back into the
#       seed corpus, and an input that fails is copied to fuzz/regressions/NAME
#       so that every later check replays it. Every target runs even when an
#       earlier one failed. --runs ends a target's campaign after N
#       executions if the time has not run out first. Prints each target's
#       executions, summed over its processes, and its findings. TARNWICK_JOBS
#       sets the number of processes (default: every core).
#
# Exits non-zero when a fuzzer finds a crash, a leak, a time-out or a failed
# check; the input that caused it is left in build/fuzz as NAME-crash-* etc.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

long=0
minutes=10
runs=-1
if [ "${1:-}" = "--long" ]; then
    long=1
    shift
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then minutes=$1; shift; fi
    if [ "${1:-}" = "--runs" ] && [[ "${2:-}" =~ ^[0-9]+$ ]]; then runs=$2; shift 2; fi
fi

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/fuzz" -B "$build" "${generator[@]}" \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for exe in "$build"/fuzz_*; do
        [ -x "$exe" ] && [ -f "$exe" ] && names+=("${exe##*/fuzz_}")
    done
fi

# New inputs per target in the fixed check: about 15 to 30 seconds each on an
# idle core, so that the whole check takes well under two minutes on 15 cores.
runs_for() {
    case $1 in
    chunk_mesh) echo 2500 ;;
    config) echo 40000 ;;
    dispatch) echo 150000 ;;
    documents) echo 300000 ;;
    http) echo 200000 ;;
    kv6) echo 150000 ;;
    map_cache) echo 5000 ;;
    packets) echo 1000000 ;;
    png) echo 1000000 ;;
    server) echo 15000 ;;
    vxl_load) echo 30000 ;;
    *) echo 100000 ;;
    esac
}

# The longest input: an HTTP request head may be up to 8 KiB, and the parser's
# limit only shows past it.
max_len_for() {
    case $1 in
    http) echo 9000 ;;
    *) echo 4096 ;;
    esac
}

fixed_addresses=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed_addresses=(setarch "$(uname -m)" -R); fi
common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
failed=()
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

jobs=${TARNWICK_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Sets exe, corpus, regressions, dirs, work and options for a target.
target_setup() {
    name=$1
    exe=$build/fuzz_$name
    corpus=$root/fuzz/corpus/$name
    regressions=$root/fuzz/regressions/$name
    dirs=()
    [ -d "$corpus" ] && dirs+=("$corpus")
    [ -d "$regressions" ] && dirs+=("$regressions")
    work=$scratch/$name
    mkdir -p "$work"
    options=("${common[@]}" -max_len="$(max_len_for "$name")")
    [ -f "$root/fuzz/dict/$name.dict" ] && options+=(-dict="$root/fuzz/dict/$name.dict")
    return 0
}

# One target's fixed check; its exit status goes to $scratch/NAME.status.
fixed_check() {
    target_setup "$1"
    echo "== fuzz_$name: the corpus and regressions, then $(runs_for "$name") new inputs from seed 1"
    # New inputs go to the first folder, a scratch one, so the tree stays as
    # it is. The same run every time: a fixed seed, no rereading of the
    # corpus on a timer, and fixed addresses (the comparison tables that
    # guide mutations are indexed by code address).
    local status=0
    "${fixed_addresses[@]}" "$exe" "$work" "${dirs[@]}" -seed=1 -runs="$(runs_for "$name")" -reload=0 \
        "${options[@]}" -artifact_prefix="$build/$name-" || status=$?
    echo $status >"$scratch/$name.status"
}

if [ $long -eq 0 ]; then
    for name in "${names[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        fixed_check "$name" >"$scratch/$name.out" 2>&1 &
    done
    wait
    for name in "${names[@]}"; do
        cat "$scratch/$name.out"
        [ "$(cat "$scratch/$name.status" 2>/dev/null || echo 1)" = 0 ] || failed+=("$name")
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "failed: ${failed[*]}"
        exit 1
    fi
    exit 0
fi

for name in "${names[@]}"; do
    target_setup "$name"
    echo "== fuzz_$name for $minutes min on $jobs processes"
    status=0
    started=$SECONDS
    "$exe" "$work" "${dirs[@]}" -fork="$jobs" -ignore_crashes=0 -max_total_time=$((minutes * 60)) -runs="$runs" \
        "${options[@]}" -artifact_prefix="$build/$name-" >"$scratch/$name.log" 2>&1 || status=$?
    # Fork mode's progress lines count the executions of all its processes:
    # "#N: cov: ... oom/timeout/crash: O/T/C time: Ss ...".
    last=$(grep -E '^#[0-9]+:' "$scratch/$name.log" | tail -n 1)
    executions=$(grep -oE '^#[0-9]+' <<<"$last" | tr -d '#')
    findings=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' <<<"$last" | cut -d' ' -f2)
    [ $status -ne 0 ] && findings="${findings:-0/0/0}, failed"
    echo "fuzz_$name: ${executions:-0} executions in $((SECONDS - started)) s on $jobs processes," \
        "oom/timeout/crash ${findings:-0/0/0}"
    mkdir -p "$corpus"
    "$exe" -merge=1 "$corpus" "$work" >/dev/null 2>&1 || true
    if [ $status -ne 0 ]; then
        tail -n 40 "$scratch/$name.log"
        mkdir -p "$regressions"
        for artifact in "$build/$name-"*; do
            [ -f "$artifact" ] && cp "$artifact" "$regressions/"
        done
        echo "fuzz_$name failed; its input is kept in fuzz/regressions/$name"
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}"
    exit 1
fi
