#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a given time each.
#   fuzz/run_all.sh <build dir> <seconds>
# Each target starts from a scratch copy of fuzz/corpus/<target>/, so the
# inputs libFuzzer adds never land in the committed corpus. A crash, leak,
# timeout or out-of-memory input fails the run; its input is kept in
# <build dir>/fuzz/artifacts/<target>/ together with the fuzzer's log.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build dir> <seconds per target>" >&2
    exit 2
fi
build_dir=$1
seconds=$2
case $seconds in
    '' | *[!0-9]* | 0) echo "run_all: seconds must be a positive whole number, not '$seconds'" >&2; exit 2 ;;
esac

source_dir=$(cd "$(dirname "$0")" && pwd)
list="$build_dir/fuzz/fuzz_targets.txt"
if [ ! -f "$list" ]; then
    echo "run_all: $list not found; configure with clang and -DZLT_FUZZ=ON first" >&2
    exit 2
fi

# The implicit conversions of the fuzz build report and go on: the intended
# ones are suppressed, any other finding ends the run like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$source_dir/../tools/ubsan_suppressions.txt}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zlt-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=0
count=0
while read -r target max_len; do
    [ -n "$target" ] || continue
    max_len=${max_len:-4096}
    count=$((count + 1))
    binary="$build_dir/fuzz/$target"
    seeds="$source_dir/corpus/$target"
    if [ ! -x "$binary" ]; then
        echo "run_all: $target: $binary is missing (build the fuzz tree first)" >&2
        failed=1
        continue
    fi
    work="$scratch/$target"
    # The targets that touch files make their scratch directories in $work.
    mkdir -p "$work/corpus" "$work/artifacts"
    if [ -d "$seeds" ]; then
        cp -R "$seeds/." "$work/corpus/"
    fi
    log="$work/fuzz.log"
    status=0
    # -close_fd_mask=2: what the programs write to standard error themselves
    # is dropped; libFuzzer and the sanitizers keep a copy of it for their
    # reports.
    TMPDIR="$work" "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -close_fd_mask=2 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?
    found=$(find "$work/artifacts" -type f | wc -l)
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        keep="$build_dir/fuzz/artifacts/$target"
        mkdir -p "$keep"
        cp -R "$work/artifacts/." "$keep/" 2>/dev/null || true
        cp "$log" "$keep/fuzz.log"
        echo "run_all: $target FAILED (exit $status); inputs and log in $keep" >&2
        tail -n 40 "$log" >&2
        failed=1
    else
        runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | tail -n 1 || true)
        echo "run_all: $target ok${runs:+ ($runs)}"
    fi
done <"$list"

if [ "$count" -eq 0 ]; then
    echo "run_all: no fuzz targets listed in $list" >&2
    exit 1
fi
exit "$failed"
