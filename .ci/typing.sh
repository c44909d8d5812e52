#!/usr/bin/env bash
# Type stub checks on CPython 3.11: builds a wheel from the work tree and installs it,
# checks that it ships the extension and its stub package, compares the stubs with the
# built module (mypy's stubtest) and checks a typed usage example with `mypy --strict`
# before running that example for real.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/typing"
PY="$DIR/venv/bin/python"
MYPY_VERSION="2.4.1"
SAY_PREFIX="=== typing:"

BASE_PYTHON="$(pyenv_python 3.11)"
say "venv from $BASE_PYTHON with mypy==$MYPY_VERSION and the wheel in $DIR"
module_venv "$DIR" "$BASE_PYTHON" "mypy==$MYPY_VERSION setuptools wheel"
WHEEL="$(ls "$DIR"/dist/velloran-*.whl)"

say "wheel contents: $(basename "$WHEEL")"
"$PY" - "$WHEEL" <<'EOF'
import re
import sys
import zipfile

names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print("\n".join(names))
payload = [n for n in names if ".dist-info/" not in n]
extensions = [n for n in payload if re.fullmatch(r"velloran(\.[\w-]+)?\.(so|pyd)", n)]
problems = []
if len(extensions) != 1:
    problems.append("expected one top-level velloran extension, found %s" % extensions)
if "velloran-stubs/__init__.pyi" not in payload:
    problems.append("velloran-stubs/__init__.pyi is missing")
extra = sorted(set(payload) - set(extensions) - {"velloran-stubs/__init__.pyi"})
if extra:
    problems.append("unexpected files: %s" % extra)
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
EOF

# From a directory outside the tree, so that only the installed module and stubs count.
cd "$DIR"
export MYPY_CACHE_DIR="$DIR/mypy-cache"

say "stubtest against the built module"
run "$PY" -m mypy.stubtest velloran

say "mypy --strict on the typed usage example"
run "$PY" -m mypy --strict --no-incremental "$DIR/src/tests/typing/usage.py"

say "run the typed usage example"
run "$PY" "$DIR/src/tests/typing/usage.py"

say "all checks passed"
