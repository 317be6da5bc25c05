#!/usr/bin/env bash
# Builds what the plugin's tests read, once per test run: the GStreamer
# registry with the build tree's plugin, the input signal, zltcoder's streams
# of it (plain, tagged, other profiles), the generated streams of the older
# families, zltplay's raw 16-bit decodes of every stream, and ordinary
# WAVE, FLAC, Ogg Vorbis and MP3 files made by Debian's encoders.
# usage: make_fixtures.sh BUILD_DIR DATA_DIR [SANITIZERS]
set -euo pipefail
build=$(cd "$1" && pwd)
data=$2
sanitize=${3:-}
source "$(dirname "$0")/gst_env.sh"
gst_test_env "$build" "$data" "$sanitize"

rm -rf "$data"
mkdir -p "$data"
cd "$data"

# The registry: the plugin is scanned here, in this process's environment.
gst_tool gst-inspect-1.0 zlt >inspect.txt 2>inspect.err

zltsynth=$build/tools/zltsynth
zltcoder=$build/bin/zltcoder
zltplay=$build/bin/zltplay
"$zltsynth" --seconds 1.5 in.wav >/dev/null 2>&1
"$zltcoder" --standard in.wav std.zlt >/dev/null 2>&1
"$zltcoder" --insane in.wav insane.zlt >/dev/null 2>&1
"$zltcoder" --thumb --quality 3.5 in.wav q35.zlt >/dev/null 2>&1
"$zltcoder" --artist "An Artist" --title "A Title" --album "The Album" --year 2003 \
    --comment "Some comment" --track 7 --genre Rock in.wav ape.zlt >/dev/null 2>&1
"$zltsynth" --seconds 1 --rate 48000 --seed 3 in48.wav >/dev/null 2>&1
"$zltcoder" --standard in48.wav std48.zlt >/dev/null 2>&1
# About 400 KB of stream, for push mode in tiny buffers.
"$zltsynth" --seconds 16 --seed 5 long.wav >/dev/null 2>&1
"$zltcoder" --standard long.wav long.zlt >/dev/null 2>&1
rm -f long.wav
"$build/gst/tests/zlt_gst_streams" . std.zlt

# zltplay's samples: the reference for every stream it decodes without
# damage.
for s in std ape std48 insane id3v1 id3v2 sv7 sv7_1 sv7_nogapless sv6 sv5 sv4 gain mono32k long; do
    "$zltplay" --raw-le "$s.zlt" "$s.raw" >/dev/null 2>&1
done

# Other formats, which the type finder must leave alone.
cp in.wav plain.wav
flac --silent --force -o plain.flac in.wav
oggenc --quiet -o plain.ogg in.wav
lame --quiet in.wav plain.mp3
lame --quiet --id3v2-only --tt "A Title" in.wav id3.mp3
rm -f codetable_codes.cpp
