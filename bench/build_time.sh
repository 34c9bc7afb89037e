#!/usr/bin/env bash
# Measures what CI pays: a cold `scripts/test` on a fresh clone with an empty compiler cache, then a
# warm one with the cache the first run filled, both pinned to two cores; and how long each test
# binary takes to start (listing its tests). Run from a clone: bench/build_time.sh [CORES]
# (CORES defaults to "0,1"). It leaves the working tree alone; everything happens under a temporary
# folder, which is removed at the end.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$source_dir/scripts/setup"
export CCACHE_DIR="$work/ccache"
clone="$work/clone"

run_once() {
    local label=$1
    rm -rf "$clone"
    git clone -q "$source_dir" "$clone"
    (
        cd "$clone"
        cmake --preset ci >/dev/null
        /usr/bin/time -f "$label build: %e s wall, %U s user + %S s system CPU" \
            taskset -c "$cores" cmake --build --preset ci -j 2 >"$work/$label-build.log" 2>"$work/$label-build.time" ||
            { cat "$work/$label-build.log"; exit 1; }
        tail -n 1 "$work/$label-build.time"
        /usr/bin/time -f "$label tests: %e s wall, %U s user + %S s system CPU" \
            taskset -c "$cores" ctest --preset ci -j 2 >"$work/$label-tests.log" 2>"$work/$label-tests.time" ||
            { tail -n 30 "$work/$label-tests.log"; exit 1; }
        tail -n 1 "$work/$label-tests.time"
    )
}

run_once cold
ccache -s | grep -E 'Hits|Misses' || true
run_once warm
ccache -s | grep -E 'Hits|Misses' || true

echo "test binaries, start and list:"
for binary in "$clone"/build/ci/tests/*_tests; do
    /usr/bin/time -f "  $(basename "$binary"): %e s" env QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$source_dir/tests/lsan.supp" \
        taskset -c "$cores" "$binary" --gtest_list_tests >/dev/null
done
