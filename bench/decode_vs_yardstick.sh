#!/usr/bin/env bash
# Whole-file decoding speed of zltplay beside a yardstick decoder on the same
# machine in the same run: mpg123 decoding a 192 kbit/s MP2 of a music-like
# test signal, zltplay decoding the same signal encoded by zltcoder (at
# --xtreme, which codes this signal at about 185 kbit/s, near the MP2's rate;
# or, with --generated, a generated ~180 kbit/s stream of the same length).
# Each is run under /usr/bin/time -v, alternately, several times, both pinned
# to the same three processors (zltplay decodes on one thread and writes its
# output on a second; the yardstick runs one); the best wall time counts
# (the least user + system time is shown beside it). Every run writes a new
# output file: the previous run's output is removed before the clock starts,
# since truncating a 40 MB file and the flush the file system starts when a
# truncated file is closed cost 10..50 ms that are not decoding. Prints both
# speeds as multiples of real time, their ratio, both peak resident sizes,
# and zltplay on one thread (ZLT_THREADS=1) beside them with what the writer
# thread costs in processor time; then as many copies of zltplay as there are
# processors at once, with its threads and with ZLT_THREADS=1 (a batch of
# parallel decodes must not be slower for the writer thread).
#
# It reports and asserts no timings: the exit status is 0 whenever both
# decoders ran and wrote outputs of the expected length, 1 when a decoder
# failed or an output has the wrong length, 2 when a tool is missing.
#
# usage: bench/decode_vs_yardstick.sh [--minutes N] [--runs N] [--keep] [--profile P]
#                                     [--generated] [BUILD_DIR]
#   BUILD_DIR  a configured build tree for zltplay, zltcoder and zltgen (default: build/,
#              configured as Release when it does not exist yet)
#   --minutes  length of the test signal (default 4)
#   --runs     runs of each decoder; the best one counts (default 9)
#   --keep     keep the work directory with the signal, streams and outputs
#   --profile  zltcoder profile of the stream (default xtreme)
#   --generated  decode a generator's stream instead of the encoded signal
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/install_packages.sh
source "$root/tools/install_packages.sh"
minutes=4
runs=9
keep=0
generated=0
profile=xtreme
build_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --generated) generated=1; shift ;;
        --profile) profile=$2; shift 2 ;;
        -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "decode_vs_yardstick: unknown option $1" >&2; exit 2 ;;
        *) build_dir=$1; shift ;;
    esac
done
case "$minutes" in ''|*[!0-9]*|0) echo "decode_vs_yardstick: --minutes wants a whole number >= 1" >&2; exit 2 ;; esac
case "$runs" in ''|*[!0-9]*|0) echo "decode_vs_yardstick: --runs wants a whole number >= 1" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || build_dir="$root/build"

# ---- tools -------------------------------------------------------------------
need=()
command -v mpg123 >/dev/null 2>&1 || need+=(mpg123)
command -v twolame >/dev/null 2>&1 || need+=(twolame)
command -v sox >/dev/null 2>&1 || need+=(sox)
command -v soxi >/dev/null 2>&1 || need+=(sox)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
install_packages decode_vs_yardstick "${need[@]}"

# ---- build -------------------------------------------------------------------
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if ! build_log=$(cmake --build "$build_dir" --target zltplay zltcoder zltgen \
                     -j "$(nproc 2>/dev/null || echo 2)" 2>&1); then
    printf '%s\n' "$build_log" | grep -E 'error|FAILED' | head -20 >&2
    echo "decode_vs_yardstick: the build failed" >&2
    exit 2
fi
zltplay="$build_dir/bin/zltplay"
zltcoder="$build_dir/bin/zltcoder"
zltgen="$build_dir/tools/zltgen"
for p in "$zltplay" "$zltcoder" "$zltgen"; do
    [ -x "$p" ] || { echo "decode_vs_yardstick: $p was not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zlt_bench.XXXXXX")
if [ "$keep" -eq 1 ]; then
    echo "decode_vs_yardstick: work directory $work"
else
    trap 'rm -rf "$work"' EXIT
fi

rate=44100
seconds=$((minutes * 60))
samples=$((seconds * rate))

