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

# The packages the root needs beyond the minimal base.  debootstrap does not resolve
# virtual packages, so python3-cryptography's cffi backend is named outright; openssl
# is for the test that compares tokens with its command line.
PACKAGES="python3,python3-dev,python3-cryptography,python3-cffi-backend,python3-pytest"
PACKAGES+=",python3-hypothesis,python3-setuptools,g++,openssl"
SRC_IN_ROOT=/velloran

SAY_PREFIX="=== i386:"

if [ "$(id -u)" -ne 0 ]; then
    echo "i386: must run as root (debootstrap, chroot and mount need it)" >&2
    exit 1
fi

mkdir -p "$WORK"
ROOT="$(cd "$WORK" && pwd)/i386-root"

# Everything mounted below the root, deepest first.
mounts_under_root() {
    findmnt -rn -o TARGET | awk -v r="$ROOT" 'index($0, r "/") == 1' | sort -r
}

unmount_root() {
    local m
    for m in $(mounts_under_root); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(mounts_under_root)" ]; then
        echo "i386: still mounted under $ROOT:" >&2
        mounts_under_root >&2
        return 1
    fi
}

cleanup() {
    local rc=$?
    unmount_root || rc=1
    if [ "$rc" -eq 0 ]; then
        say "passed in $SECONDS s"
    else
        say "FAILED (exit $rc) after $SECONDS s" >&2
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

SECONDS=0

# --- release and mirror of the host -------------------------------------------------
SUITE="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
SUITE="${SUITE:-bookworm}"
# What the finished root was made from: a root made for another release or package
# list is made anew.
ROOT_STAMP="$SUITE i386 minbase $PACKAGES"

MIRROR="$(host_mirror "$SUITE" | head -n 1)"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
say "release $SUITE, mirror $MIRROR, root $ROOT"

# --- debootstrap --------------------------------------------------------------------
if ! command -v debootstrap >/dev/null 2>&1; then
    say "installing debootstrap"
    run apt-get -o DPkg::Lock::Timeout=600 update -q
    run env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends debootstrap
fi

if [ -f "$ROOT/.velloran-root" ] && [ "$(cat "$ROOT/.velloran-root")" = "$ROOT_STAMP" ]; then
    say "reusing the finished root"
else
    if [ -e "$ROOT" ]; then
        say "removing an unfinished or outdated root"
        unmount_root
        run rm -rf --one-file-system "$ROOT"
    fi
    say "debootstrap (minbase, i386) with $PACKAGES"
    t0=$SECONDS
    log="$WORK/i386-debootstrap.log"
    echo "+ debootstrap --arch=i386 --variant=minbase --include=$PACKAGES $SUITE $ROOT $MIRROR"
    echo "  (its output goes to $log)"
    if ! debootstrap --arch=i386 --variant=minbase --include="$PACKAGES" \
            "$SUITE" "$ROOT" "$MIRROR" > "$log" 2>&1; then
        echo "i386: debootstrap failed; the end of its output:" >&2
        tail -n 40 "$log" >&2
        if [ -f "$ROOT/debootstrap/debootstrap.log" ]; then
            echo "i386: the end of $ROOT/debootstrap/debootstrap.log:" >&2
            tail -n 40 "$ROOT/debootstrap/debootstrap.log" >&2
        fi
        exit 1
    fi
    # debootstrap mounts while it works; leave nothing behind before the stamp.
    unmount_root
    rm -rf "$ROOT/var/cache/apt/archives/"*.deb
    echo "$ROOT_STAMP" > "$ROOT/.velloran-root"
    say "root made in $((SECONDS - t0)) s"
fi

# --- mounts and a helper to run commands in the root ---------------------------------
say "mounting /proc and /dev in the root"
unmount_root
run mount -t proc proc "$ROOT/proc"
run mount --bind /dev "$ROOT/dev"

in_root() {
    printf '+ [i386] %s\n' "$*"
    # linux32: uname and platform.machine() report i686 inside, as on a 32-bit host.
    linux32 chroot "$ROOT" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TMPDIR=/tmp CI="${CI:-}" \
        PYTHONDONTWRITEBYTECODE=1 \
        "$@"
}

# --- the interpreter must be a 32-bit one -------------------------------------------
say "checking the root's interpreter"
in_root python3 -c '
import platform, struct, sys
print(sys.version.replace("\n", " "), "on", platform.machine())
assert struct.calcsize("P") == 4, "pointer size is %d, not 4" % struct.calcsize("P")
assert sys.maxsize == 2**31 - 1, "sys.maxsize is %r, not 2**31-1" % sys.maxsize
print("pointer size 4, sys.maxsize == 2**31-1")
'

# --- copy the sources in and build the module ---------------------------------------
say "copying the working tree to $SRC_IN_ROOT"
rm -rf --one-file-system "${ROOT:?}$SRC_IN_ROOT"
excludes=()
case "$ROOT" in
    "$REPO"/*) excludes+=("--exclude=./${ROOT#"$REPO"/}") ;;  # never copy the root into itself
esac
copy_tree "$REPO" "$ROOT$SRC_IN_ROOT" "${excludes[@]}"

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

# --- the whole suite ----------------------------------------------------------------
say "running the test suite on 32-bit python3"
in_root sh -c "cd $SRC_IN_ROOT && python3 -m pytest -p no:cacheprovider -rs -q tests"
