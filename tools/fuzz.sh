#!/usr/bin/env bash
# Builds the map loader's fuzz target with clang-14 into build/fuzz and runs it
# for a while on a copy of the seed corpus (fuzz/corpus/vxl).
#
#   tools/fuzz.sh [seconds]     (default 30)
#
# Exits non-zero when the fuzzer finds a crash, a leak or a failed check; the
# input that caused it is left in build/fuzz as crash-* / leak-* / timeout-*.
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/fuzz" -B "$build" "${generator[@]}" \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/fuzz/corpus/vxl/* "$corpus"/

"$build/fuzz_vxl_load" "$corpus" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1
