#!/usr/bin/env bash
# Whole-file decoding speed of zltplay beside mpg123 on the same machine in
# the same run, on one core: a music-like test signal encoded by zltcoder (at
# --xtreme, which codes this signal at about 185 kbit/s; or, with
# --generated, a generated ~180 kbit/s stream of the same length), by twolame
# at 192 kbit/s (MP2, the same filterbank family) and by lame -V2 (MP3).
#
# Every decoder runs on one processor (the first this script may use, pinned
# with taskset when it is there), zltplay with ZLT_THREADS=1, alternately,
# several times; the best wall time counts and the least processor time is
# shown beside it (perf's task clock when perf works, else /usr/bin/time).
# Each writes 16-bit samples to standard output, which goes to /dev/null:
# the decode and the writes, no file system. Printed:
#  - the speeds as multiples of real time and the ratios against mpg123 on
#    the MP2 and on the MP3 (goals: at least 2 and 5);
#  - the library's float reads (zlt_decoder_read_float) against its 16-bit
#    reads (zlt_decoder_read_s16), both through bench/api_decode (goal: at
#    most 1.1);
#  - zltplay's writer thread, on two processors: to a new file and to a pipe,
#    with and without it (ZLT_THREADS=1), wall and processor time.
#
# It reports and asserts no timings: the exit status is 0 whenever every
# decoder ran and wrote the expected number of samples, 1 when one failed
# or wrote another length, 2 when a tool is missing.
#
# usage: bench/decode_vs_yardstick.sh [--minutes N] [--runs N] [--keep] [--profile P]
#                                     [--generated] [BUILD_DIR]
#   BUILD_DIR  a build tree for zltplay, zltcoder, zltgen and api_decode (default:
#              build/, configured as Release with the benchmarks when it does not exist)
#   --minutes  length of the test signal (default 16)
#   --runs     runs of each decoder; the best one counts (default 7)
#   --keep     keep the work directory with the signal, streams and outputs
#   --profile  zltcoder profile of the stream (default xtreme)
#   --generated  decode a generator's stream instead of the encoded signal
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/install_packages.sh
source "$root/tools/install_packages.sh"
minutes=16
runs=7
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
        -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
command -v lame >/dev/null 2>&1 || need+=(lame)
command -v sox >/dev/null 2>&1 || need+=(sox)
command -v soxi >/dev/null 2>&1 || need+=(sox)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
install_packages decode_vs_yardstick "${need[@]}"

# ---- build -------------------------------------------------------------------
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLT_BENCH=ON >/dev/null
elif ! grep -q '^ZLT_BENCH:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    cmake "$build_dir" -DZLT_BENCH=ON >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if ! build_log=$(cmake --build "$build_dir" --target zltplay zltcoder zltgen api_decode \
                     -j "$(nproc 2>/dev/null || echo 2)" 2>&1); then
    printf '%s\n' "$build_log" | grep -E 'error|FAILED' | head -20 >&2
    echo "decode_vs_yardstick: the build failed" >&2
    exit 2
fi
zltplay="$build_dir/bin/zltplay"
zltcoder="$build_dir/bin/zltcoder"
zltgen="$build_dir/tools/zltgen"
api_decode="$build_dir/bench/api_decode"
for p in "$zltplay" "$zltcoder" "$zltgen" "$api_decode"; do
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
echo "decode_vs_yardstick: making a ${minutes}-minute test signal and its streams"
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
lame --quiet -V2 "$work/signal.wav" "$work/in.mp3"
# The same audio through zltcoder; with --generated, a stream of the
# generator's model content at about 180 kbit/s instead.
if [ "$generated" -eq 1 ]; then
    "$zltgen" --seconds "$seconds" --rate $rate --channels 2 --kbps 180 --seed 1 "$work/in.zlt" >/dev/null
else
    "$zltcoder" --silent "--$profile" "$work/signal.wav" "$work/in.zlt" </dev/null
fi
rm -f "$work"/chord*.wav "$work"/bass*.wav "$work"/burst*.wav "$work"/phrase*.wav "$work/loop.wav"
kbps() { awk -v b="$(stat -c %s "$1")" -v s="$seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }'; }

# ---- timing ------------------------------------------------------------------
# One processor for the single-core runs, two for the writer thread's.
cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))' 2>/dev/null || true)
cpu1=${cpus%%,*}
pin1=()
pin2=()
if [ -n "$cpus" ] && command -v taskset >/dev/null 2>&1; then
    pin1=(taskset -c "$cpu1")
    pin2=(taskset -c "$cpus")
