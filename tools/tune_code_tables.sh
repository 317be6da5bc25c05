#!/usr/bin/env bash
# Tunes the code lengths of the 19 large code tables on the real-recording
# corpus (tools/fetch_corpus.sh), in rounds: build zltcoder, encode every
# corpus file at each profile in one zltcoder run (so that its table report
# holds the symbol counts of all of them), note the corpus bit rate, and let
# tools/tune_code_tables.py reassign each table's lengths by those counts in
# src/libzlt/format/huffman_tables_data.cpp. The encoder's choices between alternative
# tables follow the new lengths, so the counts move too; the rounds go on
# until the total size of the encoded corpus stops falling (at most --rounds
# reassignments). The table data of the best round is what stays in the tree.
#
# Prints the bit rate per profile for every round. The lengths are part of
# the stream format: rebuild and run the tests afterwards.
#
# usage: tools/tune_code_tables.sh [--rounds N] [--profiles "standard xtreme"]
#                                  [--min-uses N] [--corpus DIR] [--keep] [BUILD_DIR]
#   BUILD_DIR   a build tree (default: build/, configured as Release when new)
#   --rounds    most reassignments (default 6)
#   --profiles  the profiles whose counts are used (default "standard xtreme")
#   --min-uses  passed on: tables used fewer times keep their lengths (default 200)
#   --corpus    corpus directory (default: $ZLT_CORPUS, else build/corpus)
#   --keep      keep the work directory (streams, reports, table data per round)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=6
profiles="standard xtreme"
min_uses=200
keep=0
build_dir=""
corpus=${ZLT_CORPUS:-$root/build/corpus}
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --profiles) profiles=$2; shift 2 ;;
        --min-uses) min_uses=$2; shift 2 ;;
        --corpus) corpus=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "tune_code_tables: unknown option $1" >&2; exit 2 ;;
        *) build_dir=$1; shift ;;
    esac
