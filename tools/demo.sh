#!/usr/bin/env bash
# The demo: synthesises a short music-like stereo signal (zltsynth), encodes
# it with zltcoder, decodes the stream with zltplay to WAVE and compares the
# decoded file with the signal (zltcompare). Prints the stream's bit rate,
# the speeds of encoding and decoding as multiples of real time (the least
# wall clock time of a few runs, program start included) and the comparison: both lengths,
# which must be equal because the decoder removes the codec delay, the SNR,
# the segmental SNR and the peak difference. The signal, the stream, the
# decoded file and the programs' messages stay in BUILD_DIR/demo.
#
# Exit status: 0 when every step ran and the lengths are equal, 1 otherwise,
# 2 on a usage error.
#
# usage: tools/demo.sh [--seconds S] [--profile NAME] [--runs N] [BUILD_DIR]
#   BUILD_DIR  the build tree (default: build/, configured as Release when it
#              does not exist yet); the four programs are built in it
#   --seconds  length of the signal (default 15)
#   --profile  the encoder's quality profile, without "--" (default standard)
#   --runs     runs of the encoder and of the decoder; the fastest counts
#              (default 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=15
profile=standard
runs=3
build_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds|--profile|--runs) [ $# -ge 2 ] || { echo "demo: $1 needs a value" >&2; exit 2; } ;;
    esac
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --profile) profile=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "demo: unknown option $1" >&2; exit 2 ;;
        *) build_dir=$1; shift ;;
    esac
done
case "$seconds" in ''|*[!0-9.]*|*.*.*|.) echo "demo: --seconds wants a number of seconds" >&2; exit 2 ;; esac
case "$runs" in ''|*[!0-9]*|0) echo "demo: --runs wants a whole number >= 1" >&2; exit 2 ;; esac
case "$profile" in ''|*[!a-z]*) echo "demo: --profile wants a profile name such as standard" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || build_dir="$root/build"
rate=44100

fail() { echo "demo: FAILED: $*" >&2; exit 1; }

# ---- build -------------------------------------------------------------------
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_dir=$(cd "$build_dir" && pwd)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
work="$build_dir/demo"
mkdir -p "$work"
cmake --build "$build_dir" --target zltcoder zltplay zltsynth zltcompare \
    -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$work/build.log" 2>&1 ||
    { grep -E 'error|FAILED' "$work/build.log" | head -n 20 | sed 's/^/  | /' >&2; fail "the programs did not build"; }
zltcoder="$build_dir/bin/zltcoder"
zltplay="$build_dir/bin/zltplay"
zltsynth="$build_dir/tools/zltsynth"
zltcompare="$build_dir/tools/zltcompare"
for p in "$zltcoder" "$zltplay" "$zltsynth" "$zltcompare"; do
    [ -x "$p" ] || fail "$p was not built"
done

signal="$work/demo.wav"
stream="$work/demo.zlt"
decoded="$work/demo_decoded.wav"
rm -f "$signal" "$stream" "$decoded" "$work"/{synth,encode,decode,compare}.log

# Nanoseconds since the epoch.
now() { date +%s%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
# The last lines of a program's messages, without colour sequences and
# carriage-return progress lines.
show_log() {
    sed 's/\x1b\[[0-9;]*[A-Za-z]//g; s/\x07//g; s/\r$//; s/.*\r//' "$1" | grep -v '^[[:space:]]*$' | tail -n 15 | sed 's/^/  | /' >&2
}

# ---- steps -------------------------------------------------------------------
"$zltsynth" --seconds "$seconds" --rate "$rate" "$signal" >"$work/synth.log" 2>&1 ||
    { show_log "$work/synth.log"; fail "zltsynth could not write the signal"; }

# Runs a program runs times in the demo's directory (the encoder writes its
# table report into the current directory) with standard input closed off,
# so no question can wait; its messages go to the log. Fails on a nonzero
# exit. Sets best_s to the least wall time of the runs.
timed_runs() {
    local name=$1 log=$2; shift 2
    local r t0 t1 rc
    best_s=""
    for r in $(seq 1 "$runs"); do
        t0=$(now)
        set +e
        (cd "$work" && "$@") </dev/null >"$log" 2>&1
        rc=$?
        set -e
        t1=$(now)
        [ "$rc" -eq 0 ] || { show_log "$log"; fail "$name exited with $rc"; }
        best_s=$(awk -v a="$best_s" -v t="$(elapsed "$t0" "$t1")" 'BEGIN { print (a == "" || t < a) ? t : a }')
    done
}

timed_runs zltcoder "$work/encode.log" "$zltcoder" "--$profile" --overwrite "$signal" "$stream"
[ -s "$stream" ] || { show_log "$work/encode.log"; fail "zltcoder wrote no stream"; }
encode_s=$best_s
timed_runs zltplay "$work/decode.log" "$zltplay" "$stream" "$decoded"
[ -s "$decoded" ] || { show_log "$work/decode.log"; fail "zltplay wrote no file"; }
decode_s=$best_s

# ---- report ------------------------------------------------------------------
samples=$(awk -v s="$seconds" -v r="$rate" 'BEGIN { printf "%d", s * r + 0.5 }')
stream_bytes=$(stat -c %s "$stream")
rel() { echo "${1#"$root"/}"; }
awk -v n="$samples" -v r="$rate" -v bytes="$stream_bytes" \
    -v te="$encode_s" -v td="$decode_s" -v runs="$runs" -v prof="$profile" -v bt="$build_type" \
    -v sig="$(rel "$signal")" -v str="$(rel "$stream")" -v dec="$(rel "$decoded")" '
function speed(t) { return t > 0 ? d / t : 0 }
BEGIN {
    d = n / r
    printf "\nZLT demo: %.3f s of music-like 16-bit stereo at %d Hz, profile --%s, built %s\n", d, r, prof, bt
    printf "  signal    %s\n", sig
    printf "  stream    %s: %d bytes, %.1f kbit/s\n", str, bytes, bytes * 8 / d / 1000
    printf "  decoded   %s\n", dec
    how = runs == 1 ? "one run" : "best of " runs " runs"
    printf "  encoding  %7.3f s  %7.1f x real time (%s)\n", te, speed(te), how
    printf "  decoding  %7.3f s  %7.1f x real time (%s)\n", td, speed(td), how
    printf "\ndecoded file against the signal:\n"
}'
set +e
"$zltcompare" "$signal" "$decoded" >"$work/compare.log" 2>&1
rc=$?
set -e
sed "s|$root/||g; s/^/  /" "$work/compare.log"
case "$rc" in
    0) echo; echo "demo: done" ;;
    1) fail "the decoded file differs from the signal in length or format" ;;
    *) fail "zltcompare could not compare the files" ;;
esac
