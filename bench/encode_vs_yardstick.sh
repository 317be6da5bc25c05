#!/usr/bin/env bash
# The encoder on real recordings (the corpus of tools/fetch_corpus.sh: ten
# 30-second excerpts of music and speech), in three parts:
#  (a) bit rate per profile: every file at --telephone .. --braindead, the
#      mean bit rate and the range over the files beside the range each
#      profile promises, then the bit rate of every file at every profile;
#  (b) encoding speed at --standard, every encoder on the same three cores, as
#      multiples of real time, beside lame -V2, twolame -b 192, oggenc -q5 and
#      opusenc --bitrate 160 on the same files, with the ratios
#      zltcoder/other, the processor seconds and the peak resident sizes
#      (/usr/bin/time -v); each file's best of --runs wall times counts; then
#      the ratios against lame -V2 (goal 3) and twolame -b 192 (goal 1.3) and
#      zltcoder's peak size (goal < 16 MiB); zltcoder runs twice, as it is
#      (its analysis on two more threads) and with ZLT_THREADS=1, and the two
#      runs' streams must be identical; what its threads cost in processor
#      time beside what they save in wall time; and as many copies of
#      zltcoder on one file as there are processors at once, with its threads
#      and with ZLT_THREADS=1 (a batch of parallel encodes must not be slower
#      for them);
#  (c) round trip: every --standard stream decoded with zltplay, its length
#      checked against the input's exactly, and the segmental SNR per file
#      (by zltcompare when it is built, else by a small Python fallback with
#      the same definition).
# Bit rates are the whole stream file (header and tag included) over the
# input's duration.
#
# It asserts nothing about timings or bit rates: the exit status is 0 when
# every tool ran and every decoded length matched, 1 when a tool failed or a
# length differs, 2 when a tool is missing.
#
# usage: bench/encode_vs_yardstick.sh [--corpus DIR] [--runs N] [--keep] [BUILD_DIR]
#   BUILD_DIR  a configured build tree (default: build/, configured as Release
#              when it does not exist yet); zltcoder, zltplay and, when the
#              tree has it, zltcompare are built there
#   --corpus   corpus directory (default: $ZLT_CORPUS, else build/corpus;
#              fetched when files are missing)
#   --runs     timed runs per file and encoder in (b); the best counts (default 2)
#   --keep     keep the work directory with the streams and decoded files
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/install_packages.sh
source "$root/tools/install_packages.sh"
runs=2
keep=0
build_dir=""
corpus=${ZLT_CORPUS:-$root/build/corpus}
while [ $# -gt 0 ]; do
    case "$1" in
        --corpus) corpus=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "encode_vs_yardstick: unknown option $1" >&2; exit 2 ;;
        *) build_dir=$1; shift ;;
    esac
done
case "$runs" in ''|*[!0-9]*|0) echo "encode_vs_yardstick: --runs wants a whole number >= 1" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || build_dir="$root/build"
mkdir -p "$build_dir" "$corpus"
build_dir=$(cd "$build_dir" && pwd)
corpus=$(cd "$corpus" && pwd)

# ---- tools -------------------------------------------------------------------
need=()
command -v lame >/dev/null 2>&1 || need+=(lame)
command -v twolame >/dev/null 2>&1 || need+=(twolame)
command -v oggenc >/dev/null 2>&1 && command -v oggdec >/dev/null 2>&1 || need+=(vorbis-tools)
command -v opusenc >/dev/null 2>&1 && command -v opusdec >/dev/null 2>&1 || need+=(opus-tools)
command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1 || need+=(sox)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
install_packages encode_vs_yardstick "${need[@]}"

# ---- build -------------------------------------------------------------------
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
targets=(zltcoder zltplay)
if cmake --build "$build_dir" --target help 2>/dev/null | grep -q '^zltcompare:'; then
    targets+=(zltcompare)
fi
if ! cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc 2>/dev/null || echo 2)" >"$build_dir/encode_bench_build.log" 2>&1; then
    echo "encode_vs_yardstick: building ${targets[*]} failed:" >&2
    grep -E "error|FAILED" "$build_dir/encode_bench_build.log" | head -n 20 | sed 's/^/  /' >&2
    exit 1
fi
zltcoder="$build_dir/bin/zltcoder"
zltplay="$build_dir/bin/zltplay"
zltcompare="$build_dir/tools/zltcompare"
for p in "$zltcoder" "$zltplay"; do
    [ -x "$p" ] || { echo "encode_vs_yardstick: $p was not built" >&2; exit 2; }
