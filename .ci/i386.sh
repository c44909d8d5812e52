#!/usr/bin/env bash
# Build velloran and run the whole test suite on a 32-bit (i386) CPython.
#
# A Debian i386 root of the host's release is made with debootstrap under
# $WORK/i386-root, from the mirror the host's apt sources use.  The module is
# compiled inside it by the root's own g++ and python3-dev, and pytest runs there
# against the root's python3, cryptography, pytest and hypothesis.  The root is
# kept between runs (a marker file says it was finished), so a second run only
# rebuilds the module and runs the tests.
#
# Usage: bash .ci/i386.sh            (from the repository root, as root)
# Environment: VELLORAN_CI_WORK      where venvs and build outputs go
#                                    (default: <repo>/build/ci)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/roots.sh"

# The packages the root needs beyond the minimal base.  debootstrap does not resolve
# virtual packages, so python3-cryptography's cffi backend is named outright; openssl
# is for the test that compares tokens with its command line.
PACKAGES="python3,python3-dev,python3-cryptography,python3-cffi-backend,python3-pytest"
PACKAGES+=",python3-hypothesis,python3-setuptools,g++,openssl"
SRC_IN_ROOT=/velloran

SAY_PREFIX="=== i386:"

WORK="$(root_step_work i386 "$WORK")" || exit 1
ROOT="$WORK/i386-root"

trap 'finish_root_step "$ROOT"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

SECONDS=0

# --- the root: the host's release, from the mirror its apt sources use ---------------
SUITE="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
SUITE="${SUITE:-bookworm}"
MIRROR="$(host_mirror)"
debian_root "$ROOT" i386 "$SUITE" "$MIRROR" "$PACKAGES"

# --- in the root: 32-bit checks, the module built by the root's g++, the suite -----
# linux32: uname and platform.machine() report i686 inside, as on a 32-bit host.
ROOT_WRAP=(linux32)
ROOT_ENV=()

checks_in_root() {
    say "checking the root's interpreter"
    in_root python3 -c '
import platform, struct, sys
print(sys.version.replace("\n", " "), "on", platform.machine())
assert struct.calcsize("P") == 4, "pointer size is %d, not 4" % struct.calcsize("P")
assert sys.maxsize == 2**31 - 1, "sys.maxsize is %r, not 2**31-1" % sys.maxsize
print("pointer size 4, sys.maxsize == 2**31-1")
'

    say "building the module with the root's g++"
    # Built outside the source copy: a module file in the tests' working directory would
    # shadow the builds that some tests make and put on PYTHONPATH.
    rm -rf --one-file-system "${ROOT:?}/velloran-build"
    in_root sh -c "cd $SRC_IN_ROOT && python3 setup.py -q build_ext -j 2 \
        --build-lib /velloran-build/lib --build-temp /velloran-build/temp"
    # Install it where every interpreter in the root finds it, whatever its working
    # directory or environment (tests start fresh interpreters).
    in_root sh -c "set -e
        site=\$(python3 -c 'import site; print(site.getsitepackages()[0])')
        mkdir -p \"\$site\"
        rm -f \"\$site\"/velloran*.so
        cp /velloran-build/lib/velloran*.so \"\$site\"/
        echo \"installed \$(ls \"\$site\"/velloran*.so)\""
    in_root sh -c "cd / && python3 -W ignore -c '
import struct, sys, velloran
print(\"imported\", velloran.__file__)
assert struct.calcsize(\"P\") == 4 and sys.maxsize == 2**31 - 1
'"

    say "running the test suite on 32-bit python3"
    in_root sh -c "cd $SRC_IN_ROOT && python3 -m pytest -p no:cacheprovider -rs -q tests"
}

in_mounted_root "$SRC_IN_ROOT" checks_in_root
