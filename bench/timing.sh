# Timing of whole programs for the bench scripts (sourced). Every run is
# pinned to the same first three processors of this process (when taskset
# is there), so the programs compared get the same cores.
# shellcheck shell=bash
bench_cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:3])))' 2>/dev/null || true)
bench_pin=()
[ -n "$bench_cpus" ] && command -v taskset >/dev/null 2>&1 && bench_pin=(taskset -c "$bench_cpus")

# run_once LOG OUT COMMAND...: one run of COMMAND into a new OUT (the old one
# is removed before the clock starts) under /usr/bin/time -v, its log at LOG
# and its standard error at LOG.err. Sets run_wall (seconds, from the clock
# around the program, finer than the 10 ms of time -v), run_cpu (user +
# system seconds), run_rss_kib (peak resident size) and run_rc.
run_once() {
    local log=$1 out=$2; shift 2
    local t0 t1
    rm -f "$out"
    t0=$(date +%s%N)
    set +e
    "${bench_pin[@]}" /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$log.err"
    run_rc=$?
    set -e
    t1=$(date +%s%N)
    run_wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    run_rss_kib=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$log")
    [ -n "$run_rss_kib" ] || run_rss_kib=0
    run_cpu=$(awk -F': *' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$log")
}
