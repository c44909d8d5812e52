#!/usr/bin/env bash
# Checks the [tool.cibuildwheel] configuration in pyproject.toml and the workflows
# without building anything. Two pinned cibuildwheel releases share the configuration:
# each must select exactly its own wheels on every platform (the CPython releases of
# .ci/interpreters.txt; Linux glibc and musl wheels for x86_64 and aarch64, Windows
# AMD64 and x86, macOS x86_64 and arm64), and the per-wheel options (test command and
# extra, environment, container image) must resolve as intended under each. The release
# workflow's wheel jobs, each run with its own release, architectures and Python range,
# must together select every intended wheel exactly once, each on a runner that can
# test it. The workflows must pin what they pip-install, follow GitHub's workflow schema
# (check-jsonschema) and pass zizmor's audits (configured in .github/zizmor.yml). Needs
# PyPI only to install the tools; the checks themselves run offline.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/wheels-config"
SAY_PREFIX="=== wheels-config:"

# Keep in step with pyproject.toml and release.yml. The last line that still builds
# CPython 3.7 and 3.8, and what it runs with so that it leaves 3.9 and later to the newer
# release, which builds the rest and no longer knows 3.7 and 3.8.
OLD="2.23.4"
OLD_ENV=("CIBW_PROJECT_REQUIRES_PYTHON=<3.9")
NEW="4.3.5"
OLD_PYS=()
NEW_PYS=()
for minor in $(interpreters); do
    case "$minor" in
        3.7 | 3.8) OLD_PYS+=("cp${minor/./}") ;;
        *) NEW_PYS+=("cp${minor/./}") ;;
    esac
done
RELEASE=.github/workflows/release.yml
WORKFLOWS=("$RELEASE" .github/workflows/ci.yml)

# Both run on CPython 3.11 (4.x needs 3.11 or later).
python="$(pyenv_python 3.11)"
for version in "$OLD" "$NEW"; do
    say "venv with cibuildwheel==$version in $DIR/cibuildwheel-$version"
    make_venv "$DIR/cibuildwheel-$version" "$python" "cibuildwheel==$version"
done
say "venv with check-jsonschema and zizmor in $DIR/workflow-checks"
make_venv "$DIR/workflow-checks" "$python" "check-jsonschema==0.39.0 zizmor==1.33.1"

# Without network from here on, when this machine lets us drop it.
OFFLINE=()
if unshare --net true 2>/dev/null; then
    OFFLINE=(unshare --net)
else
    echo "wheels-config: cannot drop the network (unshare refused); running the checks with it"
fi

# Runs a command of the venv of cibuildwheel VERSION in the project, offline, with the
# environment that release is run with, or with the NAME=VALUE words of the array
# CIBW_ENV when it has any: cibw VERSION COMMAND ARG...
CIBW_ENV=()
cibw() {
    local version="$1" command="$2"
    shift 2
    local env=(CI=true)
    if ((${#CIBW_ENV[@]})); then
        env+=("${CIBW_ENV[@]}")
    elif [[ "$version" == "$OLD" ]]; then
        env+=("${OLD_ENV[@]}")
    fi
    (cd "$REPO" && env "${env[@]}" "${OFFLINE[@]}" "$DIR/cibuildwheel-$version/bin/$command" "$@")
}

# Prints the intended identifiers on PLATFORM for the CPython tags given: wheels PLATFORM PY...
wheels() {
    local platform="$1" py libc arch
    shift
    for py in "$@"; do
        case "$platform" in
            linux)
                for libc in manylinux musllinux; do
                    for arch in x86_64 aarch64; do echo "$py-${libc}_$arch"; done
                done
                ;;
            windows) echo "$py-win_amd64"; echo "$py-win32" ;;
            # CPython 3.7 has no Apple Silicon build.
            macos) echo "$py-macosx_x86_64"; [[ "$py" == cp37 ]] || echo "$py-macosx_arm64" ;;
        esac
    done | sort
}

failures=0

# Prints OK after "ok: " when two sorted lists (one item a line) are equal; else FAIL
# after "FAIL: " and their diff, and counts a failure: same_set EXPECTED ACTUAL OK FAIL
same_set() {
    if [[ "$2" == "$1" ]]; then
        echo "ok: $3"
    else
        echo "FAIL: $4:"
        diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") || true
        failures=$((failures + 1))
    fi
}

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
    same_set "$expected" "$actual" \
        "$version selects the intended $(wc -l <<<"$expected") wheels for $platform" \
        "$version's $platform identifiers differ from the intended set (< intended, > selected)"
}

