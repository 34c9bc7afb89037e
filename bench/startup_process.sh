#!/usr/bin/env bash
# Whole-process start-up: starts the real program N times each on a data folder with an empty database, on
# one holding 100,000 change records of projects that exist (with their owner) and on one holding 100,000
# change records of projects that are gone, each start on a fresh copy of its folder. Times each run from
# exec until "App started" and until "LAN discovery started" appear in its output (and, for the orphaned
# records, until "Purged orphan changelogs at startup"), stops it with SIGTERM (it must exit 0), checks that
# the orphaned records are gone, and prints the medians and their ratios to the empty folder's.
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
QT_QPA_PLATFORM=minimal "$maker" --make-data-folder "$work/valid" 100000 valid
QT_QPA_PLATFORM=minimal "$maker" --make-data-folder "$work/orphaned" 100000 orphaned

milliseconds_since() {
    local before="$1" now=$EPOCHREALTIME
    echo $(((10#${now//[.,]/} - 10#${before//[.,]/}) / 1000))
}

# Starts the program on a fresh copy of the folder; prints "<App started ms> <LAN discovery started ms>
# <purge logged ms>" (-1 for a line that did not come within the time-out; the purge line is awaited only
# when `purge` is 1). The program must then exit 0 on SIGTERM.
start_once() {
    local source="$1" purge="$2" folder="$work/run" fd line before status
    local app=-1 lan=-1 purged=-1
    rm -rf "$folder"
    cp -a "$source" "$folder"
    before=$EPOCHREALTIME
    # The console is off when stderr is a pipe unless asked for.
    exec {fd}< <(TOVRIN_LOG_CONSOLE=1 exec "$program" --data-dir "$folder" 2>&1)
    child=$!
    while IFS= read -r -t "$timeout_s" -u "$fd" line; do
        if [[ $app -lt 0 && $line == *"App started"* ]]; then
            app=$(milliseconds_since "$before")
        elif [[ $lan -lt 0 && $line == *"LAN discovery started"* ]]; then
            lan=$(milliseconds_since "$before")
        elif [[ $purged -lt 0 && $line == *"Purged orphan changelogs at startup"* ]]; then
            purged=$(milliseconds_since "$before")
        fi
        if [[ $app -ge 0 && $lan -ge 0 && ($purge -eq 0 || $purged -ge 0) ]]; then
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
    if [[ $app -lt 0 ]]; then
        echo "the program did not log \"App started\" within ${timeout_s}s (folder $source)" >&2
        exit 1
    fi
    if [[ $status -ne 0 ]]; then
        echo "the program exited with $status after SIGTERM (folder $source)" >&2
        exit 1
    fi
    if [[ $purge -eq 1 ]]; then
        local left
        left=$(QT_QPA_PLATFORM=minimal "$maker" --count-change-records "$folder")
        if [[ $left -ne 0 ]]; then
            echo "$left orphaned change records are left after the start (folder $source)" >&2
            exit 1
        fi
    fi
    echo "$app $lan $purged"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -a empty_app empty_lan valid_app valid_lan orphaned_app orphaned_lan orphaned_purge
# Alternating the folders spreads the machine's load changes over all of them.
for ((i = 1; i <= runs; ++i)); do
    read -r a l _ < <(start_once "$work/empty" 0)
    empty_app+=("$a") empty_lan+=("$l")
    read -r a l _ < <(start_once "$work/valid" 0)
    valid_app+=("$a") valid_lan+=("$l")
    read -r a l p < <(start_once "$work/orphaned" 1)
    orphaned_app+=("$a") orphaned_lan+=("$l") orphaned_purge+=("$p")
    echo "run $i: App started / LAN discovery started (ms): empty ${empty_app[-1]} / ${empty_lan[-1]}," \
        "valid 100k ${valid_app[-1]} / ${valid_lan[-1]}, orphaned 100k ${orphaned_app[-1]} / ${orphaned_lan[-1]}" \
        "(purge logged at ${orphaned_purge[-1]})"
done
m() { printf '%s\n' "$@" | median; }
echo "program: $program"
echo "medians of $runs starts, exec to \"App started\": empty $(m "${empty_app[@]}") ms, valid 100k" \
    "$(m "${valid_app[@]}") ms, orphaned 100k $(m "${orphaned_app[@]}") ms"
echo "medians of $runs starts, exec to \"LAN discovery started\": empty $(m "${empty_lan[@]}") ms, valid 100k" \
    "$(m "${valid_lan[@]}") ms, orphaned 100k $(m "${orphaned_lan[@]}") ms"
echo "median exec to \"Purged orphan changelogs at startup\" (orphaned 100k): $(m "${orphaned_purge[@]}") ms"
awk -v e="$(m "${empty_app[@]}")" -v v="$(m "${valid_app[@]}")" -v o="$(m "${orphaned_app[@]}")" \
    'BEGIN { printf "App started ratio to empty: valid %.2f, orphaned %.2f\n", v / e, o / e }'
