#!/usr/bin/env bash
# The Windows programs under Wine against the Linux ones, byte for byte, and
# their command lines as a user meets them.
#
# usage: tools/win32_roundtrip.sh LINUX_BUILD WIN32_BUILD [SECONDS]
#
# Round trips on the demo's synthesised signal (SECONDS long, default 15) and
# on the first excerpts of the corpus when LINUX_BUILD/corpus holds any
# (tools/fetch_corpus.sh): the stream of zltcoder.exe must equal the Linux
# zltcoder's, and zltplay.exe's output the Linux zltplay's, both with its
# portable forms (ZLT_FORCE_PORTABLE=1) and with the forms it picks for this
# processor (every synthesis form sums in the same order, so every build
# decodes to the same bytes).
# Then the command-line checks: help texts and exit codes, the Windows
# device texts, missing inputs, wildcard patterns and non-ASCII names, a
# directory output, a coprocess found in PATH with an awkward input name.
# Prints "N passed, M failed" last; exits 1 when anything failed.
set -uo pipefail
linux=$(cd "${1:?usage: win32_roundtrip.sh LINUX_BUILD WIN32_BUILD [SECONDS]}" && pwd)
win=$(cd "${2:?usage: win32_roundtrip.sh LINUX_BUILD WIN32_BUILD [SECONDS]}" && pwd)
seconds=${3:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
wine_run="$root/tools/wine_run.sh"
coder_exe="$win/bin/zltcoder.exe"
play_exe="$win/bin/zltplay.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/zlt-win32-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

passed=0
failed=0
check() {  # check NAME COMMAND...: passes when the command succeeds
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
    fi
}
wine_coder() { "$wine_run" "$coder_exe" "$@"; }
wine_play() { "$wine_run" "$play_exe" "$@"; }

round_trip() {  # round_trip NAME WAVE
    local name=$1 input=$2
    ZLT_FORCE_PORTABLE=1 "$linux/bin/zltcoder" --silent "$input" "$name.linux.zlt" >/dev/null 2>&1
    wine_coder --silent "$input" "$name.win.zlt" >/dev/null 2>&1
    check "$name: zltcoder.exe stream equals the Linux stream" cmp -s "$name.linux.zlt" "$name.win.zlt"
    "$linux/bin/zltcoder" --silent "$input" "$name.linux-native.zlt" >/dev/null 2>&1
    check "$name: the Linux build's own forms write the same stream" \
        cmp -s "$name.linux.zlt" "$name.linux-native.zlt"
    ZLT_FORCE_PORTABLE=1 "$linux/bin/zltplay" --silent "$name.linux.zlt" "$name.linux.wav" >/dev/null 2>&1
    wine_play --silent "$name.win.zlt" "$name.win.wav" >/dev/null 2>&1
    check "$name: zltplay.exe output equals the Linux portable output" \
        cmp -s "$name.linux.wav" "$name.win.wav"
    "$linux/bin/zltplay" --silent "$name.linux.zlt" "$name.linux-native.wav" >/dev/null 2>&1
    check "$name: zltplay.exe output equals the Linux build's own forms' output" \
        cmp -s "$name.linux-native.wav" "$name.win.wav"
}

"$linux/tools/zltsynth" --seconds "$seconds" synth.wav >/dev/null 2>&1
round_trip synth synth.wav
corpus=$linux/corpus
if [ -d "$corpus" ]; then
    n=0
    for f in "$corpus"/*.wav; do
        [ -f "$f" ] || continue
        round_trip "corpus-$(basename "$f" .wav)" "$f"
        n=$((n + 1))
        [ $n -ge "${ZLT_WIN32_CORPUS_FILES:-2}" ] && break
    done
fi

# Command lines.
expect_exit() {  # expect_exit CODE OUTFILE COMMAND...
    local code=$1 out=$2
    shift 2
    "$@" >"$out" 2>&1
    [ $? -eq "$code" ]
}
check "zltplay.exe without arguments: usage, exit 1" expect_exit 1 usage.txt wine_play
check "the usage names the Windows device" grep -q "/dev/audio  use Windows WAVEOUT Audio" usage.txt
check "zltcoder.exe without arguments: help, exit 1" expect_exit 1 help.txt wine_coder
check "help lines end in CR LF" grep -q $'usage:\r$' help.txt
check "a missing input ends the run with 1" expect_exit 1 missing.txt wine_play missing.zlt out.wav
check "... with the system's reason" grep -q "Can't open input file 'missing.zlt': No such file or directory" missing.txt
# The sound device: half a second plays where Wine opens a device; where
# none opens, the run ends with 3 and the WAVE OUT text.
sound_device() {
    wine_play --dur 0.5 synth.win.zlt /dev/audio >audio.txt 2>&1
    case $? in
        0) grep -q "to device /dev/audio (Windows WAVEOUT Audio)" audio.txt ;;
        3) grep -q "Can't access WAVE OUT: " audio.txt ;;
        *) false ;;
    esac
}
check "the sound device plays, or ends the run with the WAVE OUT text" sound_device

mkdir -p "in dir" out
cp synth.win.zlt "in dir/a b.zlt"
cp synth.win.zlt "in dir/$(printf '\xc3\xbcber \xe2\x99\xaa').zlt"
cp synth.win.zlt "in dir/c.zlx"
check "a wildcard pattern decodes every match into a directory" \
    expect_exit 0 wild.txt wine_play --silent 'in dir\*.zlt' out
check "... the name with a space" cmp -s synth.linux.wav "out/a b.zlt.wav"
check "... the non-ASCII name" cmp -s synth.linux.wav "out/$(printf '\xc3\xbcber \xe2\x99\xaa').zlt.wav"
check "... and nothing the pattern does not match" test ! -e out/c.zlx.wav
check "a pattern that matches nothing stays a name" expect_exit 1 nomatch.txt \
    wine_play 'in dir\*.mp3' out
check "... which cannot be opened" grep -qF "Can't open input file 'in dir\*.mp3'" nomatch.txt
check "the null device" expect_exit 0 null.txt wine_play synth.win.zlt /dev/null
check "... is shown as such" grep -q "to device /dev/null (Null Device)" null.txt

# A coprocess looked up in PATH: the echo program stands in for the decoder
# of ".wv" files and writes a WAVE file; the input's leading dash must not
# reach it as an option.
mkdir -p tools
cp "$win/tests/echo_args.exe" tools/wvunpack.exe
: > "-odd name.wv"
check "a coprocess in PATH encodes an input whose name begins with a dash" \
    env WINEPATH='Z:'"${work//\//\\}"'\tools' "$wine_run" "$coder_exe" --silent --overwrite "-odd name.wv" odd.zlt
check "... into a stream" test -s odd.zlt

echo "win32 round trips and command lines: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
