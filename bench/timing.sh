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

# run_concurrent N DIR COMMAND...: N copies of COMMAND at once, unpinned (the
# way a batch of parallel jobs runs), every @OUT@ in COMMAND replaced by a name
# of its own under DIR (write @OUT@.wav for a file with that extension; the
# copies' files are removed before the clock starts and afterwards). Sets
# conc_wall (seconds until the last copy ended), conc_cpu (user + system
# seconds of all copies) and conc_rc (0 when every copy exited with 0, else
# the first other status; the copies' standard error is in DIR/conc_log).
run_concurrent() {
    local n=$1 dir=$2; shift 2
    local i t0 t1 rc pids=()
    rm -rf "$dir/conc_out" "$dir/conc_log"
    mkdir -p "$dir/conc_out" "$dir/conc_log"
    t0=$(date +%s%N)
    for i in $(seq 1 "$n"); do
        /usr/bin/time -v -o "$dir/conc_log/$i.time" "${@//@OUT@/$dir/conc_out/$i}" \
            >/dev/null 2>"$dir/conc_log/$i.err" &
        pids+=($!)
    done
    conc_rc=0
    for i in "${pids[@]}"; do
        rc=0
        wait "$i" || rc=$?
        [ "$conc_rc" -ne 0 ] || conc_rc=$rc
    done
    t1=$(date +%s%N)
    conc_wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    conc_cpu=$(cat "$dir"/conc_log/*.time | awk -F': *' '/User time|System time/ { t += $2 } END { printf "%.3f", t }')
    rm -rf "$dir/conc_out"
}

# concurrency_report NAME JOBS ROUNDS DIR COMMAND...: the best of ROUNDS
# rounds of JOBS copies of COMMAND (see run_concurrent) with its own thread
# setting and with ZLT_THREADS=1, alternately; prints both and their ratios.
# Sets conc_failed to 1 when a copy failed.
concurrency_report() {
    local name=$1 jobs=$2 rounds=$3 dir=$4; shift 4
    local r w_def="" c_def="" w_one="" c_one=""
    conc_failed=0
    for r in $(seq 1 "$rounds"); do
        run_concurrent "$jobs" "$dir" "$@"
        [ "$conc_rc" -eq 0 ] || { conc_failed=1; sed 's/^/    /' "$dir"/conc_log/*.err | head -5 >&2; }
        w_def=$(awk -v a="$w_def" -v b="$conc_wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
        c_def=$(awk -v a="$c_def" -v b="$conc_cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
        run_concurrent "$jobs" "$dir" env ZLT_THREADS=1 "$@"
        [ "$conc_rc" -eq 0 ] || { conc_failed=1; sed 's/^/    /' "$dir"/conc_log/*.err | head -5 >&2; }
        w_one=$(awk -v a="$w_one" -v b="$conc_wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
        c_one=$(awk -v a="$c_one" -v b="$conc_cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    awk -v n="$name" -v j="$jobs" -v r="$rounds" -v wd="$w_def" -v cd="$c_def" -v wo="$w_one" -v co="$c_one" 'BEGIN {
        printf "  %d copies of %s at once on all processors, best of %d rounds:\n", j, n, r
        printf "    %-22s %9s %9s\n", "", "wall s", "cpu s"
        printf "    %-22s %9.3f %9.2f\n", "own threads", wd, cd
        printf "    %-22s %9.3f %9.2f\n", "ZLT_THREADS=1", wo, co
        printf "    own threads / one thread: wall %.2f, cpu %.2f (a batch is no slower when both are at most 1)\n", (wo > 0 ? wd / wo : 0), (co > 0 ? cd / co : 0)
    }'
}