# ---- test signal -----------------------------------------------------------------
# A 32-second loop of eight 4-second phrases, each a plucked four-note chord
# spread over both channels, a triangle bass and noise bursts every half
# second (hats on odd phrases, a low-passed snare-like burst on even ones),
# repeated to the requested length and normalised to -1 dBFS.
echo "decode_vs_yardstick: making a ${minutes}-minute test signal"
roots=(C3 A2 F2 G2 E3 D3 B2 G2)
thirds=(E3 C3 A2 B2 G3 F3 D3 B2)
fifths=(G3 E3 C3 D3 B3 A3 F3 D3)
octaves=(C4 A3 F3 G3 E4 D4 B3 G3)
basses=(C2 A1 F1 G1 E2 D2 B1 G1)
phrases=()
for i in 0 1 2 3 4 5 6 7; do
    sox -n -r $rate -b 16 "$work/chord$i.wav" synth 4 \
        pl "${roots[$i]}" pl "${thirds[$i]}" pl "${fifths[$i]}" pl "${octaves[$i]}" \
        delay 0 .02 .04 .06 remix 1,3 2,4 fade 0 4 0.5
    sox -n -r $rate -b 16 -c 2 "$work/bass$i.wav" synth 4 triangle "${basses[$i]}" \
        fade 0.01 4 1 vol 0.3
    if [ $((i % 2)) -eq 1 ]; then
        sox -n -r $rate -b 16 -c 2 "$work/burst$i.wav" synth 0.1 whitenoise \
            fade 0.002 0.1 0.09 vol 0.2 highpass 5000 pad 0 0.4 repeat 7 2>/dev/null
    else
        sox -n -r $rate -b 16 -c 2 "$work/burst$i.wav" synth 0.15 pinknoise \
            fade 0.002 0.15 0.12 vol 0.3 lowpass 3000 pad 0 0.35 repeat 7 2>/dev/null
    fi
    sox -m "$work/chord$i.wav" "$work/bass$i.wav" "$work/burst$i.wav" "$work/phrase$i.wav"
    phrases+=("$work/phrase$i.wav")
done
sox "${phrases[@]}" "$work/loop.wav"
sox "$work/loop.wav" -r $rate -b 16 -c 2 "$work/signal.wav" \
    repeat $(((seconds + 31) / 32)) trim 0 "${samples}s" norm -1
got=$(soxi -s "$work/signal.wav")
[ "$got" -eq "$samples" ] || { echo "decode_vs_yardstick: test signal has $got samples, not $samples" >&2; exit 1; }

# ---- streams -----------------------------------------------------------------
twolame --quiet -b 192 "$work/signal.wav" "$work/in.mp2"
# The same audio through zltcoder; with --generated,
# a stream of the generator's model content at about 180 kbit/s instead.
if [ "$generated" -eq 1 ]; then
    "$zltgen" --seconds "$seconds" --rate $rate --channels 2 --kbps 180 --seed 1 "$work/in.zlt"
else
    "$zltcoder" --silent "--$profile" "$work/signal.wav" "$work/in.zlt" </dev/null
