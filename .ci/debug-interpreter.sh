#!/usr/bin/env bash
# Whole test suite under Debian's debug interpreter: reference-count checks
# (sys.gettotalrefcount) run for real and the interpreter's own assertions are on.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/debug-interpreter"
PY="$DIR/venv/bin/python"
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

# The cryptography wheel is abi3 and cffi's is the release ABI, which debug builds load
# too (one ABI since 3.8), so PyPI's wheels serve it; never build them from source here.
# pip itself leaves files unclosed, which a debug interpreter reports.
say "venv and velloran for $("$PYTHON_DBG" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))') in $DIR"
export PYTHONWARNINGS=ignore::ResourceWarning
module_venv "$DIR" "$PYTHON_DBG" \
    "--only-binary=cryptography,cffi setuptools wheel cryptography" --extra test
run "$PY" -c 'import cryptography; from cryptography.hazmat.primitives import hashes
hashes.Hash(hashes.SHA256()).finalize(); print("cryptography", cryptography.__version__, "loads")'
unset PYTHONWARNINGS
(cd "$DIR" && run "$PY" -c 'import sys, velloran; print(velloran.__file__, "totalrefcount", sys.gettotalrefcount())')

# The tests of the copy the module was built from, whatever changes in the tree meanwhile.
say "test suite under the debug interpreter"
cd "$DIR/src"
run "$PY" -X faulthandler -m pytest tests -q -p no:cacheprovider

say "debug interpreter run passed in ${SECONDS}s"
