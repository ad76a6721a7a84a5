#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 into build/fuzz and runs each one for a
# while on a copy of its seed corpus (fuzz/corpus/NAME for fuzz_NAME).
#
#   tools/fuzz.sh [seconds per target] [name ...]     (default 30, every target)
#
# Exits non-zero when a fuzzer finds a crash, a leak or a failed check; the
# input that caused it is left in build/fuzz as crash-* / leak-* / timeout-*.
set -euo pipefail

seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/fuzz" -B "$build" "${generator[@]}" \
        -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for exe in "$build"/fuzz_*; do
        [ -x "$exe" ] && [ -f "$exe" ] && names+=("${exe##*/fuzz_}")
    done
fi

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for name in "${names[@]}"; do
    echo "== fuzz_$name for $seconds s"
    mkdir -p "$corpus/$name"
    if [ -d "$root/fuzz/corpus/$name" ]; then
        cp -r "$root/fuzz/corpus/$name"/. "$corpus/$name"/
    fi
    "$build/fuzz_$name" "$corpus/$name" \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/$name-" -print_final_stats=1
done