fi
mp2_kbps=$(awk -v b="$(stat -c %s "$work/in.mp2")" -v s="$seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')
zlt_kbps=$(awk -v b="$(stat -c %s "$work/in.zlt")" -v s="$seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')

# ---- timing ------------------------------------------------------------------
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

declare -A best cpu rss
failed=0
# One timed run of decoder `name` (run r) into `out`: its least wall and
# processor times and its largest peak size are kept.
time_decoder() {
    local name=$1 r=$2 out=$3; shift 3
    run_once "$work/time_$name.$r" "$out" "$@"
    if [ "$run_rc" -ne 0 ]; then
        echo "decode_vs_yardstick: $name exited with $run_rc" >&2
        sed 's/^/  /' "$work/time_$name.$r.err" >&2
        failed=1
    fi
    best[$name]=$(awk -v a="${best[$name]:-}" -v b="$run_wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
    cpu[$name]=$(awk -v a="${cpu[$name]:-}" -v b="$run_cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
    if [ "$run_rss_kib" -gt "${rss[$name]:-0}" ]; then rss[$name]=$run_rss_kib; fi
}

for r in $(seq 1 "$runs"); do
    time_decoder mpg123 "$r" "$work/out_mpg123.wav" mpg123 -q -w "$work/out_mpg123.wav" "$work/in.mp2"
    time_decoder zltplay "$r" "$work/out_zltplay.wav" "$zltplay" --silent "$work/in.zlt" "$work/out_zltplay.wav"
    time_decoder zltplay1 "$r" "$work/out_zltplay1.wav" env ZLT_THREADS=1 "$zltplay" --silent "$work/in.zlt" "$work/out_zltplay1.wav"
done
if ! cmp -s "$work/out_zltplay.wav" "$work/out_zltplay1.wav"; then
    echo "decode_vs_yardstick: zltplay wrote different files on one thread and on several" >&2
    failed=1
fi

# ---- output lengths ----------------------------------------------------------
# zltplay removes its codec delay and cuts the last frame: exactly the stream's
# length. The MP2 decoder keeps its delay and whole frames: at least the
# signal's length and less than three frames more.
len_zl=$(soxi -s "$work/out_zltplay.wav" 2>/dev/null || echo 0)
len_mp=$(soxi -s "$work/out_mpg123.wav" 2>/dev/null || echo 0)
if [ "$len_zl" -ne "$samples" ]; then
    echo "decode_vs_yardstick: zltplay wrote $len_zl sample frames, expected $samples" >&2
    failed=1
fi
if [ "$len_mp" -lt "$samples" ] || [ "$len_mp" -ge $((samples + 3 * 1152)) ]; then
    echo "decode_vs_yardstick: mpg123 wrote $len_mp sample frames, expected $samples and up to 3 frames more" >&2
    failed=1
fi

# ---- report ------------------------------------------------------------------
awk -v secs="$seconds" -v runs="$runs" -v bt="$build_type" -v cpus="$bench_cpus" \
    -v tmp="${best[mpg123]}" -v tzl="${best[zltplay]}" -v cmp="${cpu[mpg123]}" -v czl="${cpu[zltplay]}" \
    -v rmp="${rss[mpg123]}" -v rzl="${rss[zltplay]}" -v tz1="${best[zltplay1]}" -v cz1="${cpu[zltplay1]}" \
    -v kmp="$mp2_kbps" -v kzl="$zlt_kbps" -v lmp="$len_mp" -v lzl="$len_zl" '
function speed(t) { return t > 0 ? secs / t : 0 }
BEGIN {
    printf "\n%d:%02d of 44.1 kHz stereo, best of %d runs, zltplay built %s%s\n", secs / 60, secs % 60, runs, bt, (cpus != "" ? ", both on cpus " cpus : "")
    printf "  %-20s %7s %8s %8s %12s %10s %14s\n", "decoder", "kbit/s", "wall s", "cpu s", "x real time", "peak MiB", "sample frames"
    printf "  %-20s %7s %8.3f %8.3f %12.1f %10.2f %14d\n", "mpg123", kmp, tmp, cmp, speed(tmp), rmp / 1024, lmp
    printf "  %-20s %7s %8.3f %8.3f %12.1f %10.2f %14d\n", "zltplay", kzl, tzl, czl, speed(tzl), rzl / 1024, lzl
    printf "  %-20s %7s %8.3f %8.3f %12.1f %10s %14d\n", "zltplay, one thread", kzl, tz1, cz1, speed(tz1), "", lzl
    if (speed(tmp) > 0) printf "  speed ratio zltplay/mpg123: %.2f (one thread: %.2f)\n", speed(tzl) / speed(tmp), speed(tz1) / speed(tmp)
    if (tz1 > 0 && cz1 > 0) printf "  zltplay with its writer thread / one thread: wall %.2f, cpu %.2f\n", tzl / tz1, czl / cz1
}'

# ---- a batch of parallel decodes -------------------------------------------------
jobs=$(nproc 2>/dev/null || echo 2)
echo
concurrency_report zltplay "$jobs" 3 "$work" "$zltplay" --silent "$work/in.zlt" @OUT@.wav
[ "$conc_failed" -eq 0 ] || { echo "decode_vs_yardstick: a concurrent zltplay failed" >&2; failed=1; }
exit "$failed"
