#!/usr/bin/env bash
# The module on free-threaded CPython 3.13t, built from Debian forky's python3.13 source
# package: the import must keep the GIL off with warnings as errors; the suite, then the
# stress test (tests/test_free_threading.py) for longer, must pass; and the stress tests
# run again on a ThreadSanitizer build of 3.13t with the module instrumented too, where
# any report with a frame in the module fails the step (reports only in the interpreter
# are counted, not failed). cryptography has no build for 3.13t, so its venvs get the
# test-only stand-in of .ci/crypto-stand-in instead, which the same run compares with
# the real package on a GIL CPython 3.13 (pyenv) over the token and digest tables.
#
# The source comes from the mirror of the host's apt sources through a private apt
# state under $WORK/free-threaded/apt (a deb-src line for forky): the host's apt
# sources and packages stay as they are. The two interpreters are cached outside the
# clone, in $VELLORAN_FT_CACHE (default /var/cache/velloran-ci/free-threaded), one
# folder per source version, configure flags and compiler: 3.13t installed there, the
# TSan build kept as its build tree (run from it, so `make install` never byte-compiles
# the stdlib under TSan). Each is built in a temporary folder beside it and moved into
# place when complete, under a lock, so an interrupted build leaves nothing that a
# later run would take. Cold, on two cores shared with other work: 1682 s for 3.13t
# (configure 137, make 997, make install 499) and 2435 s for the TSan build (configure
# 1021, make 1414), some 11 and 10 minutes of CPU time.
#
# Ends with each stage's time. Every check runs even when an earlier one failed.
#
# Usage: bash .ci/free-threaded.sh   (from the repository root, as root)
# Environment: VELLORAN_CI_WORK             venvs and logs (default: <repo>/build/ci)
#              VELLORAN_FT_CACHE            the interpreter cache (see above)
#              VELLORAN_FT_STRESS_SECONDS   the stress test's run on 3.13t (default 20)
#              VELLORAN_FT_TSAN_SECONDS     its run under ThreadSanitizer (default 10)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/free-threaded"
LOGS="$DIR/logs"
CACHE="${VELLORAN_FT_CACHE:-/var/cache/velloran-ci/free-threaded}"
STRESS_SECONDS="${VELLORAN_FT_STRESS_SECONDS:-20}"
TSAN_SECONDS="${VELLORAN_FT_TSAN_SECONDS:-10}"
SAY_PREFIX="=== free-threaded:"

SOURCE_PACKAGE=python3.13
SOURCE_SUITE=forky
CLANG=clang-19
CLANGXX=clang++-19
# The symbolizer of the same LLVM (package llvm-19), which names the frames of reports.
SYMBOLIZER=/usr/lib/llvm-19/bin/llvm-symbolizer
# Bumped when the way an interpreter is built changes in a way the flags do not show.
RECIPE=1
PLAIN_FLAGS=(--disable-gil)
TSAN_FLAGS=(--disable-gil --with-thread-sanitizer --with-ensurepip=no)
# What pip and the suite need of the stdlib's extension modules.
STDLIB_CHECK='import ssl, zlib, ctypes, _testcapi, sys, sysconfig
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1, "not a free-threaded build"
print(sys.version.replace("\n", " "), "| GIL enabled:", sys._is_gil_enabled())'

# ---- stages -------------------------------------------------------------------------
STAGES=()
FAILED=()
CURRENT_STAGE=""
START=$SECONDS

# Runs a stage that later ones need, in this shell: a failure ends the step.
#     stage NAME COMMAND ARG...
stage() {
    local name="$1" t0=$SECONDS
    shift
    say "$name"
    CURRENT_STAGE="$name"
    "$@"
    CURRENT_STAGE=""
    STAGES+=("$(printf '%5d s  %-6s  %s' $((SECONDS - t0)) ok "$name")")
}

# Runs a check, in a subshell under set -e; a failure is recorded and the step goes on.
#     check NAME COMMAND ARG...
check() {
    local name="$1" t0=$SECONDS status
    shift
    say "$name"
    set +e
    (set -e; "$@")
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        STAGES+=("$(printf '%5d s  %-6s  %s' $((SECONDS - t0)) passed "$name")")
    else
        STAGES+=("$(printf '%5d s  %-6s  %s' $((SECONDS - t0)) FAILED "$name (exit $status)")")
        FAILED+=("$name")
    fi
}