# Resolves the options of some wheels with cibuildwheel's own parser: check_options VERSION PY...
check_options() {
    say "cibuildwheel $1: resolved options per wheel"
    cibw "$1" python - "$@" <<'EOF' || failures=$((failures + 1))
import dataclasses
import os
import sys
from pathlib import Path

from cibuildwheel.options import CommandLineArguments, compute_options

args = dataclasses.replace(CommandLineArguments.defaults(), package_dir=Path("."))
PIP = {"PIP_ONLY_BINARY": "cryptography"}
# The container image of each Linux wheel: each release's default manylinux image, and
# musllinux_1_2 for both.
MANYLINUX = {"2.23.4": "manylinux2014", "4.3.5": "manylinux_2_28"}[sys.argv[1]]
cases = [
    ("linux", "cp37-manylinux_x86_64", PIP),
    ("linux", "cp38-manylinux_aarch64", PIP),
    ("linux", "cp37-musllinux_x86_64", PIP),
    ("linux", "cp38-musllinux_aarch64", PIP),
    ("linux", "cp39-manylinux_x86_64", PIP),
    ("linux", "cp315-manylinux_x86_64", PIP),
    ("linux", "cp313-manylinux_aarch64", PIP),
    ("linux", "cp39-musllinux_x86_64", PIP),
    ("linux", "cp315-musllinux_aarch64", PIP),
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
    if ident.split("-")[0] not in sys.argv[2:]:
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
    if platform == "linux":
        libc, arch = ident.split("-")[1].split("_", 1)
        images = build.manylinux_images if libc == "manylinux" else build.musllinux_images
        # The image's name without registry and date, e.g. musllinux_1_2_x86_64.
        got["image"] = (images or {}).get(arch, "").split("/")[-1].split(":")[0].split("@")[0]
        want["image"] = (MANYLINUX if libc == "manylinux" else "musllinux_1_2") + "_" + arch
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

# The runners the release workflow uses: the platform of each, and the architectures
# of the wheels cibuildwheel tests there (Apple Silicon runs x86_64 under Rosetta).
declare -A RUNNER_PLATFORM=(
    [ubuntu-latest]=linux [ubuntu-24.04-arm]=linux [windows-latest]=windows
    [macos-15-intel]=macos [macos-15]=macos
)
declare -A RUNNER_TESTS=(
    [ubuntu-latest]="x86_64" [ubuntu-24.04-arm]="aarch64" [windows-latest]="amd64 win32"
    [macos-15-intel]="x86_64" [macos-15]="arm64 x86_64"
)

# Prints the wheel jobs of the release workflow, one a line: runner, architectures
# (commas), cibuildwheel release, Python range.
release_jobs() {
    "$DIR/workflow-checks/bin/python" - "$REPO/$RELEASE" <<'EOF'
import sys

from ruamel.yaml import YAML

with open(sys.argv[1]) as workflow:
    jobs = YAML(typ="safe").load(workflow)["jobs"]
for job in jobs["wheels"]["strategy"]["matrix"]["include"]:
    print(job["os"], job["archs"].replace(" ", ","), job["cibuildwheel"], job["requires-python"])
EOF
}

# Each wheel job selects, under the environment it runs with, wheels that its runner can
# test; all of them together select every intended wheel once.
check_jobs() {
    local os archs version requires ident arch selected=() expected actual jobs
    say "the wheel jobs of $RELEASE"
    if ! jobs="$(release_jobs)"; then
        echo "FAIL: cannot read the jobs"
        failures=$((failures + 1))
        return
    fi
    while read -r os archs version requires; do
        archs="${archs//,/ }"
        if [[ -z "${RUNNER_PLATFORM[$os]:-}" ]]; then
            echo "FAIL: a job runs on $os, a runner this check does not know"
            failures=$((failures + 1))
            continue
        fi
        CIBW_ENV=("CIBW_ARCHS=$archs" "CIBW_PROJECT_REQUIRES_PYTHON=$requires")
        if ! actual="$(cibw "$version" cibuildwheel --print-build-identifiers \
                --platform "${RUNNER_PLATFORM[$os]}" .)"; then
            echo "FAIL: cibuildwheel $version refuses the job on $os ($archs)"
            failures=$((failures + 1))
            actual=""
        fi
        CIBW_ENV=()
        echo "$os, cibuildwheel $version, archs $archs, Python $requires: ${actual//$'\n'/ }"
        if [[ -z "$actual" ]]; then
            echo "FAIL: that job builds nothing"
            failures=$((failures + 1))
        fi
        for ident in $actual; do
            arch="${ident#*-}"
            arch="${arch#*_}"
            if [[ " ${RUNNER_TESTS[$os]} " != *" $arch "* ]]; then
                echo "FAIL: $ident cannot be tested on $os"
                failures=$((failures + 1))
            fi
            selected+=("$ident")
        done
    done <<<"$jobs"
    expected="$(for platform in linux windows macos; do
        wheels "$platform" "${OLD_PYS[@]}" "${NEW_PYS[@]}"
    done | sort)"
    actual="$(printf '%s\n' "${selected[@]}" | sort)"
    same_set "$expected" "$actual" \
        "the jobs build the intended $(wc -l <<<"$expected") wheels, each once and tested" \
        "the jobs' wheels differ from the intended set (< intended, > built)"
}
check_jobs

say "the workflows ${WORKFLOWS[*]}"
for version in "$OLD" "$NEW"; do
    if grep -qF "cibuildwheel: \"$version\"" "$REPO/$RELEASE"; then
        echo "ok: the release workflow runs cibuildwheel $version"
    else
        echo "FAIL: the release workflow does not run cibuildwheel $version"
        failures=$((failures + 1))
    fi
done
# Whatever a workflow pip-installs is pinned: every word after the options is NAME==VERSION.
if unpinned="$(cd "$REPO" && grep -nE 'pip install' "${WORKFLOWS[@]}" \
        | grep -vE 'pip install( -[A-Za-z-]+)*( "?[A-Za-z0-9_.-]+==[^ ]+)+$')"; then
    echo "FAIL: unpinned pip installs:"
    echo "$unpinned"
    failures=$((failures + 1))
else
    echo "ok: every pip install in the workflows pins its versions"
fi
(cd "$REPO" && run "${OFFLINE[@]}" "$DIR/workflow-checks/bin/check-jsonschema" \
    --builtin-schema vendor.github-workflows "${WORKFLOWS[@]}") || failures=$((failures + 1))
(cd "$REPO" && run "${OFFLINE[@]}" "$DIR/workflow-checks/bin/zizmor" --offline \
    --config .github/zizmor.yml "${WORKFLOWS[@]}") || failures=$((failures + 1))

if ((failures)); then
    say "FAILED ($failures check(s))"
    exit 1
fi
say "all checks passed"
