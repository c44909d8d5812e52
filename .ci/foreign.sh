#!/usr/bin/env bash
# Cross-builds velloran for aarch64 and big-endian s390x and runs the whole suite on each
# under qemu-user, against Debian bookworm's CPython in a root kept under $WORK.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
SAY_PREFIX="=== foreign:"

# debootstrap does not resolve virtual packages: cryptography's cffi backend is named.
PACKAGES="python3,python3-dev,python3-cryptography,python3-cffi-backend,python3-pytest"
PACKAGES+=",python3-hypothesis,python3-setuptools,python3-pytest-xdist"
MIRROR="$(apt-get indextargets --format "\$(REPO_URI)" 'Codename: bookworm' 2>/dev/null | head -n 1)"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"

if [ "$(id -u)" -ne 0 ]; then
    echo "foreign: must run as root (debootstrap needs it)" >&2
    exit 1
fi
mkdir -p "$WORK/foreign"
WORK="$(cd "$WORK" && pwd)"
LOGS="$WORK/foreign"

# The root ROOT of bookworm for ARCH (Debian's name DEB), kept while its stamp matches.
# Without binfmt_misc no foreign code can run during its making, so debootstrap only
# fetches and every package is unpacked as is; no maintainer script runs. The wrapper
# python3-qemu is what the guest's sys.executable names, so the suite's subprocesses
# start under qemu too: make_root ROOT ARCH DEB
make_root() {
    local root="$1" arch="$2" deb="$3" stamp="bookworm $3 minbase foreign $PACKAGES" package
    local t0=$SECONDS
    if [ "$(cat "$root/.velloran-root" 2>/dev/null)" = "$stamp" ]; then
        say "reusing the finished root $root"
        echo reused > "$LOGS/$arch.root"
        return 0
    fi
    run rm -rf --one-file-system "$root"
    say "debootstrap --foreign of bookworm for $deb (output in $root.debootstrap.log)"
    debootstrap --foreign --variant=minbase --arch="$deb" --include="$PACKAGES" \
        bookworm "$root" "$MIRROR" > "$root.debootstrap.log" 2>&1 \
        || { tail -n 40 "$root.debootstrap.log"; return 1; }
    for package in "$root"/var/cache/apt/archives/*.deb; do
        dpkg-deb -x "$package" "$root"
    done
    rm -f "$root"/var/cache/apt/archives/*.deb
    # -0 makes the wrapper the guest's argv[0]: its folder gives sys.prefix the root's.
    cat > "$root/usr/bin/python3-qemu" <<EOF
#!/bin/sh
root="\${0%/usr/bin/python3-qemu}"
exec qemu-$arch-static -L "\$root" -0 "\$0" "\$root/usr/bin/python3.11" "\$@"
EOF
    chmod +x "$root/usr/bin/python3-qemu"
    # What Debian's postinst would have done; it halves the suite's time under emulation.
    run "$root/usr/bin/python3-qemu" -m compileall -q -j 2 \
        "$root/usr/lib/python3.11" "$root/usr/lib/python3/dist-packages"
    echo "$stamp" > "$root/.velloran-root"
    echo "made in $((SECONDS - t0)) s" > "$LOGS/$arch.root"
}

# Builds the module with the host's cross compiler, which the emulated setuptools names,
# installs it into the root, and runs the suite: one_arch ARCH DEB
one_arch() {
    local arch="$1" root="$WORK/$1-root" build="$LOGS/$1-build"
    local py="$root/usr/bin/python3-qemu" site="$root/usr/lib/python3/dist-packages"
    # When it ended, for the summary (it runs in a background subshell of its own).
    END="$LOGS/$arch.end"
    trap 'echo "$SECONDS" > "$END"' EXIT
    make_root "$root" "$arch" "$2"
    # The root's headers first, or the host's /usr/include/python3.11 mixes in; the
    # suite's own builds of a variant inherit them.
    export CFLAGS="-I $root/usr/include/python3.11 -idirafter $root/usr/include"
    rm -rf "$build"
    (cd "$REPO" && VELLORAN_EXTRA_CFLAGS=-Werror run "$py" setup.py -q build_ext -j 2 \
        --build-lib "$build/lib" --build-temp "$build/temp")
    rm -f "$site"/velloran*.so
    run cp "$build"/lib/velloran*.so "$site/"
    # Installed, not on PYTHONPATH: some tests start an interpreter without it.
    (cd "$REPO" && run env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$HOME" LANG=C.UTF-8 \
        CI="${CI:-}" CFLAGS="$CFLAGS" \
        "$py" -X faulthandler -m pytest -q -p no:cacheprovider -rs -n "$WORKERS" tests)
}

need_packages debootstrap qemu-user-static g++-aarch64-linux-gnu g++-s390x-linux-gnu

# Two xdist workers an architecture; both architectures at once when there are the cores.
WORKERS=$(($(nproc) >= 2 ? 2 : 1))
PARALLEL=$(($(nproc) >= 4))
declare -A PIDS START
summary=()
status=0

# Waits for ARCH's run, prints its log and adds its line to the summary: finish ARCH
finish() {
    local rc=0 counts took
    wait "${PIDS[$1]}" || rc=$?
    say "$1 (log $LOGS/$1.log)"
    cat "$LOGS/$1.log"
    # pytest's closing line in -q mode: "N passed, M skipped in 12.34s".
    counts="$(grep -E '^(=+ )?[0-9]+ [a-z]+.* in [0-9.]+s' "$LOGS/$1.log" | tail -n 1 \
        | sed -E 's/^=+ //; s/ in [0-9.]+s.*//')" || true
    took=$(($(cat "$LOGS/$1.end" 2>/dev/null || echo "$SECONDS") - START[$1]))
    if ((rc == 0)); then
        summary+=("$(printf '  %-8s passed in %3d s (root %s): %s' "$1" "$took" \
            "$(cat "$LOGS/$1.root")" "$counts")")
    else
        summary+=("$(printf '  %-8s FAILED (exit %d) after %d s%s' "$1" "$rc" "$took" \
            "${counts:+: $counts}")")
        status=1
    fi
}

say "aarch64 and s390x from $MIRROR, $WORKERS xdist workers each, $( ((PARALLEL)) \
    && echo "both at once" || echo "one after the other")"
for arch in aarch64:arm64 s390x:s390x; do
    START[${arch%:*}]=$SECONDS
    rm -f "$LOGS/${arch%:*}.end"
    one_arch "${arch%:*}" "${arch#*:}" > "$LOGS/${arch%:*}.log" 2>&1 &
    PIDS[${arch%:*}]=$!
    ((PARALLEL)) || finish "${arch%:*}"
done
if ((PARALLEL)); then
    finish aarch64
    finish s390x
fi
say "$( ((status)) && echo FAILED || echo passed) in $SECONDS s"
printf '%s\n' "${summary[@]}"
exit "$status"