done
[ -x "$zltcompare" ] || zltcompare=""

# ---- corpus ------------------------------------------------------------------
mapfile -t files < <(bash "$root/tools/fetch_corpus.sh" "$corpus")
[ ${#files[@]} -gt 0 ] || { echo "encode_vs_yardstick: no corpus files" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zlt_encbench.XXXXXX")
if [ "$keep" -eq 1 ]; then
    echo "encode_vs_yardstick: work directory $work"
else
    trap 'rm -rf "$work"' EXIT
fi
# zltcoder writes its table report into the current directory.
cd "$work"

failed=0
declare -A frames seconds
total_seconds=0
for f in "${files[@]}"; do
    n=$(basename "$f" .wav)
    frames[$n]=$(soxi -s "$f")
    seconds[$n]=$(awk -v s="${frames[$n]}" -v r="$(soxi -r "$f")" 'BEGIN { printf "%.6f", s / r }')
    total_seconds=$(awk -v a="$total_seconds" -v b="${seconds[$n]}" 'BEGIN { printf "%.6f", a + b }')
done
names=()
for f in "${files[@]}"; do names+=("$(basename "$f" .wav)"); done

kbps_of() {  # file, seconds
    awk -v b="$(stat -c %s "$1")" -v s="$2" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }'
}

# ---- (a) bit rate per profile ---------------------------------------------------
profiles=(telephone thumb radio standard xtreme insane braindead)
promised=("32-48" "58-86" "112-152" "142-184" "168-212" "232-268" "232-278")
declare -A kbps
echo "encode_vs_yardstick: encoding ${#files[@]} files at ${#profiles[@]} profiles"
for p in "${profiles[@]}"; do
    mkdir -p "$work/$p"
    for f in "${files[@]}"; do
        n=$(basename "$f" .wav)
        out="$work/$p/$n.zlt"
        if ! "$zltcoder" --silent --overwrite "--$p" "$f" "$out" 2>"$work/$p/$n.err"; then
            echo "encode_vs_yardstick: zltcoder --$p failed on $n" >&2
            sed 's/^/  /' "$work/$p/$n.err" >&2
            failed=1
            kbps[$p,$n]=0
            continue
        fi
        kbps[$p,$n]=$(kbps_of "$out" "${seconds[$n]}")
    done
done

echo
echo "(a) bit rate by profile, kbit/s over ${#files[@]} files (zltcoder built $build_type)"
printf "  %-11s %7s %7s %7s   %-9s %s\n" profile mean min max promised "mean vs promised"
for i in "${!profiles[@]}"; do
    p=${profiles[$i]}
    vals=""
    for n in "${names[@]}"; do vals="$vals ${kbps[$p,$n]}"; done
    echo "$vals" | awk -v p="--$p" -v r="${promised[$i]}" '{
        lo = 1e9; hi = 0; s = 0
        for (i = 1; i <= NF; ++i) { s += $i; if ($i < lo) lo = $i; if ($i > hi) hi = $i }
        m = s / NF; split(r, b, "-")
        v = m < b[1] ? "below" : (m > b[2] ? "above" : "within")
        printf "  %-11s %7.1f %7.1f %7.1f   %-9s %s\n", p, m, lo, hi, r, v
    }'
done
echo
echo "  per file, kbit/s"
printf "  %-30s" file
for p in "${profiles[@]}"; do printf " %9s" "$p"; done
echo
for n in "${names[@]}"; do
    printf "  %-30s" "$n"
    for p in "${profiles[@]}"; do printf " %9s" "${kbps[$p,$n]}"; done
    echo
done

# ---- (b) encoding speed --------------------------------------------------------
# Every run pinned to the same three processors (bench/timing.sh): zltcoder
# analyses on two more threads, the yardsticks run one; the row "one thread"
# is zltcoder with ZLT_THREADS=1.
# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

