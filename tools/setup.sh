#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing ZLT.
# As root it installs the missing packages with apt-get; otherwise it names
# them and stops.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd clang++ || need+=(clang)
# The format check (tools/check_format.sh) runs the tree's .clang-format.
have_cmd clang-format || need+=(clang-format)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
# libFuzzer's runtime ships with clang's runtime libraries.
have_pkg libclang-rt-14-dev || have_pkg libclang-rt-dev || need+=(libclang-rt-14-dev)
# The sound device tests run the ALSA library itself (its file plugin is
# built into it; the tests bring their own configuration). The programs load
# it at run time, so neither needs its development files. Debian renamed the
# package for the 64-bit time change.
if ! have_pkg libasound2 && ! have_pkg libasound2t64; then
    if have_cmd apt-cache && apt-cache show libasound2t64 >/dev/null 2>&1; then
        need+=(libasound2t64)
    else
        need+=(libasound2)
    fi
fi
# External decoders the encoder's coprocess tests run for real.
have_cmd flac || need+=(flac)
have_cmd wavpack && have_cmd wvunpack || need+=(wavpack)
# The manual pages' test formats them with groff.
have_cmd groff || need+=(groff-base)

# The Windows build (make win32): the 32-bit cross compiler in its posix
# thread model (std::thread and the atomic waits need winpthreads), and Wine
# with its 32-bit half to run the programs and tests.
need_i386=0
if [ "${ZLT_SETUP_WIN32:-1}" = 1 ]; then
    have_cmd i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686-posix)
    have_cmd wine || need+=(wine)
    if ! have_pkg wine32:i386; then
        need+=(wine32:i386)
        dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || need_i386=1
    fi
fi

# The GStreamer plugin (gst/): GStreamer's development files, its programs
# and the base and good plugins its tests run; lame and oggenc make the
# MP3 and Ogg files the type finder must leave alone.
have_pkg libgstreamer1.0-dev || need+=(libgstreamer1.0-dev)
have_pkg libgstreamer-plugins-base1.0-dev || need+=(libgstreamer-plugins-base1.0-dev)
have_pkg gstreamer1.0-tools || need+=(gstreamer1.0-tools)
have_pkg gstreamer1.0-plugins-base || need+=(gstreamer1.0-plugins-base)
have_pkg gstreamer1.0-plugins-good || need+=(gstreamer1.0-plugins-good)
have_cmd lame || need+=(lame)
have_cmd oggenc || need+=(vorbis-tools)

# zlt for Python (python/): Debian's interpreter with numpy, pytest for its
# tests, and venv, pip, setuptools and wheel for the offline install the
# README gives (pip install --no-index --no-build-isolation ./python).
for pkg in python3 python3-numpy python3-pytest python3-venv python3-pip python3-setuptools \
    python3-wheel; do
    have_pkg "$pkg" || need+=("$pkg")
done

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
    echo "setup: installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    [ $need_i386 -eq 0 ] || dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "setup: please install these Debian packages: ${need[*]}" >&2
    echo "       (sudo apt-get install ${need[*]})" >&2
    exit 1
fi
