#!/usr/bin/env bash
# Fetches a fixed corpus of recordings for the encoder benchmarks and the
# code-table tuning: music of many kinds (rock, metal, electronic, orchestral,
# choral, ambient, acoustic, synthesizer), recorded dialogue, drum loops and a
# noise-like recording, taken from Debian's game data and sample packages,
# and solo piano, harpsichord, strings and brass played from MIDI files of a
# game's score by a sound font of sampled instruments. Each recording is
# decoded and cut to a 30-second excerpt at a fixed offset, written as
# 44.1 kHz 16-bit stereo WAVE and named after its kind.
#
# Idempotent: an excerpt that is already there is kept, and a package is
# downloaded only while an excerpt that needs it is missing. The packages stay
# in CACHE/debs so that a later run with a deleted excerpt does not fetch them
# again.
#
# usage: tools/fetch_corpus.sh [CACHE]
#   CACHE  where the excerpts go (default: $ZLT_CORPUS, else build/corpus)
# Prints the paths of the excerpts, one a line, on standard output.
# Needs apt-get (download works as any user), dpkg-deb, oggdec, opusdec, sox,
# fluidsynth and python3; as root it installs vorbis-tools, opus-tools, sox
# and fluidsynth when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/install_packages.sh
source "$root/tools/install_packages.sh"
case "${1:-}" in
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
cache=${1:-${ZLT_CORPUS:-$root/build/corpus}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

rate=44100
seconds=30
samples=$((seconds * rate))

# ---- the corpus --------------------------------------------------------------
# name | package | offset in seconds | members (paths inside the package, several
# are mixed for a multitrack song) -- or, with offset "cat", dialogue clips:
# every clip of the listed directories in byte order of their names, joined
# end to end from the start; with offset "loop", short recordings, each
# normalised to -1 dBFS, joined in the listed order and repeated until they
# fill the excerpt; with offset "midi:PROGRAM:SECONDS", a MIDI file played
# whole by General MIDI instrument PROGRAM (0 piano, 6 harpsichord, 48
# strings, 61 brass) from the sound font below, cut at SECONDS.
#
# Kinds the benchmarks look for: speech (speech-*), solo piano, strings,
# choir, brass, rock and metal, electronic, percussion, harpsichord, a
# noise-like sound (noise-*), wide stereo (orchestral-hyperrogue-hell, its
# side signal louder than its mid), narrow stereo (electronic-warzone-track4,
# side 7 dB below mid).
SOUNDFONT_PKG=minuet-data
SOUNDFONT=usr/share/minuet/soundfonts/GeneralUser-v1.47.sf2
BLUPI=usr/share/planetblupi/music
SONICPI=usr/share/sonic-pi/samples
CORPUS=(
    "metal-armygeddon|fretsonfire-songs-muldjord|60|usr/share/games/fretsonfire/data/songs/muldjord/armygeddon/song.ogg usr/share/games/fretsonfire/data/songs/muldjord/armygeddon/guitar.ogg"
    "electronic-warzone-track1|warzone2100-music|60|usr/share/games/warzone2100/music/albums/original_soundtrack/track1.opus"
    "electronic-warzone-track4|warzone2100-music|120|usr/share/games/warzone2100/music/albums/legacy_soundtrack/track4.opus"
    "orchestral-hyperrogue-hell|hyperrogue-music|40|usr/share/hyperrogue/music/hr3-hell.ogg"
    "ambient-hyperrogue-caves|hyperrogue-music|20|usr/share/hyperrogue/music/hr3-caves.ogg"
    "acoustic-hyperrogue-caribbean|hyperrogue-music|20|usr/share/hyperrogue/music/hr-savino-caribbean.ogg"
    "synth-drascula-track2|drascula-music|60|usr/share/scummvm/drascula/audio/track2.ogg"
    "synth-drascula-track11|drascula-music|30|usr/share/scummvm/drascula/audio/track11.ogg"
    "speech-czech|fillets-ng-data-cs|cat|usr/share/games/fillets-ng/sound/airplane/cs usr/share/games/fillets-ng/sound/alibaba/cs"
    "speech-dutch|fillets-ng-data-nl|cat|usr/share/games/fillets-ng/sound/airplane/nl usr/share/games/fillets-ng/sound/alibaba/nl"
    "piano-blupi3|planetblupi-music-midi|midi:0:20|$BLUPI/music003.mid"
    "harpsichord-blupi4|planetblupi-music-midi|midi:6:20|$BLUPI/music004.mid"
    "strings-blupi6|planetblupi-music-midi|midi:48:20|$BLUPI/music006.mid"
    "brass-blupi8|planetblupi-music-midi|midi:61:20|$BLUPI/music008.mid"
    "choir-wesnoth-nunc-dimittis|wesnoth-1.16-music|60|usr/share/games/wesnoth/1.16/data/core/music/nunc_dimittis.ogg"
    "rock-sectoid-feelings|fretsonfire-songs-sectoid|40|usr/share/games/fretsonfire/data/songs/sectoid/Feelings/song.ogg usr/share/games/fretsonfire/data/songs/sectoid/Feelings/guitar.ogg"
    "percussion-sonicpi-loops|sonic-pi-samples|loop|$SONICPI/loop_amen_full.flac $SONICPI/loop_amen_full.flac $SONICPI/loop_tabla.flac $SONICPI/loop_safari.flac"
    "noise-vinyl-hiss|sonic-pi-samples|loop|$SONICPI/vinyl_hiss.flac"
)

missing=()
for entry in "${CORPUS[@]}"; do
    name=${entry%%|*}
    [ -s "$cache/$name.wav" ] || missing+=("$entry")
done
if [ ${#missing[@]} -eq 0 ]; then
    for entry in "${CORPUS[@]}"; do echo "$cache/${entry%%|*}.wav"; done
    exit 0
fi

# ---- tools -------------------------------------------------------------------
need=()
command -v oggdec >/dev/null 2>&1 || need+=(vorbis-tools)
command -v opusdec >/dev/null 2>&1 || need+=(opus-tools)
command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1 || need+=(sox)
command -v fluidsynth >/dev/null 2>&1 || need+=(fluidsynth)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v dpkg-deb >/dev/null 2>&1 || { echo "fetch_corpus: dpkg-deb is missing" >&2; exit 2; }
command -v apt-get >/dev/null 2>&1 || { echo "fetch_corpus: apt-get is missing" >&2; exit 2; }
install_packages fetch_corpus "${need[@]}"

debs="$cache/debs"
mkdir -p "$debs"
work=$(mktemp -d "${TMPDIR:-/tmp}/zlt_corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The package file of $1 in the cache, downloaded when it is not there yet.
updated=0
deb_of() {
    local pkg=$1 deb
    deb=$(ls "$debs/${pkg}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
        echo "fetch_corpus: downloading $pkg" >&2
        if ! (cd "$debs" && apt-get download -qq "$pkg" >/dev/null 2>&1); then
            # A machine whose package lists were never fetched knows no
            # package yet: fetch the lists once and try again.
            if [ "$updated" -eq 0 ] && [ "$(id -u)" -eq 0 ]; then
                apt-get update -qq
                updated=1
            fi
            (cd "$debs" && apt-get download -qq "$pkg" >/dev/null) || {
                echo "fetch_corpus: cannot download $pkg" >&2; return 1; }
        fi
        deb=$(ls "$debs/${pkg}"_*.deb 2>/dev/null | head -n 1 || true)
        [ -n "$deb" ] || { echo "fetch_corpus: $pkg was not downloaded" >&2; return 1; }
    fi
    echo "$deb"
}

# Extracts the members $3.. of package file $1 into directory $2.
extract() {
    local deb=$1 dir=$2; shift 2
    local members=()
    local m
    # Each member once: tar reports a member named twice as missing.
    for m in $(printf '%s\n' "$@" | sort -u); do members+=("./$m"); done
    mkdir -p "$dir"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir" --wildcards "${members[@]}" || {
        echo "fetch_corpus: $(basename "$deb") lacks one of: $*" >&2; return 1; }
}

# Decodes one compressed recording to 16-bit WAVE at its own rate.
decode() {
    local in=$1 out=$2
    case "$in" in
        *.ogg) oggdec -Q -b 16 -o "$out" "$in" ;;
        *.opus) opusdec --quiet --rate "$rate" --no-dither "$in" "$out" ;;
        *.flac) sox -D "$in" -b 16 "$out" ;;
        *) echo "fetch_corpus: no decoder for $in" >&2; return 1 ;;
    esac
}

