#!/usr/bin/env bash
# The plugin through GStreamer's own programs: gst-inspect-1.0 describes it
# without warnings; gst-launch-1.0 decodes a stream through decodebin to
# zltplay's samples and encodes audiotestsrc into a stream zltplay decodes
# to the right length; an installation puts it under
# lib/<multiarch>/gstreamer-1.0, where it loads with the installed libzlt.
# usage: gst_cli_test.sh BUILD_DIR DATA_DIR [SANITIZERS]
set -euo pipefail
build=$(cd "$1" && pwd)
data=$2
sanitize=${3:-}
source "$(dirname "$0")/gst_env.sh"
gst_test_env "$build" "$data" "$sanitize"
work=$(mktemp -d "$data/cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "gst_cli_test: $*" >&2
    exit 1
}

for what in zlt zltdec zltenc; do
    gst_tool gst-inspect-1.0 "$what" >"$work/inspect.txt" 2>"$work/inspect.err" ||
        fail "gst-inspect-1.0 $what failed: $(cat "$work/inspect.err")"
    if [ -s "$work/inspect.err" ] || grep -qiE 'warning|critical' "$work/inspect.txt"; then
        fail "gst-inspect-1.0 $what warned: $(cat "$work/inspect.err" "$work/inspect.txt")"
    fi
done
gst_tool gst-inspect-1.0 zlt >"$work/inspect.txt"
for line in 'License +Proprietary' 'audio/x-zlt: zlt, zlq, zlx' 'zltdec: ZLT audio decoder' \
    'zltenc: ZLT audio encoder'; do
    grep -qE "$line" "$work/inspect.txt" || fail "gst-inspect-1.0 zlt does not say '$line'"
done

gst_tool gst-launch-1.0 -q filesrc location="$data/sv6.zlt" ! decodebin ! audioconvert ! \
    audio/x-raw,format=S16LE ! filesink location="$work/sv6.raw"
cmp "$work/sv6.raw" "$data/sv6.raw" || fail "decodebin's samples differ from zltplay's"

gst_tool gst-launch-1.0 -q audiotestsrc num-buffers=25 samplesperbuffer=1000 ! \
    zltenc profile=standard ! filesink location="$work/test.zlt"
(cd "$work" && "$build/bin/zltplay" --raw-le test.zlt test.raw >/dev/null 2>&1) ||
    fail "zltplay does not decode zltenc's stream"
size=$(stat -c %s "$work/test.raw")
[ "$size" -eq $((25000 * 4)) ] || fail "zltenc's stream decodes to $size bytes, not $((25000 * 4))"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
multiarch=$(gcc -print-multiarch)
plugin="$work/prefix/lib${multiarch:+/$multiarch}/gstreamer-1.0/libgstzlt.so"
[ -f "$plugin" ] || fail "not installed as $plugin"
ldd "$plugin" | grep -q "$work/prefix/.*libzlt\.so\.2" ||
    fail "the installed plugin does not find the installed libzlt.so.2: $(ldd "$plugin")"
GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$work/installed.bin" \
    gst_tool gst-inspect-1.0 zlt >"$work/installed.txt" 2>&1 || fail "the installed plugin does not load"
grep -q "Filename *$plugin" "$work/installed.txt" || fail "gst-inspect-1.0 found another plugin: $(cat "$work/installed.txt")"
echo "gst_cli_test: all checks passed"
