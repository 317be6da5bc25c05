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

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
    echo "setup: installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "setup: please install these Debian packages: ${need[*]}" >&2
    echo "       (sudo apt-get install ${need[*]})" >&2
    exit 1
fi
