#!/usr/bin/env bash
# Build velloran and run the whole test suite on the CPython releases that
# .ci/interpreters.txt takes from forky, on their release and their
# debug builds, as Debian forky ships them.
#
# A Debian forky amd64 root is made with debootstrap under $WORK/forky-root, from the
# mirror the host's apt sources use.  Inside it one sdist is made from the work tree;
# each interpreter then builds a wheel from that sdist as pip does, installs it with its
# test extra into a fresh venv and runs the suite from a copy of the tree.  The release
# interpreters' wheels are checked as the matrix step checks its wheels: repaired by
# auditwheel, checked by twine and check-wheel-contents and their metadata against the
# sdist's (on the host) before they are installed.  The debug interpreters build their own wheels (their ABI tag differs) and
# run the suite's reference-count checks for real.  The root is kept between runs (a
# marker file says it was finished), so a second run only builds and tests.  Ends with
# one line per interpreter, as the matrix step's table.
#
# Usage: bash .ci/forky.sh           (from the repository root, as root)
# Environment: VELLORAN_CI_WORK      where the root, venvs and build outputs go
#                                    (default: <repo>/build/ci)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/roots.sh"
. "$(dirname "${BASH_SOURCE[0]}")/release.sh"

SUITE=forky
VERSIONS="$(interpreters forky | paste -sd' ')"
# What the warning-free build compiles: the sources setup.py builds (no blanks in names).
CPP_SOURCES="$(sources | paste -sd' ')"
# Each interpreter with its headers, ensurepip (-venv) and its debug build, and the
# C++ compiler.  openssl is for the test that compares tokens with its command line.
PACKAGES="g++,ca-certificates,openssl"
for v in $VERSIONS; do
    PACKAGES+=",python$v,python$v-dev,python$v-venv,python$v-dbg"
done
# Where the host's CA list goes in the root: PyPI is reached through the host's
# trust settings, which the root's own ca-certificates does not know.
HOST_CA=/etc/ssl/host-ca-certificates.crt

SAY_PREFIX="=== forky:"

WORK="$(root_step_work forky "$WORK")" || exit 1
ROOT="$WORK/forky-root"
LOGS="$WORK/forky"
ROOT_WRAP=()
ROOT_ENV=(PIP_CERT="$HOST_CA" PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 PIP_NO_INPUT=1)

trap 'finish_root_step "$ROOT"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

SECONDS=0

# --- the root: forky, from the mirror that serves the host's own release ------------
MIRROR="$(host_mirror)"
# A debootstrap older than forky has no script for it; forky is made as sid is.
script="/usr/share/debootstrap/scripts/$SUITE"
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
debian_root "$ROOT" amd64 "$SUITE" "$MIRROR" "$PACKAGES" "$script"
root_time="$ROOT_TIME"
# The mirror may serve a snapshot whose Release files are past their Valid-Until.
echo 'Acquire::Check-Valid-Until "false";' > "$ROOT/etc/apt/apt.conf.d/99no-valid-until"
# Taken from the host at every run: they may have changed since the root was made.
rm -f "$ROOT/etc/resolv.conf"
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp -L /etc/ssl/certs/ca-certificates.crt "$ROOT$HOST_CA"
release_tools

# Prints the path of the first of the commands given that the root has.
root_command() {
    local c
    for c in "$@"; do
        # shellcheck disable=SC2016 # $1 is the inner shell's
        root_env sh -c 'command -v "$1"' sh "$c" && return 0
    done
    return 1
}

# One interpreter, under set -e: a fresh venv, a wheel built from the sdist (repaired and
# checked when it is a release build), installed with its test extra, then the suite, whose
# exit status is the function's; pytest's output goes to $LOGS/LABEL-pytest.log:
# suite LABEL PYTHON release|debug
suite() {
    local label="$1" python="$2" kind="$3"
    local dir="/ci/$label"
    local py="$dir/venv/bin/python" wheel
    # pip leaves files unclosed, which a debug interpreter reports.
    local quiet_pip=(PYTHONWARNINGS=ignore::ResourceWarning)

    in_root "$python" -m venv "$dir/venv"
    in_root "${quiet_pip[@]}" "$py" -m pip wheel -q --no-deps -w "$dir/built" "$SDIST"
    wheel="$(cd "$ROOT$dir/built" && ls velloran-*.whl)"
    if [ "$kind" = release ]; then
        release_wheel "$ROOT$dir/built/$wheel" "$ROOT$dir/wheel" "$ROOT$SDIST"
        wheel="wheel/$(cd "$ROOT$dir/wheel" && ls velloran-*.whl)"
    else
        wheel="built/$wheel"
    fi
    # Never build cryptography or cffi from source: PyPI's wheels (abi3, and cffi's
    # release-ABI one, which debug builds load too) serve every interpreter here.
    in_root "${quiet_pip[@]}" "$py" -m pip install -q --only-binary=cryptography,cffi "$dir/${wheel}[test]"

    # The installed module must be this interpreter's own build, not one it merely loads.
    in_root "$py" - "$kind" <<'PY'
import sys, sysconfig, cryptography, velloran
debug = hasattr(sys, "gettotalrefcount")
assert debug == (sys.argv[1] == "debug"), "%s interpreter, gettotalrefcount: %s" % (sys.argv[1], debug)
suffix = sysconfig.get_config_var("EXT_SUFFIX")
assert velloran.__file__.endswith(suffix), (velloran.__file__, suffix)
print(sys.version.replace("\n", " "), "| velloran from", velloran.__file__,
      "| cryptography", cryptography.__version__)
PY

    cp -a "$ROOT/ci/src" "$ROOT$dir/tree"
    # The tree's working directory: the tests load bench/reference.py and build
    # variants with setup.py from there.
    in_root sh -c "cd $dir/tree && exec $py -X faulthandler -m pytest -q -p no:cacheprovider -rs tests" \
        2>&1 | tee "$LOGS/$label-pytest.log"
}

