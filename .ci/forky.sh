#!/usr/bin/env bash
# Build velloran and run the whole test suite on CPython 3.14 and 3.15, on their
# release and their debug builds, as Debian forky ships them.
#
# A Debian forky amd64 root is made with debootstrap under $WORK/forky-root, from the
# mirror the host's apt sources use.  Inside it one sdist is made from the work tree;
# each interpreter then gets a fresh venv with cryptography, pytest and hypothesis
# from PyPI, builds a wheel from that sdist, installs it and runs the suite from a
# copy of the tree.  The debug interpreters build their own wheels (their ABI tag
# differs) and run the suite's reference-count checks for real.  The root is kept
# between runs (a marker file says it was finished), so a second run only builds and
# tests.
#
# Usage: bash .ci/forky.sh           (from the repository root, as root)
# Environment: VELLORAN_CI_WORK      where the root, venvs and build outputs go
#                                    (default: <repo>/build/ci)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SUITE=forky
VERSIONS="3.14 3.15"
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

trap 'finish_root_step "$ROOT"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

SECONDS=0

# --- the root: forky, from the mirror that serves the host's own release ------------
HOST_SUITE="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
MIRROR="$(host_mirror "${HOST_SUITE:-bookworm}" | head -n 1)"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
# A debootstrap older than forky has no script for it; forky is made as sid is.
script="/usr/share/debootstrap/scripts/$SUITE"
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
debian_root "$ROOT" amd64 "$SUITE" "$MIRROR" "$PACKAGES" "$script"
root_time="$ROOT_TIME"
# The mirror may serve a snapshot whose Release files are past their Valid-Until.
echo 'Acquire::Check-Valid-Until "false";' > "$ROOT/etc/apt/apt.conf.d/99no-valid-until"

# --- mounts, network settings and a helper to run commands in the root ---------------
say "mounting /proc and /dev in the root"
unmount_root "$ROOT"
run mount -t proc proc "$ROOT/proc"
run mount --bind /dev "$ROOT/dev"
# Taken from the host at every run: they may have changed since the root was made.
rm -f "$ROOT/etc/resolv.conf"
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp -L /etc/ssl/certs/ca-certificates.crt "$ROOT$HOST_CA"

# Runs a command in the root with a clean environment (NAME=VALUE words first add to it).
root_env() {
    chroot "$ROOT" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TMPDIR=/tmp CI="${CI:-}" \
        PYTHONDONTWRITEBYTECODE=1 PIP_CERT="$HOST_CA" PIP_DISABLE_PIP_VERSION_CHECK=1 \
        PIP_DEFAULT_TIMEOUT=180 PIP_NO_INPUT=1 \
        "$@"
}
in_root() {
    printf '+ [forky] %s\n' "$*"
    root_env "$@"
}

# Prints the path of the first of the commands given that the root has.
root_command() {
    local c
    for c in "$@"; do
        root_env sh -c 'command -v "$1"' sh "$c" && return 0
    done
    return 1
}

# --- the interpreters ---------------------------------------------------------------
# Release builds first, then the slower debug builds; Debian names a debug
# interpreter python3.Xd, formerly python3.X-dbg.
labels=()
declare -A PYTHON KIND PACKAGE
missing=()
for kind in release debug; do
    for v in $VERSIONS; do
        if [ "$kind" = release ]; then
            label="python$v"; names=("python$v"); PACKAGE[$label]="python$v"
        else
            label="python${v}d"; names=("python${v}d" "python$v-dbg"); PACKAGE[$label]="python$v-dbg"
        fi
        labels+=("$label")
        KIND[$label]=$kind
        if PYTHON[$label]="$(root_command "${names[@]}")"; then
            echo "$label: ${PYTHON[$label]}"
        else
            echo "forky: none of ${names[*]} is in the root" >&2
            missing+=("$label")
        fi
    done
done