encoders=(zltcoder zltcoder1 lame twolame oggenc opusenc)
declare -A wall cpus rss outkbps
mkdir -p "$work/speed"
for e in "${encoders[@]}"; do wall[$e]=0; cpus[$e]=0; rss[$e]=0; done
echo
echo "encode_vs_yardstick: timing ${#encoders[@]} encoders, best of $runs runs per file"
for f in "${files[@]}"; do
    n=$(basename "$f" .wav)
    for e in "${encoders[@]}"; do
        case "$e" in
            zltcoder) out="$work/speed/$n.zlt"; cmd=("$zltcoder" --silent --overwrite --standard "$f" "$out") ;;
            zltcoder1) out="$work/speed/$n.1.zlt"; cmd=(env ZLT_THREADS=1 "$zltcoder" --silent --overwrite --standard "$f" "$out") ;;
            lame) out="$work/speed/$n.mp3"; cmd=(lame --quiet -V2 "$f" "$out") ;;
            twolame) out="$work/speed/$n.mp2"; cmd=(twolame --quiet -b 192 "$f" "$out") ;;
            oggenc) out="$work/speed/$n.ogg"; cmd=(oggenc -Q -q5 -o "$out" "$f") ;;
            opusenc) out="$work/speed/$n.opus"; cmd=(opusenc --quiet --bitrate 160 "$f" "$out") ;;
        esac
        best=""
        best_cpu=""
        for r in $(seq 1 "$runs"); do
            run_once "$work/speed/$e.$n.$r.time" "$out" "${cmd[@]}"
            if [ "$run_rc" -ne 0 ]; then
                echo "encode_vs_yardstick: $e exited with $run_rc on $n" >&2
                sed 's/^/  /' "$work/speed/$e.$n.$r.time.err" >&2
                failed=1
            fi
            best=$(awk -v a="$best" -v b="$run_wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
            best_cpu=$(awk -v a="$best_cpu" -v b="$run_cpu" 'BEGIN { print (a == "" || b < a) ? b : a }')
            [ "$run_rss_kib" -gt "${rss[$e]}" ] && rss[$e]=$run_rss_kib
        done
        wall[$e]=$(awk -v a="${wall[$e]}" -v b="$best" 'BEGIN { printf "%.4f", a + b }')
        cpus[$e]=$(awk -v a="${cpus[$e]}" -v b="$best_cpu" 'BEGIN { printf "%.3f", a + b }')
        bytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
        outkbps[$e]=$(( ${outkbps[$e]:-0} + bytes ))
    done
done

echo
printf "(b) encoding speed, %s of 44.1 kHz stereo%s\n" \
    "$(awk -v s="$total_seconds" 'BEGIN { printf "%d:%02d", s / 60, s % 60 }')" \
    "$([ ${#bench_pin[@]} -gt 0 ] && echo ", every encoder on cpus $bench_cpus")"
printf "  %-30s %7s %9s %8s %12s %10s %14s\n" encoder kbit/s "wall s" "cpu s" "x real time" "peak MiB" "zltcoder/this"
zl_speed=$(awk -v s="$total_seconds" -v t="${wall[zltcoder]}" 'BEGIN { print (t > 0 ? s / t : 0) }')
for e in "${encoders[@]}"; do
    case "$e" in
        zltcoder) label="zltcoder --standard" ;;
        zltcoder1) label="zltcoder --standard, one thread" ;;
        lame) label="lame -V2" ;;
        twolame) label="twolame -b 192" ;;
        oggenc) label="oggenc -q5" ;;
        opusenc) label="opusenc --bitrate 160" ;;
    esac
    awk -v l="$label" -v s="$total_seconds" -v t="${wall[$e]}" -v c="${cpus[$e]}" -v m="${rss[$e]}" \
        -v b="${outkbps[$e]}" -v z="$zl_speed" 'BEGIN {
        v = t > 0 ? s / t : 0
        printf "  %-30s %7.1f %9.3f %8.2f %12.1f %10.2f %14.2f\n", l, b * 8 / s / 1000, t, c, v, m / 1024, (v > 0 ? z / v : 0)
    }'
done

