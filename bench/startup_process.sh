#!/usr/bin/env bash
# Whole-process start-up: starts the real program N times on a data folder with an empty database and
# N times on one holding 100,000 change records, times each run from exec until "App started" appears
# in its output, stops it with SIGTERM (it must exit 0), and prints the medians and their ratio.
# Builds nothing: give it a release or bench build of the program.
#
#   bench/startup_process.sh [TOVRIN] [RUNS]
#     TOVRIN  the program; default build/bench/Tovrin, else build/release/Tovrin
#     RUNS    starts per folder; default 5
# STARTUP_BENCH (default: startup_bench beside the program's bench/ folder) makes the data folders.
# Everything the program writes stays in a temporary folder: data folder, HOME and the XDG folders.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-}"
if [[ -z $program ]]; then
    for candidate in "$root/build/bench/Tovrin" "$root/build/release/Tovrin"; do
        if [[ -x $candidate ]]; then
            program="$candidate"
            break
        fi
    done
fi
runs="${2:-5}"
if [[ -z $program || ! -x $program ]]; then
    echo "no Tovrin program found; build the bench or release preset, or pass its path" >&2
    exit 2
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
maker="${STARTUP_BENCH:-$(dirname "$program")/bench/startup_bench}"
if [[ ! -x $maker ]]; then
    echo "no startup_bench at $maker to make the data folders (build the bench preset, or set STARTUP_BENCH)" >&2
    exit 2
fi
timeout_s=60

work="$(mktemp -d "${TMPDIR:-/tmp}/tovrin_startup_XXXXXX")"
child=""
cleanup() {
    if [[ -n $child ]] && kill -0 "$child" 2>/dev/null; then
        kill -KILL "$child" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The program's own folders, so that nothing of the user's is read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
unset TOVRIN_DATA_DIR

echo "making the data folders..."
QT_QPA_PLATFORM=minimal "$maker" --make-data-folder "$work/empty" 0
QT_QPA_PLATFORM=minimal "$maker" --make-data-folder "$work/full" 100000

# Milliseconds from exec to the "App started" line; the program must then exit 0 on SIGTERM.
start_once() {
    local folder="$1" fd line started="" before after elapsed status
    before=$EPOCHREALTIME
    # The console is off when stderr is a pipe unless asked for.
    exec {fd}< <(TOVRIN_LOG_CONSOLE=1 exec "$program" --data-dir "$folder" 2>&1)
    child=$!
    while IFS= read -r -t "$timeout_s" -u "$fd" line; do
        if [[ $line == *"App started"* ]]; then
            after=$EPOCHREALTIME
            started=1
            break
        fi
    done
    kill -TERM "$child" 2>/dev/null || true
    # Read to the end, so the program never writes into a closed pipe while it shuts down.
    cat <&"$fd" >/dev/null || true
    exec {fd}<&-
    status=0
    wait "$child" || status=$?
    child=""
    if [[ -z $started ]]; then
        echo "the program did not log \"App started\" within ${timeout_s}s (folder $folder)" >&2
        exit 1
    fi
    if [[ $status -ne 0 ]]; then
        echo "the program exited with $status after SIGTERM (folder $folder)" >&2
        exit 1
    fi
    elapsed=$(((10#${after//[.,]/} - 10#${before//[.,]/}) / 1000))
    echo "$elapsed"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -a empty_ms full_ms
# Alternating the folders spreads the machine's load changes over both.
for ((i = 1; i <= runs; ++i)); do
    empty_ms+=("$(start_once "$work/empty")")
    full_ms+=("$(start_once "$work/full")")
    echo "run $i: empty ${empty_ms[-1]} ms, 100k ${full_ms[-1]} ms"
done
empty_median=$(printf '%s\n' "${empty_ms[@]}" | median)
full_median=$(printf '%s\n' "${full_ms[@]}" | median)
echo "program: $program"
echo "median exec to \"App started\", $runs starts each: empty database ${empty_median} ms, 100k change records ${full_median} ms"
awk -v e="$empty_median" -v f="$full_median" 'BEGIN { printf "ratio 100k/empty: %.2f\n", f / e }'