failed=0
for entry in "${missing[@]}"; do
    IFS='|' read -r name pkg offset members <<<"$entry"
    read -r -a paths <<<"$members"
    out="$cache/$name.wav"
    dir="$work/$name"
    mkdir -p "$dir"
    if ! deb=$(deb_of "$pkg"); then failed=1; continue; fi
    if [ "$offset" = loop ]; then
        extract "$deb" "$dir/pkg" "${paths[@]}" || { failed=1; continue; }
        parts=()
        i=0
        for p in "${paths[@]}"; do
            i=$((i + 1))
            decode "$dir/pkg/$p" "$dir/clip.wav"
            sox -D "$dir/clip.wav" -r "$rate" -b 16 -c 2 "$dir/part$i.wav" rate -v "$rate" gain -n -1
            parts+=("$dir/part$i.wav")
        done
        sox -D "${parts[@]}" "$dir/joined.wav"
        have=$(soxi -s "$dir/joined.wav")
        sox -D "$dir/joined.wav" "$dir/excerpt.wav" repeat $(( (samples + have - 1) / have - 1 )) \
            trim 0 "${samples}s"
    elif [ "${offset%%:*}" = midi ]; then
        IFS=: read -r _ program start <<<"$offset"
        extract "$deb" "$dir/pkg" "${paths[@]}" || { failed=1; continue; }
        if ! sfdeb=$(deb_of "$SOUNDFONT_PKG"); then failed=1; continue; fi
        extract "$sfdeb" "$dir/sf" "$SOUNDFONT" || { failed=1; continue; }
        python3 "$root/tools/midi_program.py" "$program" "$dir/pkg/${paths[0]}" "$dir/solo.mid"
        fluidsynth -ni -q -g 0.6 -r "$rate" -F "$dir/render.wav" "$dir/sf/$SOUNDFONT" \
            "$dir/solo.mid" >/dev/null 2>&1
        sox -D "$dir/render.wav" -b 16 -c 2 "$dir/cut.wav" trim "$((start * rate))s" "${samples}s"
        sox -D "$dir/cut.wav" "$dir/excerpt.wav" gain -n -1
    elif [ "$offset" = cat ]; then
        globs=()
        for p in "${paths[@]}"; do globs+=("$p/*.ogg"); done
        extract "$deb" "$dir/pkg" "${globs[@]}" || { failed=1; continue; }
        parts=()
        i=0
        for p in "${paths[@]}"; do
            while IFS= read -r clip; do
                i=$((i + 1))
                part="$dir/part$(printf %04d $i).wav"
                decode "$clip" "$dir/clip.wav"
                # The clips peak near full scale; 3 dB of headroom keeps the
                # resampler's overshoot from clipping.
                sox -D "$dir/clip.wav" -r "$rate" -b 16 -c 2 "$part" gain -3 rate -v "$rate"
                parts+=("$part")
            done < <(find "$dir/pkg/$p" -maxdepth 1 -name '*.ogg' | LC_ALL=C sort)
        done
        [ ${#parts[@]} -gt 0 ] || { echo "fetch_corpus: no clips for $name" >&2; failed=1; continue; }
        sox -D "${parts[@]}" "$dir/joined.wav"
        sox -D "$dir/joined.wav" -r "$rate" -b 16 -c 2 "$dir/excerpt.wav" trim 0 "${samples}s"
    else
        extract "$deb" "$dir/pkg" "${paths[@]}" || { failed=1; continue; }
        decoded=()
        i=0
        for p in "${paths[@]}"; do
            i=$((i + 1))
            decode "$dir/pkg/$p" "$dir/track$i.wav"
            sox -D "$dir/track$i.wav" -r "$rate" -b 16 -c 2 "$dir/full$i.wav" rate -v "$rate"
            decoded+=("$dir/full$i.wav")
        done
        first=$((offset * rate))
        if [ ${#decoded[@]} -gt 1 ]; then
            # Stems of one song: mixed at equal weight, then normalised to
            # -1 dBFS so that the sum neither clips nor loses level.
            sox -D -m "${decoded[@]}" "$dir/mixed.wav" trim "${first}s" "${samples}s"
            sox -D "$dir/mixed.wav" -b 16 "$dir/excerpt.wav" gain -n -1
        else
            sox -D "${decoded[0]}" -b 16 "$dir/excerpt.wav" trim "${first}s" "${samples}s"
        fi
    fi
    got=$(soxi -s "$dir/excerpt.wav")
    if [ "$got" -ne "$samples" ]; then
        echo "fetch_corpus: $name has $got sample frames, not $samples" >&2
        failed=1
        continue
    fi
    mv "$dir/excerpt.wav" "$out"
    rm -rf "$dir"
    echo "fetch_corpus: made $name.wav from $pkg" >&2
done

for entry in "${CORPUS[@]}"; do
    name=${entry%%|*}
    [ -s "$cache/$name.wav" ] && echo "$cache/$name.wav"
done
exit "$failed"
