#!/usr/bin/env bash
# Runs the tests of zlt for Python (this folder) with pytest against the
# build tree's libzlt.so and programs.
# usage: run_pytest.sh PYTHON LIBRARY ZLTPLAY ZLTCODER SOURCE_DIR [SANITIZERS [CC]]
set -euo pipefail
python=$1
library=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/python_env.sh"
python_test_start zlt-pytest "${6:-}" "${7:-gcc}"
export ZLT_LIBRARY=$library ZLTPLAY_PATH=$3 ZLTCODER_PATH=$4 PYTHONPATH=$5/python
# The tests run from the scratch folder, so that nothing of the run is left
# in the tree.
cd "$work"
env "${python_env_vars[@]}" "$python" -m pytest -q -p no:cacheprovider --rootdir "$here" "$here"
