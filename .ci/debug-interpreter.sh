#!/usr/bin/env bash
# Whole test suite under Debian's debug interpreter: reference-count checks
# (sys.gettotalrefcount) run for real and the interpreter's own assertions are on.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${VELLORAN_CI_WORK:-$ROOT/build/ci}/debug-interpreter"
VENV="$WORK/venv"
SECONDS=0

# Debian packages, installed only when missing: the debug interpreter, its headers
# (libpython3.X-dbg, pulled in by python3-dbg), venv support and the C++ compiler.
say "Debian packages (Debian $(cat /etc/debian_version))"
need_packages python3-dbg python3-venv g++

PYTHON_DBG=/usr/bin/python3-dbg
run "$PYTHON_DBG" - <<'EOF'
import os, sys, sysconfig
assert hasattr(sys, "gettotalrefcount"), "not a debug interpreter"
header = os.path.join(sysconfig.get_paths()["include"], "Python.h")
assert os.path.exists(header), "missing debug headers: " + header
print(sys.version.split()[0], "abiflags=%r" % sys.abiflags, header)
EOF

# A venv made by the debug interpreter. The cryptography wheel is abi3 and cffi's is
# the release ABI, which debug builds load too (one ABI since 3.8), so PyPI's wheels
# serve it; never build them from source here.
say "venv $VENV"
make_venv "$VENV" "$PYTHON_DBG" 'import sys; sys.gettotalrefcount'
PY="$VENV/bin/python"
# (pip itself leaves files unclosed, which a debug interpreter reports.)
export PYTHONWARNINGS=ignore::ResourceWarning
run "$PY" -m pip install -q --only-binary=cryptography,cffi \
    pytest hypothesis setuptools wheel cryptography
run "$PY" -c 'import cryptography; from cryptography.hazmat.primitives import hashes
hashes.Hash(hashes.SHA256()).finalize(); print("cryptography", cryptography.__version__, "loads")'

# The module is built from a copy of the tree, so no build directory is shared with
# builds for other interpreters or flags.
say "build and install velloran for $("$PY" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
run rm -rf "$WORK/src"
copy_tree "$ROOT" "$WORK/src"
run "$PY" -m pip install -q --no-build-isolation --no-deps --force-reinstall "$WORK/src"
unset PYTHONWARNINGS
(cd "$WORK" && run "$PY" -c 'import sys, velloran; print(velloran.__file__, "totalrefcount", sys.gettotalrefcount())')

say "test suite under the debug interpreter"
cd "$ROOT"
run "$PY" -X faulthandler -m pytest tests -q -p no:cacheprovider

say "debug interpreter run passed in ${SECONDS}s"
