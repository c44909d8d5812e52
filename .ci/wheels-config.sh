#!/usr/bin/env bash
# Checks the [tool.cibuildwheel] configuration in pyproject.toml without building
# anything: the pinned cibuildwheel must select exactly the intended wheels on each
# platform, and the per-wheel options (test command, environment) must resolve as
# intended. Needs PyPI only to install cibuildwheel; the checks themselves run offline.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${VELLORAN_CI_WORK:-$ROOT/build/ci}"
DIR="$WORK/wheels-config"
# The last release line that still builds CPython 3.7; keep in step with pyproject.toml.
CIBW_VERSION="2.23.4"
SAY_PREFIX="=== wheels-config:"

say "venv with cibuildwheel==$CIBW_VERSION in $DIR/venv"
VENV="$DIR/venv"
if [[ ! -x "$VENV/bin/python" ]]; then
    python="$(pyenv_python 3.11)" || { echo "wheels-config: no CPython 3.11 under $(pyenv_root)/versions" >&2; exit 1; }
    mkdir -p "$DIR"
    "$python" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --disable-pip-version-check "cibuildwheel==$CIBW_VERSION"

# Without network from here on, when this machine lets us drop it.
OFFLINE=()
if unshare --net true 2>/dev/null; then
    OFFLINE=(unshare --net)
else
    echo "wheels-config: cannot drop the network (unshare refused); running the checks with it"
fi

failures=0

check_platform() {
    local platform="$1"
    shift
    local expected actual
    expected="$(printf '%s\n' "$@" | sort)"
    say "cibuildwheel --print-build-identifiers --platform $platform"
    if ! actual="$(cd "$ROOT" && CI=true "${OFFLINE[@]}" "$VENV/bin/cibuildwheel" \
            --print-build-identifiers --platform "$platform" . | sort)"; then
        echo "FAIL: cibuildwheel refused the configuration for $platform"
        failures=$((failures + 1))
        return
    fi
    printf '%s\n' "$actual"
    if [[ "$actual" == "$expected" ]]; then
        echo "ok: $platform selects the intended $# wheels"
    else
        echo "FAIL: $platform identifiers differ from the intended set (< intended, > selected):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
        failures=$((failures + 1))
    fi
}

PYS=(cp37 cp38 cp39 cp310 cp311 cp312 cp313)

linux=()
windows=()
macos=()
for py in "${PYS[@]}"; do
    linux+=("$py-manylinux_x86_64")
    windows+=("$py-win_amd64" "$py-win32")
    macos+=("$py-macosx_x86_64")
    # CPython 3.7 has no Apple Silicon build.
    [[ "$py" == cp37 ]] || macos+=("$py-macosx_arm64")
done

check_platform linux "${linux[@]}"
check_platform windows "${windows[@]}"
check_platform macos "${macos[@]}"

say "resolved options per wheel (cibuildwheel's own option parser)"
if ! (cd "$ROOT" && CI=true "${OFFLINE[@]}" "$VENV/bin/python" - <<'EOF'
import dataclasses
import os
import sys
from pathlib import Path

from cibuildwheel.options import CommandLineArguments, compute_options

args = dataclasses.replace(CommandLineArguments.defaults(), package_dir=Path("."))
PIP = {"PIP_ONLY_BINARY": "cryptography"}
MAC_INTEL = dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13")
cases = [
    ("linux", "cp37-manylinux_x86_64", PIP),
    ("linux", "cp313-manylinux_x86_64", PIP),
    ("windows", "cp37-win32", PIP),
    ("windows", "cp313-win32", PIP),
    ("windows", "cp313-win_amd64", PIP),
    ("macos", "cp37-macosx_x86_64", MAC_INTEL),
    ("macos", "cp313-macosx_x86_64", MAC_INTEL),
    ("macos", "cp313-macosx_arm64", PIP),
]
bad = 0
for platform, ident, env in cases:
    options = compute_options(platform, args, os.environ)
    build = options.build_options(ident)
    got = {
        "environment": build.environment.as_dictionary({}),
        "test_command": build.test_command,
        "test_requires": build.test_requires,
        "tested": options.globals.test_selector(ident),
    }
    want = {
        "environment": env,
        "test_command": "pytest {project}/tests",
        "test_requires": ["pytest", "hypothesis"],
        "tested": True,
    }
    status = "ok" if got == want else "FAIL"
    bad += got != want
    print("%s: %s %s" % (status, ident, got))
    if got != want:
        print("      intended %s" % (want,))
sys.exit(1 if bad else 0)
EOF
); then
    failures=$((failures + 1))
fi

if ((failures)); then
    say "FAILED ($failures check(s))"
    exit 1
fi
say "all checks passed"
