# shellcheck shell=bash
# Debian roots made with debootstrap, for the i386 and forky steps, which source this
# file after lib.sh.

# Stops the step NAME unless it runs as root, which debootstrap, chroot and mount
# need; then makes the folder WORK and prints its absolute path.
#     WORK="$(root_step_work NAME WORK)" || exit 1
root_step_work() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1: must run as root (debootstrap, chroot and mount need it)" >&2
        return 1
    fi
    mkdir -p "$2" && (cd "$2" && pwd)
}

# Prints everything mounted below the root ROOT, deepest first: mounts_under_root ROOT
mounts_under_root() {
    findmnt -rn -o TARGET | awk -v r="$1" 'index($0, r "/") == 1' | sort -r
}

# Unmounts everything below ROOT; fails if something stays: unmount_root ROOT
unmount_root() {
    local m
    for m in $(mounts_under_root "$1"); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(mounts_under_root "$1")" ]; then
        echo "still mounted under $1:" >&2
        mounts_under_root "$1" >&2
        return 1
    fi
}

# Makes the root ROOT of Debian's SUITE for ARCH with the packages PACKAGES (commas)
# from MIRROR, or reuses it when a finished root of the same making is there; the
# debootstrap SCRIPT is optional. Sets ROOT_TIME to "reused" or "made in N s".
#     debian_root ROOT ARCH SUITE MIRROR PACKAGES [SCRIPT]
debian_root() {
    local root="$1" arch="$2" suite="$3" mirror="$4" packages="$5" script="${6:-}"
    local stamp="$suite $arch minbase $packages" log="$root.debootstrap.log" t0=$SECONDS
    need_packages debootstrap
    if [ -f "$root/.velloran-root" ] && [ "$(cat "$root/.velloran-root")" = "$stamp" ]; then
        say "reusing the finished root $root"
        ROOT_TIME="reused"
        return 0
    fi
    if [ -e "$root" ]; then
        say "removing an unfinished or outdated root"
        unmount_root "$root"
        run rm -rf --one-file-system "$root"
    fi
    say "debootstrap ($suite, minbase, $arch) with $packages, from $mirror (output in $log)"
    if ! debootstrap --arch="$arch" --variant=minbase --include="$packages" \
            "$suite" "$root" "$mirror" ${script:+"$script"} > "$log" 2>&1; then
        echo "debootstrap failed; the end of its output:" >&2
        tail -n 40 "$log" >&2
        if [ -f "$root/debootstrap/debootstrap.log" ]; then
            echo "the end of $root/debootstrap/debootstrap.log:" >&2
            tail -n 40 "$root/debootstrap/debootstrap.log" >&2
        fi
        return 1
    fi
    # debootstrap mounts while it works; leave nothing behind before the stamp.
    unmount_root "$root"
    rm -rf "$root/var/cache/apt/archives/"*.deb
    echo "$stamp" > "$root/.velloran-root"
    ROOT_TIME="made in $((SECONDS - t0)) s"
    say "root $ROOT_TIME"
}

# Runs a command in the step's root $ROOT with a clean environment plus the NAME=VALUE
# words of the array ROOT_ENV, under the command words of the array ROOT_WRAP (linux32
# for a 32-bit root): root_env COMMAND ARG...
root_env() {
    "${ROOT_WRAP[@]}" chroot "${ROOT:?the step sets ROOT}" /usr/bin/env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TMPDIR=/tmp CI="${CI:-}" \
        PYTHONDONTWRITEBYTECODE=1 "${ROOT_ENV[@]}" "$@"
}

# root_env, printing the command first: in_root COMMAND ARG...
in_root() {
    printf '+ [%s] %s\n' "$(basename "$ROOT")" "$*"
    root_env "$@"
}

# Mounts /proc and /dev in the step's root $ROOT, copies the work tree afresh to DEST in
# it, runs COMMAND (a function of the step, under set -e, in a subshell), then unmounts;
# returns COMMAND's status, or 1 if something stays mounted: in_mounted_root DEST COMMAND ARG...
in_mounted_root() {
    local dest="$1" status excludes=()
    shift
    say "mounting /proc and /dev in the root"
    unmount_root "$ROOT"
    run mount -t proc proc "$ROOT/proc"
    run mount --bind /dev "$ROOT/dev"
    say "copying the work tree to $dest"
    rm -rf --one-file-system "${ROOT:?}$dest"
    case "$ROOT" in
        "$REPO"/*) excludes+=("--exclude=./${ROOT#"$REPO"/}") ;;  # never copy the root into itself
    esac
    copy_tree "$REPO" "$ROOT$dest" "${excludes[@]}"
    # Not tested by `if` or `||`: a tested subshell would ignore its own `set -e`.
    set +e
    (set -e; "$@")
    status=$?
    set -e
    unmount_root "$ROOT" || status=1
    return "$status"
}

# The EXIT trap of a step that mounts below ROOT: unmounts, then reports the step.
#     trap 'finish_root_step "$ROOT"' EXIT
finish_root_step() {
    local rc=$?
    unmount_root "$1" || rc=1
    if [ "$rc" -eq 0 ]; then
        say "passed in $SECONDS s"
    else
        say "FAILED (exit $rc) after $SECONDS s" >&2
    fi
    exit "$rc"
}
