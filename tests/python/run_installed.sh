#!/usr/bin/env bash
# zlt for Python as the README installs it, outside the tree:
#  1. the build installed into a scratch prefix: the package lies in the
#     directory the configured prefix puts on the interpreter's path
#     (Debian's lib/python3.X/dist-packages below /usr/local), and loads
#     the installed libzlt.so.2 by the path recorded there, without
#     ZLT_LIBRARY;
#  2. "pip install ./python" in a virtual environment that sees the
#     system's packages (numpy, setuptools), offline: no index, no build
#     isolation; the package then loads the library named by ZLT_LIBRARY.
# Each decodes a stream the installed zltcoder writes, as zltplay does.
# usage: run_installed.sh PYTHON BUILD_DIR SOURCE_DIR [SANITIZERS [CC]]
set -euo pipefail
python=$1
build=$2
src=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/python_env.sh"
python_test_start zlt-pyinstall "${4:-}" "${5:-gcc}"
fail() {
    echo "run_installed: $*" >&2
    exit 1
}
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name libzlt.so.2 -print -quit)
[ -n "$library" ] || fail "no libzlt.so.2 installed"
# The package directory below the prefix, as configured: on the
# interpreter's path when the prefix is the configured one (for /usr and
# /usr/local, where the system's Python looks).
{ read -r configured; read -r relative; } <"$build/python/install_dir.txt"
if [ "$configured" = /usr ] || [ "$configured" = /usr/local ]; then
    env "${python_env_vars[@]}" "$python" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$configured/$relative" ||
        fail "$configured/$relative is not on the path of $python"
fi
packages=$prefix/$relative
[ -f "$packages/zlt/__init__.py" ] || fail "the package is not in $packages"
"$prefix/bin/zltplay" --version >/dev/null
check='
import sys, numpy as np, zlt
expected = sys.argv[1]
assert zlt.library_path == expected, (zlt.library_path, expected)
t = np.arange(30000) / 44100
x = np.stack([0.4 * np.sin(2 * np.pi * 440 * t), 0.3 * np.sin(2 * np.pi * 550 * t)], 1)
zlt.write(sys.argv[2], x, 44100, artist="Someone")
data, rate = zlt.read(sys.argv[2], dtype="int16")
assert rate == 44100 and data.shape == (30000, 2), data.shape
assert zlt.info(sys.argv[2]).tags["artist"] == "Someone"
data.astype("<i2").tofile(sys.argv[3])
'
cd "$work"
env -u ZLT_LIBRARY "${python_env_vars[@]}" PYTHONPATH="$packages" "$python" -c "$check" "$library" a.zlt a.raw
"$prefix/bin/zltplay" --silent --raw-le a.zlt player.raw
cmp -s a.raw player.raw || fail "the installed package's samples are not zltplay's"

# The README's command, offline, in a copy of the package's folder (a build
# in place would leave its files in the tree).
cp -r "$src/python" "$work/source"
env "${python_env_vars[@]}" "$python" -m venv --system-site-packages "$work/venv"
env "${python_env_vars[@]}" "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/source" ||
    fail "pip install --no-index --no-build-isolation ./python failed"
rm -rf "$work/source"
installed=$(env "${python_env_vars[@]}" "$work/venv/bin/python" -c 'import importlib.util; print(importlib.util.find_spec("zlt").origin)')
[[ $installed == "$work/venv/"* ]] || fail "the venv's zlt is $installed"
env "${python_env_vars[@]}" ZLT_LIBRARY="$library" "$work/venv/bin/python" -c "$check" "$library" b.zlt b.raw
cmp -s a.zlt b.zlt || fail "the two installations write different streams"
cmp -s a.raw b.raw || fail "the two installations decode differently"