done
case "$rounds" in ''|*[!0-9]*) echo "tune_code_tables: --rounds wants a whole number" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || build_dir="$root/build"
mkdir -p "$build_dir" "$corpus"
build_dir=$(cd "$build_dir" && pwd)
read -r -a plist <<<"$profiles"
[ ${#plist[@]} -gt 0 ] || { echo "tune_code_tables: no profiles" >&2; exit 2; }

data="$root/src/libzlt/format/huffman_tables_data.cpp"
mapfile -t files < <(bash "$root/tools/fetch_corpus.sh" "$corpus")
[ ${#files[@]} -gt 0 ] || { echo "tune_code_tables: no corpus files" >&2; exit 2; }
total_seconds=0
for f in "${files[@]}"; do
    total_seconds=$(awk -v a="$total_seconds" -v s="$(soxi -s "$f")" -v r="$(soxi -r "$f")" \
        'BEGIN { printf "%.6f", a + s / r }')
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

work=$(mktemp -d "${TMPDIR:-/tmp}/zlt_tune.XXXXXX")
[ "$keep" -eq 1 ] && echo "tune_code_tables: work directory $work"
# However the run ends, the tree keeps the table data of the best round
# measured so far (the data as it was when nothing was measured).
best=0
finish() {
    [ -f "$work/data.round$best.cpp" ] && cp "$work/data.round$best.cpp" "$data"
    [ "$keep" -eq 1 ] || rm -rf "$work"
}
trap finish EXIT

# Encodes the corpus with the tree's current tables; leaves the report in
# $work/round$1/codetable_codes.cpp and sets total_bytes and kbps[profile].
declare -A kbps
measure() {
    local dir="$work/round$1" p f n args=()
    mkdir -p "$dir"
    if ! cmake --build "$build_dir" --target zltcoder -j "$jobs" >"$dir/build.log" 2>&1; then
        echo "tune_code_tables: building zltcoder failed in round $1:" >&2
        grep -E "error|FAILED" "$dir/build.log" | head -n 20 | sed 's/^/  /' >&2
        return 1
    fi
    for p in "${plist[@]}"; do
        mkdir -p "$dir/$p"
        args+=("--$p")
        for f in "${files[@]}"; do
            n=$(basename "$f" .wav)
            args+=("$f" "$dir/$p/$n.zlt")
        done
    done
    (cd "$dir" && "$build_dir/bin/zltcoder" --silent --overwrite "${args[@]}") 2>"$dir/zltcoder.err" || {
        echo "tune_code_tables: zltcoder failed in round $1" >&2
        sed 's/^/  /' "$dir/zltcoder.err" >&2
        return 1
    }
    [ -s "$dir/codetable_codes.cpp" ] || { echo "tune_code_tables: zltcoder wrote no table report" >&2; return 1; }
    total_bytes=0
    for p in "${plist[@]}"; do
        local bytes=0
        for f in "${files[@]}"; do
            n=$(basename "$f" .wav)
            bytes=$((bytes + $(stat -c %s "$dir/$p/$n.zlt")))
        done
        total_bytes=$((total_bytes + bytes))
        kbps[$p]=$(awk -v b="$bytes" -v s="$total_seconds" 'BEGIN { printf "%.2f", b * 8 / s / 1000 }')
    done
}

print_round() {
    local p line
    line=$(printf "  %-7s" "$1")
    for p in "${plist[@]}"; do line+=$(printf " %12s" "${kbps[$p]}"); done
    line+=$(printf " %14d" "$total_bytes")
    echo "$line${2:+  $2}"
}

cp "$data" "$work/data.round0.cpp"
echo "tune_code_tables: ${#files[@]} corpus files, profiles: ${plist[*]}"
header=$(printf "  %-7s" round)
for p in "${plist[@]}"; do header+=$(printf " %12s" "--$p"); done
header+=$(printf " %14s" "bytes")
echo "$header  (kbit/s over the corpus)"

failed=0
measure 0 || exit 1
print_round 0 "(tables as they were)"
best_bytes=$total_bytes
declare -A best_kbps first_kbps
for p in "${plist[@]}"; do best_kbps[$p]=${kbps[$p]}; first_kbps[$p]=${kbps[$p]}; done
r=0
while [ "$r" -lt "$rounds" ]; do
    r=$((r + 1))
    python3 "$root/tools/tune_code_tables.py" --min-uses "$min_uses" \
        --note "Counts of zltcoder $(printf -- '--%s ' "${plist[@]}")on that corpus, round $r of" \
        --note "tools/tune_code_tables.sh." \
        "$work/round$((r - 1))/codetable_codes.cpp" >"$work/tune.round$r.txt" || { failed=1; break; }
    cp "$data" "$work/data.round$r.cpp"
    if cmp -s "$work/data.round$r.cpp" "$work/data.round$((r - 1)).cpp"; then
        echo "  round $r: the counts give the same lengths; done"
        break
    fi
    if ! measure "$r"; then failed=1; break; fi
    if [ "$total_bytes" -lt "$best_bytes" ]; then
        print_round "$r"
        best=$r
        best_bytes=$total_bytes
        for p in "${plist[@]}"; do best_kbps[$p]=${kbps[$p]}; done
    else
        print_round "$r" "(no smaller than round $best; stop)"
        break
    fi
done
cp "$work/data.round$best.cpp" "$data"
echo
if [ "$best" -eq 0 ]; then
    echo "tune_code_tables: no round made the corpus smaller; the tables are as they were"
else
    echo "tune_code_tables: kept the lengths measured in round $best:"
    for p in "${plist[@]}"; do
        awk -v p="$p" -v a="${first_kbps[$p]}" -v b="${best_kbps[$p]}" \
            'BEGIN { printf "  --%-10s %8.2f -> %8.2f kbit/s (%+.2f%%)\n", p, a, b, 100 * (b - a) / a }'
    done
    echo "  per table (counts of round $((best - 1)), bits before and after the reassignment):"
    sed 's/^/    /' "$work/tune.round$best.txt"
    echo "tune_code_tables: rebuild and run the tests: the lengths are part of the stream format"
fi
exit "$failed"