summary() {
    local rc=$? line
    say "stages"
    for line in "${STAGES[@]}"; do
        echo "  $line"
    done
    echo "  total $((SECONDS - START)) s"
    if [ "$rc" -ne 0 ] && [ "${#FAILED[@]}" -eq 0 ]; then
        say "FAILED (exit $rc) in the stage: ${CURRENT_STAGE:-?}" >&2
    elif [ "${#FAILED[@]}" -ne 0 ]; then
        say "FAILED: ${FAILED[*]}" >&2
        rc=1
    else
        say "passed"
    fi
    exit "$rc"
}
trap summary EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- the source, through a private apt state --------------------------------------
APT_DIR="$DIR/apt"
APT=(-o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
     -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
     -o Acquire::Languages=none -o APT::Sandbox::User=root
     # The mirror may serve a snapshot whose Release files are past their Valid-Until.
     -o Acquire::Check-Valid-Until=false)

# Sets SOURCE_VERSION to the newest version of $SOURCE_PACKAGE that forky's sources
# list on the host's mirror.
source_version() {
    local mirror
    mirror="$(host_mirror)"
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/sources.list.d"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $SOURCE_SUITE main" \
        > "$APT_DIR/sources.list"
    cat "$APT_DIR/sources.list"
    run apt-get "${APT[@]}" -q update > "$LOGS/apt-update.log" 2>&1 \
        || { cat "$LOGS/apt-update.log" >&2; return 1; }
    SOURCE_VERSION="$(apt-cache "${APT[@]}" showsrc --only-source "$SOURCE_PACKAGE" \
        | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)"
    [ -n "$SOURCE_VERSION" ] || { echo "no $SOURCE_PACKAGE in $SOURCE_SUITE's sources" >&2; return 1; }
    echo "$SOURCE_PACKAGE $SOURCE_VERSION from $mirror $SOURCE_SUITE"
}

# Downloads the source package into the folder DEST and unpacks the upstream tarball
# there; prints the source tree's path: fetch_source DEST
fetch_source() {
    local dest="$1" orig
    (cd "$dest" && apt-get "${APT[@]}" -q source --download-only "$SOURCE_PACKAGE=$SOURCE_VERSION") \
        > "$dest/download.log" 2>&1 || { cat "$dest/download.log" >&2; return 1; }
    # Upstream's tree, without Debian's patches, which are about Debian's own packaging.
    orig="$(ls "$dest"/"${SOURCE_PACKAGE}"_*.orig.tar.*)"
    tar -C "$dest" -xf "$orig"
    ls -d "$dest"/Python-*/
}

# ---- the interpreters, cached -------------------------------------------------------

# Prints the cache entry's path for a build KIND made with COMPILER and configure FLAGS:
# a readable name and a digest of everything that makes the build.
#     cache_entry KIND COMPILER FLAG...
cache_entry() {
    local kind="$1" cc="$2" digest
    shift 2
    digest="$(printf '%s\n' "$RECIPE" "$SOURCE_PACKAGE $SOURCE_VERSION" "$("$cc" --version | head -n 1)" "$@" \
        | sha256sum | cut -c1-12)"
    echo "$CACHE/$SOURCE_PACKAGE-$SOURCE_VERSION-$kind-$digest"
}

# Whether ENTRY holds a finished build whose python (PYTHON, relative to ENTRY) works.
usable() {
    [ -f "$1/.velloran-build" ] && "$1/$2" -c "$STDLIB_CHECK" > /dev/null 2>&1
}

# Runs COMMAND in the folder DIR with its output in the log LOG; on failure keeps the
# log in $LOGS and prints its end: logged DIR LOG COMMAND ARG...
logged() {
    local dir="$1" log="$2"
    shift 2
    printf '+ %s   (in %s, output in %s)\n' "$*" "$dir" "$log"
    if ! (cd "$dir" && "$@") > "$log" 2>&1; then
        cp "$log" "$LOGS/"
        tail -n 40 "$log" >&2
        return 1
    fi
}

