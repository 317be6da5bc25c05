#!/usr/bin/env bash
# A long campaign over every libFuzzer binary of a fuzz build, one target
# after the other, each on several worker processes that share one corpus.
#   fuzz/run_long.sh [--runs N | --seconds S] [--workers W] [--only T1,T2,...] <build dir>
# --runs: executions per target, shared among the workers (1000000 unless
# --seconds is given); --seconds: time per target instead; --workers: worker
# processes per target (4). --only: these targets alone.
# Each target starts from a scratch copy of fuzz/corpus/<target>/, so the
# committed corpus stays as it is. Prints one line per target with its
# executions, time and findings (crashes, leaks, timeouts, out-of-memory
# inputs); the inputs and logs of a target with findings are kept in
# <build dir>/fuzz/long-artifacts/<target>/. Exits non-zero when any target
# had a finding.
set -euo pipefail

runs=1000000
seconds=
workers=4
only=
while [ $# -gt 1 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --workers) workers=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) echo "run_long: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ $# -ne 1 ]; then
    echo "usage: $0 [--runs N | --seconds S] [--workers W] [--only T1,T2,...] <build dir>" >&2
    exit 2
fi
for n in "$runs" "$workers" ${seconds:+"$seconds"}; do
    case $n in
        '' | *[!0-9]* | 0) echo "run_long: counts must be positive whole numbers, not '$n'" >&2; exit 2 ;;
    esac
done
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")" && pwd)
list="$build_dir/fuzz/fuzz_targets.txt"
if [ ! -f "$list" ]; then
    echo "run_long: $list not found; configure with clang and -DZLT_FUZZ=ON first" >&2
    exit 2
fi

# The implicit conversions of the fuzz build report and go on: the intended
# ones are suppressed, any other finding ends the run like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$source_dir/../tools/ubsan_suppressions.txt}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zlt-fuzz-long.XXXXXX")
pids=()
stop_workers() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap 'stop_workers; rm -rf "$scratch"' EXIT

if [ -n "$seconds" ]; then
    echo "run_long: $seconds s per target on $workers workers"
else
    echo "run_long: $runs executions per target on $workers workers"
fi
printf '%-20s %12s %8s %9s\n' target executions seconds findings
failed=0
total_runs=0
while read -r target max_len; do
    [ -n "$target" ] || continue
    if [ -n "$only" ]; then
        case ",$only," in *",$target,"*) ;; *) continue ;; esac
    fi
    max_len=${max_len:-4096}
    binary="$build_dir/fuzz/$target"
    if [ ! -x "$binary" ]; then
        echo "run_long: $target: $binary is missing (build the fuzz tree first)" >&2
        failed=1
        continue
    fi
    work="$scratch/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    [ -d "$source_dir/corpus/$target" ] && cp -R "$source_dir/corpus/$target/." "$work/corpus/"
    if [ -n "$seconds" ]; then
        limit=(-max_total_time="$seconds")
    else
        limit=(-runs=$(((runs + workers - 1) / workers)))
    fi
    start=$(date +%s)
    pids=()
    for w in $(seq 1 "$workers"); do
        mkdir -p "$work/tmp$w"
        # Each worker has its own scratch parent; -close_fd_mask=2 drops
        # what the programs write to standard error (libFuzzer and the
        # sanitizers keep a copy of it for their reports).
        TMPDIR="$work/tmp$w" "$binary" "${limit[@]}" -max_len="$max_len" -timeout=20 \
            -rss_limit_mb=2560 -close_fd_mask=2 -print_final_stats=1 -seed="$w" \
            -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/worker$w.log" 2>&1 &
        pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    pids=()
    elapsed=$(($(date +%s) - start))
    executions=0
    for w in $(seq 1 "$workers"); do
        n=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$work/worker$w.log" |
            grep -Eo '[0-9]+$' | tail -n 1 || true)
        executions=$((executions + ${n:-0}))
    done
    found=$(find "$work/artifacts" -type f | wc -l)
    if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
        found=1  # a worker ended badly without leaving an input
    fi
    printf '%-20s %12d %8d %9d\n' "$target" "$executions" "$elapsed" "$found"
    total_runs=$((total_runs + executions))
    if [ "$found" -ne 0 ]; then
        keep="$build_dir/fuzz/long-artifacts/$target"
        mkdir -p "$keep"
        cp -R "$work/artifacts/." "$keep/" 2>/dev/null || true
        cp "$work"/worker*.log "$keep/"
        echo "run_long: $target: findings kept in $keep" >&2
        failed=1
    elif [ -z "$seconds" ] && [ "$executions" -lt "$runs" ]; then
        echo "run_long: $target: only $executions of $runs executions" >&2
        failed=1
    fi
    rm -rf "$work"
done <"$list"
echo "run_long: $total_runs executions in all"
exit "$failed"