# --- the sources and the sdist --------------------------------------------------------
rm -rf --one-file-system "$ROOT/ci" "$LOGS"
mkdir -p "$ROOT/ci" "$LOGS"
excludes=()
case "$ROOT" in
    "$REPO"/*) excludes+=("--exclude=./${ROOT#"$REPO"/}") ;;  # never copy the root into itself
esac
# One copy of the work tree, taken now: the sdist and every suite see the same
# sources, however long the run and whatever changes in the tree meanwhile.
say "copying the working tree to /ci/src"
copy_tree "$REPO" "$ROOT/ci/src" "${excludes[@]}"

# Any interpreter present makes it; one missing is reported in the summary.
sdist_python=""
for label in "${labels[@]}"; do
    sdist_python="${PYTHON[$label]:-}"
    [ -z "$sdist_python" ] || break
done
[ -n "$sdist_python" ] || { echo "forky: no interpreter to make the sdist with" >&2; exit 1; }
say "making the sdist with $sdist_python"
cp -a "$ROOT/ci/src" "$ROOT/ci/sdist-src"   # the build writes its egg-info there
in_root "$sdist_python" -m venv /ci/build-venv
in_root /ci/build-venv/bin/python -m pip install -q build setuptools wheel
in_root /ci/build-venv/bin/python -m build --sdist --no-isolation --outdir /ci/dist /ci/sdist-src \
    > "$LOGS/sdist.log" 2>&1 || { tail -n 30 "$LOGS/sdist.log" >&2; exit 1; }
SDIST="/ci/dist/$(cd "$ROOT/ci/dist" && ls velloran-*.tar.gz)"
echo "sdist: $SDIST"

# --- one suite ----------------------------------------------------------------------
# Runs in a subshell under set -e: venv, wheel from the sdist, then the suite, whose
# exit status is the subshell's.  Writes "version|debian-version|abiflags|cryptography"
# to $LOGS/LABEL.info and pytest's output to $LOGS/LABEL-pytest.log:
# suite LABEL PYTHON release|debug DEBIAN-PACKAGE
suite() {
    local label="$1" python="$2" kind="$3" package="$4"
    local dir="/ci/$label"
    local py="$dir/venv/bin/python" wheel
    # pip leaves files unclosed, which a debug interpreter reports.
    local quiet_pip=(PYTHONWARNINGS=ignore::ResourceWarning)

    in_root "$python" -m venv "$dir/venv"
    # Never build cryptography or cffi from source: PyPI's wheels (abi3, and cffi's
    # release-ABI one, which debug builds load too) serve every interpreter here.
    in_root "${quiet_pip[@]}" "$py" -m pip install -q --only-binary=cryptography,cffi \
        cryptography pytest hypothesis setuptools wheel
    in_root "${quiet_pip[@]}" "$py" -m pip wheel -q --no-deps --no-build-isolation \
        -w "$dir/wheels" "$SDIST"
    wheel="$(cd "$ROOT$dir/wheels" && ls velloran-*.whl)"
    echo "wheel: $wheel"
    in_root "${quiet_pip[@]}" "$py" -m pip install -q --no-deps "$dir/wheels/$wheel"

    # The installed module must be this interpreter's own build, not one it merely
    # loads.  The summary's line goes to $dir/info.
    in_root "$py" - "$kind" "$(root_env dpkg-query -W -f='${Version}' "$package")" "$dir/info" <<'EOF'
import platform, sys, sysconfig, cryptography, velloran
kind, debian_version, info = sys.argv[1:]
debug = hasattr(sys, "gettotalrefcount")
assert debug == (kind == "debug"), "%s interpreter, gettotalrefcount: %s" % (kind, debug)
suffix = sysconfig.get_config_var("EXT_SUFFIX")
assert velloran.__file__.endswith(suffix), (velloran.__file__, suffix)
print(sys.version.replace("\n", " "))
print("velloran from", velloran.__file__)
print("cryptography", cryptography.__version__)
with open(info, "w") as f:
    print(platform.python_version(), debian_version, sys.abiflags or "-",
          cryptography.__version__, sep="|", file=f)
EOF
    cp "$ROOT$dir/info" "$LOGS/$label.info"

    cp -a "$ROOT/ci/src" "$ROOT$dir/tree"
    # The tree's working directory: the tests load bench/reference.py and build
    # variants with setup.py from there.
    in_root sh -c "cd $dir/tree && exec $py -X faulthandler -m pytest -q -p no:cacheprovider -rs tests" \
        2>&1 | tee "$LOGS/$label-pytest.log"
}

# The same warning-free check as on the older interpreters, with the root's g++ on
# the headers of each release interpreter.
say "warning-free build: the root's g++ on the 3.14 and 3.15 headers"
warnings_status=0
for label in "${labels[@]}"; do
    [ -n "${PYTHON[$label]:-}" ] && [ "${KIND[$label]}" = release ] || continue
    in_root sh -c "cd /ci/src && set -e
        include=\$(${PYTHON[$label]} -c 'import sysconfig; print(sysconfig.get_paths()[\"include\"])')
        flags=\$(grep -v -e '^#' -e '^\$' compile-flags.txt)
        for source in src/*.cpp src/*/*.cpp; do
            g++ \$flags -O2 -Werror -Isrc -I\$include -c \$source -o /dev/null
        done
        echo \"\$(g++ --version | head -n 1) on \$include: clean\"" || warnings_status=1