# Builds the entry ENTRY unless a usable one is there: KIND "installed" configures
# with the entry as prefix and installs into it; "tree" keeps the build tree itself,
# and its python, as the entry. Under the cache's lock; the work goes on in a temporary
# folder in the cache that is moved into place only when complete. Prints the times.
#     build_entry ENTRY installed|tree PYTHON CC CXX FLAG...
build_entry() {
    local entry="$1" kind="$2" python="$3" cc="$4" cxx="$5" tmp src t0 times
    shift 5
    local configure=("$@")
    [ "$kind" = installed ] && configure+=("--prefix=$entry")
    mkdir -p "$CACHE"
    exec 9> "$CACHE/.lock"
    flock 9
    if usable "$entry" "$python"; then
        echo "cached: $entry ($(du -sh "$entry" | cut -f1)); its build: $(tail -n 1 "$entry/.velloran-build")"
        "$entry/$python" -c "$STDLIB_CHECK"
        exec 9>&-
        return 0
    fi
    # Left by a build that was stopped (the lock is ours), or broken.
    rm -rf "$CACHE"/.build-* "$entry"
    tmp="$(mktemp -d "$CACHE/.build-XXXXXX")"
    t0=$SECONDS
    src="$(fetch_source "$tmp")"
    times="download $((SECONDS - t0)) s"
    t0=$SECONDS
    logged "$src" "$tmp/configure.log" env CC="$cc" CXX="$cxx" ./configure "${configure[@]}"
    times+=", configure $((SECONDS - t0)) s"
    t0=$SECONDS
    logged "$src" "$tmp/make.log" make -j"$(nproc)"
    times+=", make $((SECONDS - t0)) s"
    if [ "$kind" = installed ]; then
        t0=$SECONDS
        logged "$src" "$tmp/install.log" make install DESTDIR="$tmp/dest"
        times+=", make install $((SECONDS - t0)) s"
        mv "$tmp/dest$entry" "$tmp/entry"
    else
        # Object files and the static library are not needed to run it.
        find "$src" \( -name '*.o' -o -name 'libpython*.a' \) -delete
        mv "$src" "$tmp/entry"
    fi
    printf '%s\n' "$SOURCE_PACKAGE $SOURCE_VERSION; $("$cc" --version | head -n 1)" \
        "configure ${configure[*]}" "recipe $RECIPE" "$times" > "$tmp/entry/.velloran-build"
    mv -T "$tmp/entry" "$entry"
    rm -rf "$tmp"
    echo "built $entry: $times ($(du -sh "$entry" | cut -f1))"
    "$entry/$python" -c "$STDLIB_CHECK"
    exec 9>&-
}

# ---- the checks -----------------------------------------------------------------------

# The stand-in as the `cryptography` distribution of the venv DIR/venv, so that pip
# takes it for the module's dependency: install_stand_in DIR
install_stand_in() {
    run "$1/venv/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps \
        "$REPO/.ci/crypto-stand-in"
}

import_check() {
    # shellcheck disable=SC2016 # Python code
    run env -u PYTHON_GIL "$FT_PY" -W error -c '
import sys
import cryptography, velloran
assert not sys._is_gil_enabled(), "the import of velloran turned the GIL on"
print("GIL off after importing", velloran.__file__, "| cryptography", cryptography.__version__)'
}

# The whole suite, but for the allocation-failure sweeps through the stand-in (digest
# and token cases): a failed allocation inside the interpreter's own hashlib, which
# the stand-in hashes with, crashes or hangs 3.13t itself, with no module involved
# (seen: a segfault in hashlib.new under the pure-Python rendering's sweep). The sweeps
# of display_time, the module's own code, run; the GIL builds sweep every case.
SUITE_DESELECT="not (test_a_failed_allocation and (hash or seal or open))"
suite() {
    cd "$DIR/ft/src"
    run "$FT_PY" -X faulthandler -m pytest -q -p no:cacheprovider -rs tests -k "$SUITE_DESELECT"
}

stress() {
    cd "$DIR/ft/src"
    VELLORAN_STRESS_SECONDS="$STRESS_SECONDS" run "$FT_PY" -X faulthandler -m pytest -q \
        -p no:cacheprovider -rs tests/test_free_threading.py
}

# The threaded tests on the TSan interpreter, run from its build tree with the
# instrumented module and the pure-Python test packages of the venv DIR/tsan (same
# version and ABI); then every TSan report, and those with a module frame.
tsan_stress() {
    local site status=0
    site="$("$DIR/tsan/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    rm -rf "$LOGS/tsan"
    mkdir -p "$LOGS/tsan"
    cd "$DIR/tsan/src"
    TSAN_OPTIONS="suppressions=$TSAN_ENTRY/Tools/tsan/suppressions_free_threading.txt log_path=$LOGS/tsan/report exitcode=0 halt_on_error=0 second_deadlock_stack=1 external_symbolizer_path=$SYMBOLIZER" \
        PYTHONPATH="$site" VELLORAN_STRESS_SECONDS="$TSAN_SECONDS" \
        run "$TSAN_PY" -X faulthandler -m pytest -q -p no:cacheprovider -p no:hypothesispytest -rs \
        tests/test_free_threading.py tests/test_threads.py || status=$?
    tsan_reports "$LOGS/tsan" "$(basename "$TSAN_SO")" "$DIR/tsan/src/src/" || status=1
    return "$status"
}