# Everything in the mounted root, with the copy of the work tree in /ci/src.
checks_in_root() {
    local label kind v names status failed=0 rows=() checks sdist_python=""
    # --- the interpreters: release builds first, then the slower debug builds; Debian
    # names a debug interpreter python3.Xd, formerly python3.X-dbg.
    local labels=()
    declare -A PYTHON KIND
    for kind in release debug; do
        for v in $VERSIONS; do
            if [ "$kind" = release ]; then
                label="python$v"; names=("python$v")
            else
                label="python${v}d"; names=("python${v}d" "python$v-dbg")
            fi
            labels+=("$label")
            KIND[$label]=$kind
            if PYTHON[$label]="$(root_command "${names[@]}")"; then
                echo "$label: ${PYTHON[$label]}"
            else
                echo "forky: none of ${names[*]} is in the root" >&2
            fi
        done
    done

    # --- the sdist: any interpreter present makes it; one missing fails below.
    for label in "${labels[@]}"; do
        sdist_python="${PYTHON[$label]:-}"
        [ -z "$sdist_python" ] || break
    done
    [ -n "$sdist_python" ] || { echo "forky: no interpreter to make the sdist with" >&2; return 1; }
    say "making the sdist with $sdist_python"
    cp -a "$ROOT/ci/src" "$ROOT/ci/sdist-src"   # the build writes its egg-info there
    in_root "$sdist_python" -m venv /ci/build-venv
    in_root /ci/build-venv/bin/python -m pip install -q build setuptools wheel
    in_root /ci/build-venv/bin/python -m build --sdist --no-isolation --outdir /ci/dist /ci/sdist-src \
        > "$LOGS/sdist.log" 2>&1 || { tail -n 30 "$LOGS/sdist.log" >&2; return 1; }
    SDIST="/ci/dist/$(cd "$ROOT/ci/dist" && ls velloran-*.tar.gz)"
    echo "sdist: $SDIST"

    # --- the same warning-free check as on the older interpreters, with the root's g++
    # on the headers of each release interpreter.
    say "warning-free build: the root's g++ on the $VERSIONS headers"
    for label in "${labels[@]}"; do
        [ -n "${PYTHON[$label]:-}" ] && [ "${KIND[$label]}" = release ] || continue
        in_root sh -c "cd /ci/src && set -e
            include=\$(${PYTHON[$label]} -c 'import sysconfig; print(sysconfig.get_paths()[\"include\"])')
            flags=\$(grep -v -e '^#' -e '^\$' compile-flags.txt)
            for source in $CPP_SOURCES; do
                g++ \$flags -O2 -Werror -Isrc -I\$include -c \$source -o /dev/null
            done
            echo \"\$(g++ --version | head -n 1) on \$include: clean\""
    done

    # --- the suites
    for label in "${labels[@]}"; do
        if [ -z "${PYTHON[$label]:-}" ]; then
            rows+=("$label missing-from-the-root - 1 /dev/null")
            continue
        fi
        say "$label (${KIND[$label]}): venv, wheel from the sdist, test suite"
        # Not tested by `if`: a tested subshell would ignore its own `set -e`.
        set +e
        (set -e; suite "$label" "${PYTHON[$label]}" "${KIND[$label]}")
        status=$?
        set -e
        checks="$(paste -sd, "$ROOT/ci/$label/wheel/checks" 2>/dev/null)" || true
        [ "${KIND[$label]}" = release ] || checks="not-released"
        rows+=("$label $(release_wheel_name "$ROOT/ci/$label") ${checks:--} $status $LOGS/$label-pytest.log")
    done

    say "sdist $(basename "$SDIST"), root $root_time; logs in $LOGS"
    release_head
    for row in "${rows[@]}"; do
        # shellcheck disable=SC2086 # the row's words, none with blanks
        release_row $row || failed=1
    done
    return "$failed"
}

rm -rf --one-file-system "$ROOT/ci" "$LOGS"
mkdir -p "$LOGS"
in_mounted_root /ci/src checks_in_root
