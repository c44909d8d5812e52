#!/usr/bin/env bash
# Checks the [tool.cibuildwheel] configuration in pyproject.toml and the workflows
# without building anything. Two pinned cibuildwheel releases share the configuration:
# each must select exactly its own wheels on every platform (the CPython releases of
# .ci/interpreters.txt; Linux glibc and musl wheels for x86_64 and aarch64, Windows
# AMD64 and x86, macOS x86_64 and arm64; and the free-threaded 3.14 and 3.15 but where
# cryptography has no wheel to test them with), and the per-wheel options (test command
# and extra, environment, what runs before the tests, container image) must resolve as
# intended under each. The release workflow's wheel jobs for tags, each run with its own
# release, architectures and Python range, must together select every intended wheel
# exactly once, each on a runner that can test it; its pull-request job is one Linux job
# of them. The workflows must run the intended jobs on each event, give `contents: read`
# to every job that checks out, let the release publish only from a tag that names the
# version in pyproject.toml (its tag step is run here on a matching and a mismatched
# tag), pin what they pip-install, follow GitHub's workflow schema (check-jsonschema) and
# pass zizmor's audits (configured in .github/zizmor.yml). Needs PyPI only to install the
# tools; the checks themselves run offline.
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
# The free-threaded builds that get wheels, built by the newer release.
NEW_PYS+=(cp314t cp315t)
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
            # cryptography has no free-threaded 3.15 wheel for 32-bit Windows or Intel
            # macOS, so the suite cannot test one there.
            windows) echo "$py-win_amd64"; [[ "$py" == cp315t ]] || echo "$py-win32" ;;
            # CPython 3.7 has no Apple Silicon build.
            macos)
                [[ "$py" == cp315t ]] || echo "$py-macosx_x86_64"
                [[ "$py" == cp37 ]] || echo "$py-macosx_arm64"
                ;;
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
# cffi has no wheel for these test environments: they compile it (on musl with libffi's
# headers, which the image lacks).
LIBFFI = "apk add --no-cache libffi-dev"
cases = [
    ("linux", "cp37-manylinux_x86_64", PIP, ""),
    ("linux", "cp38-manylinux_aarch64", PIP, ""),
    ("linux", "cp37-musllinux_x86_64", PIP, LIBFFI),
    ("linux", "cp37-musllinux_aarch64", PIP, LIBFFI),
    ("linux", "cp38-musllinux_x86_64", PIP, LIBFFI),
    ("linux", "cp38-musllinux_aarch64", PIP, LIBFFI),
    ("linux", "cp39-manylinux_x86_64", PIP, ""),
    ("linux", "cp315-manylinux_x86_64", PIP, ""),
    ("linux", "cp313-manylinux_aarch64", PIP, ""),
    ("linux", "cp39-musllinux_x86_64", PIP, ""),
    ("linux", "cp315-musllinux_aarch64", PIP, ""),
    ("linux", "cp314t-manylinux_x86_64", PIP, ""),
    ("linux", "cp315t-musllinux_aarch64", PIP, ""),
    ("windows", "cp37-win32", PIP, ""),
    ("windows", "cp38-win_amd64", PIP, ""),
    ("windows", "cp39-win32", PIP, ""),
    ("windows", "cp315-win32", PIP, ""),
    ("windows", "cp315-win_amd64", PIP, ""),
    ("windows", "cp314t-win32", PIP, ""),
    ("windows", "cp315t-win_amd64", PIP, ""),
    ("macos", "cp37-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13"), ""),
    ("macos", "cp38-macosx_arm64", PIP, ""),
    ("macos", "cp313-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13"), ""),
    # Below 10.15 cibuildwheel 4 would raise it for these, with a warning.
    ("macos", "cp314-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp315-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp314t-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp315-macosx_arm64", PIP, ""),
    ("macos", "cp315t-macosx_arm64", PIP, ""),
]
bad = 0
for platform, ident, env, before_test in cases:
    if ident.split("-")[0] not in sys.argv[2:]:
        continue  # the other release builds it
    options = compute_options(platform, args, os.environ)
    build = options.build_options(ident)
    got = {
        "environment": build.environment.as_dictionary({}),
        "test_command": build.test_command,
        "test_extras": build.test_extras,
        "tested": options.globals.test_selector(ident),
        "before_test": build.before_test or "",
    }
    want = {
        "environment": env,
        "test_command": "pytest {project}/tests",
        "test_extras": "[test]",
        "tested": True,
        "before_test": before_test,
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

# Prints the matrix entries of the wheel job JOB of the release workflow, one a line:
# runner, architectures (commas), cibuildwheel release, Python range: release_jobs JOB
release_jobs() {
    "$DIR/workflow-checks/bin/python" - "$REPO/$RELEASE" "$1" <<'EOF'
import sys

from ruamel.yaml import YAML

with open(sys.argv[1]) as workflow:
    jobs = YAML(typ="safe").load(workflow)["jobs"]
for job in jobs[sys.argv[2]]["strategy"]["matrix"]["include"]:
    print(job["os"], job["archs"].replace(" ", ","), job["cibuildwheel"], job["requires-python"])
EOF
}

# Each entry of the wheel job JOB selects, under the environment it runs with, wheels
# that its runner can test. With `all`, the entries together select every intended wheel
# once; with `linux-subset`, JOB is one Linux entry whose wheels are intended ones:
# check_jobs JOB all|linux-subset
check_jobs() {
    local job="$1" rule="$2" os archs version requires ident arch selected=() expected actual
    local jobs entries=0 others=0
    say "the wheel job $job of $RELEASE"
    if ! jobs="$(release_jobs "$job")"; then
        echo "FAIL: cannot read the job $job"
        failures=$((failures + 1))
        return
    fi
    while read -r os archs version requires; do
        archs="${archs//,/ }"
        entries=$((entries + 1))
        if [[ -z "${RUNNER_PLATFORM[$os]:-}" ]]; then
            echo "FAIL: a job runs on $os, a runner this check does not know"
            failures=$((failures + 1))
            continue
        fi
        [[ "${RUNNER_PLATFORM[$os]}" == linux ]] || others=$((others + 1))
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
    if [[ "$rule" == all ]]; then
        same_set "$expected" "$actual" \
            "the jobs build the intended $(wc -l <<<"$expected") wheels, each once and tested" \
            "the jobs' wheels differ from the intended set (< intended, > built)"
    elif ((entries != 1 || others)); then
        echo "FAIL: $job is not one Linux job ($entries entries, $others not on Linux)"
        failures=$((failures + 1))
    else
        same_set "$actual" "$(comm -12 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))" \
            "$job is one Linux job of $(wc -l <<<"$actual") intended wheels" \
            "$job builds wheels that are not intended (> intended of them)"
    fi
}
check_jobs wheels all
check_jobs wheels-pr linux-subset

# Which jobs run on which event, their permissions, and the tag check. Each job's `if`
# is read as GitHub would for the event, in the forms these workflows use.
say "the workflows' events, permissions and tag check"
PATH="$(dirname "$python"):$PATH" "${OFFLINE[@]}" "$DIR/workflow-checks/bin/python" - "$REPO" <<'EOF' \
    || failures=$((failures + 1))
import os
import re
import subprocess
import sys
import tomllib

from ruamel.yaml import YAML

repo = sys.argv[1]
# Per workflow and event (a push of a v* tag, a pull request, a run by hand): its jobs.
INTENDED = {
    "ci.yml": {"tag": {"full-check"}, "pull_request": {"full-check"},
               "workflow_dispatch": set()},
    "release.yml": {"tag": {"sdist", "wheels", "publish"},
                    "pull_request": {"sdist", "wheels-pr"},
                    "workflow_dispatch": {"sdist", "wheels"}},
}
TAG_STEP = "the tag names the version in pyproject.toml"
bad = 0


def report(ok, text):
    global bad
    bad += not ok
    print("%s: %s" % ("ok" if ok else "FAIL", text))


def load(name):
    with open(os.path.join(repo, ".github", "workflows", name)) as workflow:
        return YAML(typ="safe").load(workflow)


def triggered(on, event):
    """Whether the workflow's `on` starts a run for the event."""
    if isinstance(on, str):
        on = [on]
    if isinstance(on, list):
        on = dict.fromkeys(on)
    if event != "tag":
        return event in on
    if "push" not in on:
        return False
    push = on["push"] or {}
    if not push:
        return True
    return any(pattern in ("v*", "*", "**") for pattern in push.get("tags", []))


def condition(expression, event):
    """The value of a job's or step's `if` for the event, in the forms used here."""
    if expression is None:
        return True
    text = re.sub(r"^\$\{\{(.*)\}\}$", r"\1", str(expression).strip())
    text = text.replace("github.event_name", repr("push" if event == "tag" else event))
    text = text.replace("github.ref_type", repr("tag" if event == "tag" else "branch"))
    text = re.sub(r"startsWith\(github\.ref, '([^']*)'\)",
                  lambda m: repr(event == "tag" and "refs/tags/v".startswith(m.group(1))), text)
    text = text.replace("&&", " and ").replace("||", " or ")
    if re.search(r"[A-Za-z_.]+\(|github\.|!(?!=)", text):
        raise SystemExit("FAIL: cannot read the condition %r" % expression)
    return eval(text, {"__builtins__": {}}, {"True": True, "False": False})


workflows = {name: load(name) for name in INTENDED}
for name, workflow in workflows.items():
    on = workflow.get("on", workflow.get(True))  # YAML 1.1 reads a bare `on` as true
    for event, intended in INTENDED[name].items():
        ran = {job for job, settings in workflow["jobs"].items()
               if triggered(on, event) and condition(settings.get("if"), event)}
        report(ran == intended, "%s on %s runs %s%s" % (
            name, event, ", ".join(sorted(ran)) or "nothing",
            "" if ran == intended else "; intended: " + (", ".join(sorted(intended)) or "nothing")))
    report(workflow.get("permissions") == {}, "%s grants nothing at the top" % name)
    for job, settings in workflow["jobs"].items():
        if any(str(step.get("uses", "")).startswith("actions/checkout@")
               for step in settings.get("steps", [])):
            contents = (settings.get("permissions") or {}).get("contents")
            report(contents in ("read", "write"),
                   "%s: %s checks out with contents: %s" % (name, job, contents))

# The tag step: in a job that publishing needs, on tags only; it passes on the tag that
# names pyproject.toml's version and stops on others.
jobs = workflows["release.yml"]["jobs"]
holders = [(job, step) for job, settings in jobs.items() for step in settings.get("steps", [])
           if step.get("name") == TAG_STEP]
report(len(holders) == 1, "release.yml has one step %r" % TAG_STEP)
if holders:
    job, step = holders[0]
    report(job in jobs["publish"].get("needs", []), "publish needs %s, where it runs" % job)
    report(condition(step.get("if"), "tag") and not condition(step.get("if"), "pull_request")
           and not condition(step.get("if"), "workflow_dispatch"), "it runs on tags only")
    with open(os.path.join(repo, "pyproject.toml"), "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    for tag, passes in (("v" + version, True), ("v" + version + ".1", False), (version, False)):
        result = subprocess.run(["bash", "-e", "-c", step["run"]], cwd=repo,
                                env=dict(os.environ, TAG=tag), capture_output=True, text=True)
        report((result.returncode == 0) == passes, "it %s on the tag %s: %s" % (
            "passes" if result.returncode == 0 else "stops", tag,
            (result.stdout + result.stderr).strip().replace("\n", " ")))
sys.exit(1 if bad else 0)
EOF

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
