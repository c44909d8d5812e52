#!/usr/bin/env bash
# Checks the [tool.cibuildwheel] configuration in pyproject.toml and the release
# workflow without building anything. Two pinned cibuildwheel releases share the
# configuration: each must select exactly its own wheels on every platform, and the
# per-wheel options (test command and extra, environment) must resolve as intended
# under each. The workflow must run those two releases, follow GitHub's workflow schema
# (check-jsonschema) and pass zizmor's audits (configured in .github/zizmor.yml). Needs
# PyPI only to install the tools; the checks themselves run offline.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/wheels-config"
SAY_PREFIX="=== wheels-config:"

# Keep in step with pyproject.toml. The last line that still builds CPython 3.7 and 3.8,
# and what it runs with so that it leaves 3.9 and later to the newer release:
OLD="2.23.4"
OLD_ENV=("CIBW_PROJECT_REQUIRES_PYTHON=<3.9")
OLD_PYS=(cp37 cp38)
# The release that builds the rest; it no longer knows 3.7 and 3.8.
NEW="4.3.5"
NEW_PYS=(cp39 cp310 cp311 cp312 cp313 cp314 cp315)

# Both run on CPython 3.11 (4.x needs 3.11 or later).
python="$(pyenv_python 3.11)"
for version in "$OLD" "$NEW"; do
    say "venv with cibuildwheel==$version in $DIR/cibuildwheel-$version"
    make_venv "$DIR/cibuildwheel-$version" "$python" "cibuildwheel==$version"
done
WORKFLOW=.github/workflows/release.yml
say "venv with check-jsonschema and zizmor in $DIR/workflow-checks"
make_venv "$DIR/workflow-checks" "$python" "check-jsonschema zizmor"

# Without network from here on, when this machine lets us drop it.
OFFLINE=()
if unshare --net true 2>/dev/null; then
    OFFLINE=(unshare --net)
else
    echo "wheels-config: cannot drop the network (unshare refused); running the checks with it"
fi

# Runs a command of the venv of cibuildwheel VERSION in the project, offline, with the
# environment that release is run with: cibw VERSION COMMAND ARG...
cibw() {
    local version="$1" command="$2"
    shift 2
    local env=(CI=true)
    [[ "$version" != "$OLD" ]] || env+=("${OLD_ENV[@]}")
    (cd "$REPO" && env "${env[@]}" "${OFFLINE[@]}" "$DIR/cibuildwheel-$version/bin/$command" "$@")
}

# Prints the intended identifiers on PLATFORM for the CPython tags given: wheels PLATFORM PY...
wheels() {
    local platform="$1" py
    shift
    for py in "$@"; do
        case "$platform" in
            linux) echo "$py-manylinux_x86_64" ;;
            windows) echo "$py-win_amd64"; echo "$py-win32" ;;
            # CPython 3.7 has no Apple Silicon build.
            macos) echo "$py-macosx_x86_64"; [[ "$py" == cp37 ]] || echo "$py-macosx_arm64" ;;
        esac
    done | sort
}

failures=0

# check_platform VERSION PLATFORM PY...
check_platform() {
    local version="$1" platform="$2" expected actual
    shift 2
    expected="$(wheels "$platform" "$@")"
    say "cibuildwheel $version --print-build-identifiers --platform $platform"
    if ! actual="$(cibw "$version" cibuildwheel --print-build-identifiers --platform "$platform" . | sort)"; then
        echo "FAIL: cibuildwheel $version refused the configuration for $platform"
        failures=$((failures + 1))
        return
    fi
    printf '%s\n' "$actual"
    if [[ "$actual" == "$expected" ]]; then
        echo "ok: $version selects the intended $(wc -l <<<"$expected") wheels for $platform"
    else
        echo "FAIL: $version's $platform identifiers differ from the intended set (< intended, > selected):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
        failures=$((failures + 1))
    fi
}

# Resolves the options of some wheels with cibuildwheel's own parser: check_options VERSION PY...
check_options() {
    say "cibuildwheel $1: resolved options per wheel"
    cibw "$1" python - "${@:2}" <<'EOF' || failures=$((failures + 1))
import dataclasses
import os
import sys
from pathlib import Path

from cibuildwheel.options import CommandLineArguments, compute_options

args = dataclasses.replace(CommandLineArguments.defaults(), package_dir=Path("."))
PIP = {"PIP_ONLY_BINARY": "cryptography"}
cases = [
    ("linux", "cp37-manylinux_x86_64", PIP),
    ("linux", "cp39-manylinux_x86_64", PIP),
    ("linux", "cp315-manylinux_x86_64", PIP),
    ("windows", "cp37-win32", PIP),
    ("windows", "cp38-win_amd64", PIP),
    ("windows", "cp39-win32", PIP),
    ("windows", "cp315-win32", PIP),
    ("windows", "cp315-win_amd64", PIP),
    ("macos", "cp37-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13")),
    ("macos", "cp38-macosx_arm64", PIP),
    ("macos", "cp313-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13")),
    # Below 10.15 cibuildwheel 4 would raise it for these, with a warning.
    ("macos", "cp314-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15")),
    ("macos", "cp315-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15")),
    ("macos", "cp315-macosx_arm64", PIP),
]
bad = 0
for platform, ident, env in cases:
    if ident.split("-")[0] not in sys.argv[1:]:
        continue  # the other release builds it
    options = compute_options(platform, args, os.environ)
    build = options.build_options(ident)
    got = {
        "environment": build.environment.as_dictionary({}),
        "test_command": build.test_command,
        "test_extras": build.test_extras,
        "tested": options.globals.test_selector(ident),
    }
    want = {
        "environment": env,
        "test_command": "pytest {project}/tests",
        "test_extras": "[test]",
        "tested": True,
    }
    status = "ok" if got == want else "FAIL"
    bad += got != want
    print("%s: %s %s" % (status, ident, got))
    if got != want:
        print("      intended %s" % (want,))
sys.exit(1 if bad else 0)
EOF
}

for platform in linux windows macos; do
    check_platform "$OLD" "$platform" "${OLD_PYS[@]}"
    check_platform "$NEW" "$platform" "${NEW_PYS[@]}"
done
check_options "$OLD" "${OLD_PYS[@]}"
check_options "$NEW" "${NEW_PYS[@]}"

say "the release workflow $WORKFLOW"
for version in "$OLD" "$NEW"; do
    if grep -qF "cibuildwheel: \"$version\"" "$REPO/$WORKFLOW"; then
        echo "ok: the workflow runs cibuildwheel $version"
    else
        echo "FAIL: the workflow does not run cibuildwheel $version"
        failures=$((failures + 1))
    fi
done
(cd "$REPO" && run "${OFFLINE[@]}" "$DIR/workflow-checks/bin/check-jsonschema" \
    --builtin-schema vendor.github-workflows "$WORKFLOW") || failures=$((failures + 1))
(cd "$REPO" && run "${OFFLINE[@]}" "$DIR/workflow-checks/bin/zizmor" --offline \
    --config .github/zizmor.yml "$WORKFLOW") || failures=$((failures + 1))

if ((failures)); then
    say "FAILED ($failures check(s))"
    exit 1
fi
say "all checks passed"
