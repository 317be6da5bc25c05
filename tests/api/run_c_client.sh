#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds the C client and the
# example decoder there with the build's C compiler (gcc by default) as C11
# through pkg-config, runs the client, and checks that the example writes
# zltplay's raw samples; that the installed programs run on the installed
# libzlt.so, found through their own run path; and that the library exports
# its C API and the door for this tree's programs, nothing else.
# usage: run_c_client.sh BUILD_DIR SOURCE_DIR [SANITIZERS [CC]]
#   SANITIZERS  the sanitizers the library was built with (the client then
#               takes them too, so that their runtime loads first)
#   CC          the C compiler the library was built with
set -euo pipefail
build=$1
src=$2
sanitize=${3:-}
cc=${4:-gcc}
work=$(mktemp -d "${TMPDIR:-/tmp}/zlt-capi.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name zlt.pc -print -quit)
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs zlt)
if [ -n "$sanitize" ]; then
    flags="$flags -fsanitize=$sanitize"
    # clang's undefined-behaviour checks of the C++ library (the function
    # type check) need the runtime's C++ part (and the C++ library it
    # uses), which a C link leaves out.
    case $("$cc" --version 2>/dev/null | head -n 1) in
        *clang*) flags="$flags -fsanitize-link-c++-runtime -lstdc++" ;;
    esac
fi
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/client" "$src/tests/api/zlt_c_client.c" $flags -lm
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/zlt_to_raw" "$src/examples/zlt_to_raw.c" $flags
libdir=$(pkg-config --variable=libdir zlt)
# Against the shared library: the static one must not have been taken.
# (ldd's whole output first: grep -q would stop reading at the match, and
# pipefail would count ldd's broken pipe as a failure.)
deps=$(LD_LIBRARY_PATH="$libdir" ldd "$work/client")
if ! grep -q 'libzlt\.so\.2' <<<"$deps"; then
    echo "run_c_client: the client does not use libzlt.so.2" >&2
    exit 1
fi
fail() {
    echo "run_c_client: $*" >&2
    exit 1
}
# The installed programs find the installed library without the
# environment's help, wherever the prefix lies.
for program in zltplay zltcoder; do
    installed="$work/prefix/bin/$program"
    program_deps=$(env -u LD_LIBRARY_PATH ldd "$installed")
    grep -q "=> $work/prefix/.*libzlt\.so\.2 " <<<"$program_deps" ||
        fail "the installed $program does not use the installed libzlt.so.2: $program_deps"
    version=$(env -u LD_LIBRARY_PATH "$installed" --version)
    [[ $version == "$program "*" (libzlt 2.0.0)" ]] || fail "the installed $program says '$version'"
done
# Exported: the functions zlt.h and the door declare (ZLT_EXPORT,
# ZLTP_EXPORT), and nothing else.
exported=$(nm -D --defined-only "$libdir/libzlt.so.2" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }' | sort)
declared=$(grep -hoE '^ZLTP?_EXPORT [^(]*[(]' "$src/include/zlt/zlt.h" \
    "$src/src/libzlt/include/private/programs.h" | sed -E 's/.*[ *]([a-z_0-9]+)[(]$/\1/' | sort)
[ -n "$declared" ] && [ "$exported" = "$declared" ] ||
    fail "libzlt.so.2 exports other functions than its headers declare: $(diff <(echo "$declared") <(echo "$exported"))"
cd "$work"
LD_LIBRARY_PATH="$libdir" ./client "$work/client.zlt"
LD_LIBRARY_PATH="$libdir" ./zlt_to_raw "$work/client.zlt" >"$work/example.raw" 2>"$work/example.err"
# The example runs the library's own choice of kernels; so does zltplay here
# (ZLT_FORCE_PORTABLE would make only the program portable).
env -u ZLT_FORCE_PORTABLE "$build/bin/zltplay" --silent --raw "$work/client.zlt" "$work/player.raw"
if ! cmp -s "$work/example.raw" "$work/player.raw"; then
    echo "run_c_client: the example's samples are not zltplay's" >&2
    exit 1
fi
grep -q '^44100 Hz, 2 channels, ' "$work/example.err"