done

declare -A STATUS TIME
for label in "${labels[@]}"; do
    [ -n "${PYTHON[$label]:-}" ] || continue
    say "$label (${KIND[$label]}): venv, wheel from the sdist, test suite"
    t0=$SECONDS
    set +e
    (set -e; suite "$label" "${PYTHON[$label]}" "${KIND[$label]}" "${PACKAGE[$label]}")
    STATUS[$label]=$?
    set -e
    TIME[$label]=$((SECONDS - t0))
done

# --- summary ------------------------------------------------------------------------
# The last line of pytest's -q report: "N passed, M skipped in 12.34s".
pytest_counts() {
    { grep -E '([0-9]+ (passed|failed|errors?|skipped|deselected)|no tests ran).* in [0-9.]+s' \
        "$1" 2>/dev/null || true; } | tail -n 1 | sed -E 's/^=+ //; s/ =+$//'
}

failed=0
say "summary (root $root_time, sdist $(basename "$SDIST"))"
printf '  %-12s %-8s %-10s %-6s %-14s %-8s %s\n' \
    interpreter version debian abi cryptography time result
for label in "${labels[@]}"; do
    if [ -z "${PYTHON[$label]:-}" ]; then
        printf '  %-12s %s\n' "$label" "MISSING from the root"
        failed=1
        continue
    fi
    version="?" debian="?" abi="?" crypto="?"
    if [ -s "$LOGS/$label.info" ]; then
        IFS='|' read -r version debian abi crypto < "$LOGS/$label.info"
    fi
    counts="$(pytest_counts "$LOGS/$label-pytest.log")"
    rc="${STATUS[$label]}"
    if [ "$rc" -eq 0 ] && ! grep -qE '[0-9]+ passed' <<<"$counts"; then
        result="FAILED: no test passed ($counts)"
    elif [ "$rc" -eq 0 ]; then
        result="passed: $counts"
    elif [ "$rc" -eq 5 ]; then
        result="FAILED: pytest ran no tests (exit 5${counts:+: $counts})"
    elif [ -n "$counts" ]; then
        result="FAILED (exit $rc): $counts"
    else
        result="FAILED (exit $rc) before or in the test run"
    fi
    [[ "$result" == passed:* ]] || failed=1
    printf '  %-12s %-8s %-10s %-6s %-14s %-8s %s\n' \
        "$label" "$version" "$debian" "$abi" "$crypto" "${TIME[$label]} s" "$result"
done
if [ "$warnings_status" -ne 0 ]; then
    echo "  warning-free build: FAILED"
    failed=1
fi
echo "  logs: $LOGS"
exit "$failed"