fi
use_perf=0
if command -v perf >/dev/null 2>&1 && perf stat -x, -e task-clock -o "$work/perf_probe" true 2>/dev/null &&
    grep -q task-clock "$work/perf_probe"; then
    use_perf=1
fi

declare -A best cpu
failed=0
# One timed run (name, pinning "1" or "2", shell command line): the least
# wall and processor times of the name's runs are kept. The command's
# standard error goes to a log; a failing command marks the run failed.
time_run() {
    local name=$1 pin=$2 line=$3 t0 t1 wall used rc=0
    local -a pinning=("${pin1[@]}")
    [ "$pin" = 2 ] && pinning=("${pin2[@]}")
    rm -f "$work/out.wav"
    t0=$(date +%s%N)
    if [ "$use_perf" -eq 1 ]; then
        "${pinning[@]}" perf stat -x, -e task-clock -o "$work/usage" bash -c "$line" 2>"$work/err_$name" || rc=$?
        t1=$(date +%s%N)
        used=$(awk -F, '/task-clock/ { printf "%.4f", $1 / 1000 }' "$work/usage")
    else
        "${pinning[@]}" /usr/bin/time -f '%U %S' -o "$work/usage" bash -c "$line" 2>"$work/err_$name" || rc=$?
        t1=$(date +%s%N)
        used=$(awk 'END { printf "%.4f", $1 + $2 }' "$work/usage")
    fi
    if [ "$rc" -ne 0 ]; then
        echo "decode_vs_yardstick: $name exited with $rc" >&2
        sed 's/^/  /' "$work/err_$name" | head -5 >&2
        failed=1
    fi
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    best[$name]=$(awk -v a="${best[$name]:-}" -v b="$wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
    cpu[$name]=$(awk -v a="${cpu[$name]:-}" -v b="$used" 'BEGIN { print (a == "" || b < a) ? b : a }')
}

# The sample frames a decoder writes to standard output, counted once.
count_frames() {  # count_frames RAW|WAV command...
    local kind=$1; shift
    local bytes
    bytes=$("$@" 2>/dev/null | wc -c)
    [ "$kind" = WAV ] && bytes=$((bytes - 44))
    echo $((bytes / 4))
}
frames_zl=$(ZLT_THREADS=1 count_frames WAV "$zltplay" --silent "$work/in.zlt" -)
frames_mp2=$(count_frames RAW mpg123 -q -s "$work/in.mp2")
frames_mp3=$(count_frames RAW mpg123 -q -s "$work/in.mp3")
frames_api=$("$api_decode" "$work/in.zlt" | awk '{ print $1 }')
frames_apif=$("$api_decode" --float "$work/in.zlt" | awk '{ print $1 }')
if [ "$frames_zl" -ne "$samples" ] || [ "$frames_api" -ne "$samples" ] || [ "$frames_apif" -ne "$samples" ]; then
    echo "decode_vs_yardstick: zltplay/api_decode wrote $frames_zl/$frames_api/$frames_apif sample frames, expected $samples" >&2
    failed=1
fi
# The peers keep their codecs' delays and whole frames: the signal's length
# and less than three frames more.
for f in "$frames_mp2" "$frames_mp3"; do
    if [ "$f" -lt "$samples" ] || [ "$f" -ge $((samples + 3 * 1152)) ]; then
        echo "decode_vs_yardstick: mpg123 wrote $f sample frames, expected $samples and up to 3 frames more" >&2
        failed=1
    fi
done

echo "decode_vs_yardstick: timing, $runs runs of each"
for r in $(seq 1 "$runs"); do
    time_run mp2 1 "mpg123 -q -s '$work/in.mp2' > /dev/null"
    time_run mp3 1 "mpg123 -q -s '$work/in.mp3' > /dev/null"
    time_run zlt 1 "ZLT_THREADS=1 '$zltplay' --silent '$work/in.zlt' - > /dev/null"
    time_run s16 1 "'$api_decode' '$work/in.zlt' > /dev/null"
    time_run float 1 "'$api_decode' --float '$work/in.zlt' > /dev/null"
    # The writer thread: on two processors, with and without it. A file is
    # written anew each run (the previous one removed, the cache written back
    # before the clock starts).
    sync
    time_run file_thread 2 "'$zltplay' --silent '$work/in.zlt' '$work/out.wav'"
    sync
    time_run file_inline 2 "ZLT_THREADS=1 '$zltplay' --silent '$work/in.zlt' '$work/out.wav'"
    time_run pipe_thread 2 "'$zltplay' --silent '$work/in.zlt' - | cat > /dev/null"
    time_run pipe_inline 2 "ZLT_THREADS=1 '$zltplay' --silent '$work/in.zlt' - | cat > /dev/null"
done

# ---- report ------------------------------------------------------------------
version=$("$zltplay" --version 2>/dev/null | head -1)
awk -v secs="$seconds" -v runs="$runs" -v bt="$build_type" -v cpu1="$cpu1" -v cpus="$cpus" \
    -v clock="$([ "$use_perf" -eq 1 ] && echo "perf task clock" || echo "/usr/bin/time")" \
    -v kzl="$(kbps "$work/in.zlt")" -v kmp2="$(kbps "$work/in.mp2")" -v kmp3="$(kbps "$work/in.mp3")" \
    -v tmp2="${best[mp2]}" -v cmp2="${cpu[mp2]}" -v tmp3="${best[mp3]}" -v cmp3="${cpu[mp3]}" \
    -v tzl="${best[zlt]}" -v czl="${cpu[zlt]}" -v ts="${best[s16]}" -v cs="${cpu[s16]}" \
    -v tf="${best[float]}" -v cf="${cpu[float]}" \
    -v tft="${best[file_thread]}" -v cft="${cpu[file_thread]}" -v tfi="${best[file_inline]}" -v cfi="${cpu[file_inline]}" \
    -v tpt="${best[pipe_thread]}" -v cpt="${cpu[pipe_thread]}" -v tpi="${best[pipe_inline]}" -v cpi="${cpu[pipe_inline]}" \
    -v version="$version" '
function speed(t) { return t > 0 ? secs / t : 0 }
function row(name, kb, t, c) { printf "  %-32s %7s %8.3f %8.3f %12.1f\n", name, kb, t, c, speed(t) }
BEGIN {
    printf "\n%d:%02d of 44.1 kHz stereo, best of %d runs, %s built %s, one thread on cpu %s\n", secs / 60, secs % 60, runs, version, bt, (cpu1 != "" ? cpu1 : "any")
    printf "(processor time from the %s; 16-bit samples to standard output, which is /dev/null)\n", clock
    printf "  %-32s %7s %8s %8s %12s\n", "decoder", "kbit/s", "wall s", "cpu s", "x real time"
    row("mpg123, MP2 (twolame -b 192)", kmp2, tmp2, cmp2)
    row("mpg123, MP3 (lame -V2)", kmp3, tmp3, cmp3)
    row("zltplay", kzl, tzl, czl)
    row("api_decode, read_s16", kzl, ts, cs)
    row("api_decode, read_float", kzl, tf, cf)
    if (tzl > 0 && czl > 0) {
        printf "  zltplay against mpg123 on the MP2: %.2f (goal >= 2; by processor time %.2f)\n", tmp2 / tzl, cmp2 / czl
        printf "  zltplay against mpg123 on the MP3: %.2f (goal >= 5; by processor time %.2f)\n", tmp3 / tzl, cmp3 / czl
    }
    if (ts > 0 && cs > 0) printf "  float reads / 16-bit reads: %.2f (goal <= 1.1; by processor time %.2f)\n", tf / ts, cf / cs
    printf "\nzltplay'"'"'s writer thread, on cpus %s (with it / ZLT_THREADS=1):\n", (cpus != "" ? cpus : "any")
    printf "  %-32s %8s %8s %8s %8s\n", "output", "wall s", "cpu s", "wall", "cpu"
    printf "  %-32s %8.3f %8.3f\n", "a new file, writer thread", tft, cft
    printf "  %-32s %8.3f %8.3f %8.2f %8.2f\n", "a new file, inline", tfi, cfi, (tfi > 0 ? tft / tfi : 0), (cfi > 0 ? cft / cfi : 0)
    printf "  %-32s %8.3f %8.3f\n", "a pipe, writer thread", tpt, cpt
    printf "  %-32s %8.3f %8.3f %8.2f %8.2f\n", "a pipe, inline", tpi, cpi, (tpi > 0 ? tpt / tpi : 0), (cpi > 0 ? cpt / cpi : 0)
}'
exit "$failed"