speed_ratio() {  # encoder [zltcoder row]: zltcoder's speed over that encoder's
    awk -v a="${wall[$1]}" -v z="${wall[${2:-zltcoder}]}" 'BEGIN { printf "%.2f", (z > 0 ? a / z : 0) }'
}
awk -v l="$(speed_ratio lame)" -v t="$(speed_ratio twolame)" -v m="${rss[zltcoder]}" 'BEGIN {
    printf "  goals: %.2fx lame -V2 (at least 3: %s), %.2fx twolame -b 192 (at least 1.3: %s), peak %.2f MiB (below 16: %s)\n",
        l, (l >= 3 ? "met" : "not met"), t, (t >= 1.3 ? "met" : "not met"),
        m / 1024, (m < 16 * 1024 ? "met" : "not met")
}'
echo "  one thread: $(speed_ratio lame zltcoder1)x lame -V2, $(speed_ratio twolame zltcoder1)x twolame -b 192"
awk -v w="${wall[zltcoder]}" -v w1="${wall[zltcoder1]}" -v c="${cpus[zltcoder]}" -v c1="${cpus[zltcoder1]}" 'BEGIN {
    if (w1 > 0 && c1 > 0) printf "  zltcoder with its analysis threads / one thread: wall %.2f, cpu %.2f\n", w / w1, c / c1
}'
jobs=$(nproc 2>/dev/null || echo 2)
concurrency_report "zltcoder --standard on $(basename "${files[0]}")" "$jobs" 2 "$work/speed" \
    "$zltcoder" --silent --overwrite --standard "${files[0]}" @OUT@.zlt
[ "$conc_failed" -eq 0 ] || { echo "encode_vs_yardstick: a concurrent zltcoder failed" >&2; failed=1; }
same=1
for f in "${files[@]}"; do
    n=$(basename "$f" .wav)
    cmp -s "$work/speed/$n.zlt" "$work/speed/$n.1.zlt" || same=0
done
if [ "$same" = 1 ]; then
    echo "  the streams of both zltcoder rows are identical"
else
    echo "  the streams of the two zltcoder rows DIFFER" >&2
    failed=1
fi

# ---- (c) round trip ------------------------------------------------------------
# Segmental SNR as zltcompare defines it: blocks of 1152 sample frames, blocks
# below -70 dB of a full-scale square wave per sample skipped, each block's
# SNR within -10..60 dB.
seg_snr_fallback() {
    python3 - "$1" "$2" <<'EOF'
import math, sys, wave
from array import array

def load(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit")
        data = array("h")
        data.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder == "big":
            data.byteswap()
        return w.getnchannels(), data

ch, ref = load(sys.argv[1])
ch2, test = load(sys.argv[2])
if ch != ch2:
    sys.exit("channel counts differ")
n = min(len(ref), len(test))
block = 1152 * ch
silent = 32768.0 * 32768.0 * 10 ** (-70 / 10)
total = 0.0
used = 0
for b0 in range(0, n, block):
    b1 = min(n, b0 + block)
    r = ref[b0:b1]
    t = test[b0:b1]
    sig = sum(x * x for x in r)
    noise = sum((x - y) * (x - y) for x, y in zip(r, t))
    if sig / (b1 - b0) < silent:
        continue
    snr = 60.0 if noise == 0 else 10 * math.log10(sig / noise)
    total += min(60.0, max(-10.0, snr))
    used += 1
print(f"{total / used:.2f}" if used else "n/a")
EOF
}

echo
echo "(c) round trip of the --standard streams through zltplay (segmental SNR by $([ -n "$zltcompare" ] && echo zltcompare || echo "the Python fallback"))"
printf "  %-30s %9s %12s %12s %14s\n" file kbit/s "input" "decoded" "seg. SNR dB"
mkdir -p "$work/decoded"
for f in "${files[@]}"; do
    n=$(basename "$f" .wav)
    dec="$work/decoded/$n.wav"
    if ! "$zltplay" --silent "$work/standard/$n.zlt" "$dec" 2>"$work/decoded/$n.err"; then
        echo "encode_vs_yardstick: zltplay failed on $n" >&2
        sed 's/^/  /' "$work/decoded/$n.err" >&2
        failed=1
        continue
    fi
    got=$(soxi -s "$dec" 2>/dev/null || echo 0)
    mark=""
    if [ "$got" -ne "${frames[$n]}" ]; then
        mark="  LENGTH DIFFERS"
        failed=1
    fi
    if [ -n "$zltcompare" ]; then
        set +e
        snr=$("$zltcompare" "$f" "$dec" 2>/dev/null | awk '/^segmental SNR/ { print $3 }')
        set -e
    else
        snr=$(seg_snr_fallback "$f" "$dec" || echo "n/a")
    fi
    printf "  %-30s %9s %12d %12d %14s%s\n" "$n" "${kbps[standard,$n]}" "${frames[$n]}" "$got" "${snr:-n/a}" "$mark"
done
exit "$failed"
