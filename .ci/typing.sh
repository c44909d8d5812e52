#!/usr/bin/env bash
# Type stub checks on CPython 3.11: builds a wheel from the work tree, checks that it
# ships the extension and its stub package, installs it, compares the stubs with the
# built module (mypy's stubtest) and checks a typed usage example with `mypy --strict`
# before running that example for real.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${VELLORAN_CI_WORK:-$ROOT/build/ci}"
DIR="$WORK/typing"
MYPY_VERSION="2.4.1"
ALLOWLIST="$ROOT/tests/typing/stubtest-allowlist.txt"
SAY_PREFIX="=== typing:"

VENV="$DIR/venv"
PY="$VENV/bin/python"
say "venv (CPython 3.11, mypy==$MYPY_VERSION) in $VENV"
if [[ ! -x "$PY" ]]; then
    python="$(pyenv_python 3.11)" || { echo "typing: no CPython 3.11 under $(pyenv_root)/versions" >&2; exit 1; }
    mkdir -p "$DIR"
    run "$python" -m venv "$VENV"
fi
run "$PY" -m pip install -q --disable-pip-version-check "mypy==$MYPY_VERSION" setuptools wheel

# Build from a copy so that the work tree gets no build/ or egg-info litter.
say "wheel from a copy of the work tree"
rm -rf "$DIR/src" "$DIR/dist"
mkdir -p "$DIR/dist"
copy_tree "$ROOT" "$DIR/src"
run "$PY" -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation \
    -w "$DIR/dist" "$DIR/src"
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

say "install the wheel (with its dependencies)"
run "$PY" -m pip uninstall -q -y velloran >/dev/null 2>&1 || true
run "$PY" -m pip install -q --disable-pip-version-check "$WHEEL"

# From a directory outside the tree, so that only the installed module and stubs count.
cd "$DIR"
export MYPY_CACHE_DIR="$DIR/mypy-cache"

say "stubtest against the built module"
stubtest_args=(velloran)
if [[ -f "$ALLOWLIST" ]]; then
    stubtest_args+=(--allowlist "$ALLOWLIST")
fi
run "$PY" -m mypy.stubtest "${stubtest_args[@]}"

say "mypy --strict on the typed usage example"
run "$PY" -m mypy --strict --no-incremental "$ROOT/tests/typing/usage.py"

say "run the typed usage example"
run "$PY" "$ROOT/tests/typing/usage.py"

say "all checks passed"