# The TSan reports under DIR, failing on one with a frame in the module (its shared
# object NAME, or a source under SRC): tsan_reports DIR NAME SRC
tsan_reports() {
    "$DIR/gil/venv/bin/python" "$REPO/.ci/checks/tsan_report.py" "$@"
}

compare_stand_in() {
    run "$DIR/gil/venv/bin/python" "$REPO/.ci/crypto-stand-in/compare.py"
}

# ---- the run --------------------------------------------------------------------------
mkdir -p "$LOGS"
stage "Debian packages" need_packages gcc g++ make xz-utils libssl-dev zlib1g-dev libffi-dev \
    libbz2-dev liblzma-dev uuid-dev "$CLANG" "libclang-rt-${CLANG#clang-}-dev" "llvm-${CLANG#clang-}"
stage "$SOURCE_PACKAGE source version in $SOURCE_SUITE" source_version

PLAIN_ENTRY="$(cache_entry ft gcc "${PLAIN_FLAGS[@]}")"
TSAN_ENTRY="$(cache_entry ft-tsan "$CLANG" "${TSAN_FLAGS[@]}")"
stage "3.13t interpreter ($PLAIN_ENTRY)" \
    build_entry "$PLAIN_ENTRY" installed bin/python3.13t gcc g++ "${PLAIN_FLAGS[@]}"
stage "3.13t ThreadSanitizer interpreter ($TSAN_ENTRY)" \
    build_entry "$TSAN_ENTRY" tree python "$CLANG" "$CLANGXX" "${TSAN_FLAGS[@]}"
BASE_FT="$PLAIN_ENTRY/bin/python3.13t"
TSAN_PY="$TSAN_ENTRY/python"
FT_PY="$DIR/ft/venv/bin/python"

# A 3.13t venv DIR/venv with the stand-in, then velloran built and installed with its
# test extra (NAME=VALUE words go to the build): ft_venv DIR [NAME=VALUE...]
# hypothesis's newest releases have no wheel for 3.13t, and their sdist needs Rust
# crates that cannot be fetched here: pip takes the newest release that has one.
ft_venv() {
    local dir="$1"
    shift
    make_venv "$dir/venv" "$BASE_FT" "setuptools wheel"
    install_stand_in "$dir"
    PIP_ONLY_BINARY=hypothesis module_venv "$dir" "$BASE_FT" "setuptools wheel" --extra test "$@"
}

stage "3.13t venv: the stand-in, velloran with its test extra" ft_venv "$DIR/ft"
stage "3.13t venv for TSan: velloran instrumented ($CLANGXX -fsanitize=thread)" ft_venv "$DIR/tsan" \
    CC="$CLANG" CXX="$CLANGXX" "LDSHARED=$CLANGXX -shared" \
    "VELLORAN_EXTRA_CFLAGS=-fsanitize=thread -fno-omit-frame-pointer -g -O1" \
    "VELLORAN_EXTRA_LDFLAGS=-fsanitize=thread"
TSAN_SO="$("$DIR/tsan/venv/bin/python" -c 'import importlib.util as u; print(u.find_spec("velloran").origin)')"
[[ "$(nm -D "$TSAN_SO")" == *__tsan_* ]] || { echo "$TSAN_SO is not instrumented" >&2; exit 1; }
echo "instrumented: $TSAN_SO"

stage "GIL CPython 3.13 venv: velloran with the real cryptography" \
    module_venv "$DIR/gil" "$(pyenv_python 3.13)" "setuptools wheel cryptography"

check "import on 3.13t keeps the GIL off (-W error)" import_check
check "suite on 3.13t with the stand-in" suite
check "stress test on 3.13t, ${STRESS_SECONDS} s" stress
check "threaded tests under ThreadSanitizer, ${TSAN_SECONDS} s" tsan_stress
check "stand-in against the real cryptography on 3.13" compare_stand_in
