# shellcheck shell=bash
# Helpers shared by the .ci scripts, which source this file first:
#     . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The repository, and where the steps keep their venvs, roots and build outputs.
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck disable=SC2034 # for the steps that source this file
WORK="${VELLORAN_CI_WORK:-$REPO/build/ci}"

# make_venv DIR PYTHON "PACKAGES", as scripts/ make theirs.
. "$REPO/scripts/venv.sh"

# Prints a heading: a blank line, then $SAY_PREFIX (default "==>") and the words given.
say() { printf '\n%s %s\n' "${SAY_PREFIX:-==>}" "$*"; }

# Prints a command, prefixed with "+", then runs it.
run() { printf '+ %s\n' "$*"; "$@"; }

# How long, in seconds, one apt-get waits in all for the locks of another apt-get or dpkg
# on the machine before it gives up.
APT_LOCK_WAIT="${VELLORAN_APT_LOCK_WAIT:-900}"

# Runs apt-get with the arguments given, printed first, waiting up to $APT_LOCK_WAIT s for
# the locks another apt-get or dpkg holds. apt itself waits for dpkg's frontend lock
# (DPkg::Lock::Timeout) but, up to apt 2.6 at least, not for the package lists' lock that
# `update` takes nor the download cache's: a run refused one of those is tried again.
apt_get() {
    local deadline=$((SECONDS + APT_LOCK_WAIT)) log status
    log="$(mktemp)"
    while :; do
        printf '+ apt-get %s\n' "$*"
        status=0
        apt-get -o DPkg::Lock::Timeout="$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@" 2>&1 \
            | tee "$log" || status=$?
        if ((status)) && ((SECONDS < deadline)) && grep -q 'Could not get lock' "$log"; then
            echo "apt-get: another apt-get or dpkg holds a lock; trying again in 10 s"
            sleep 10
            continue
        fi
        rm -f "$log"
        return "$status"
    done
}

# Installs those of the Debian packages given that are missing (apt-get update once a run).
need_packages() {
    local missing=() package
    for package in "$@"; do
        [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" == "install ok installed" ]] \
            || missing+=("$package")
    done
    if ((${#missing[@]})); then
        export DEBIAN_FRONTEND=noninteractive
        [[ -n "${APT_UPDATED:-}" ]] || { apt_get update; APT_UPDATED=1; }
        apt_get install -y --no-install-recommends "${missing[@]}"
    else
        echo "already installed: $*"
    fi
}

# Prints the supported CPython releases (X.Y, oldest first) from .ci/interpreters.txt,
# only those CI takes from SOURCE (pyenv or forky) when it is given: interpreters [SOURCE]
interpreters() {
    awk -v source="${1:-}" '!/^#/ && NF && (source == "" || $2 == source) { print $1 }' \
        "$REPO/.ci/interpreters.txt"
}

# Prints the module's C++ sources, as setup.py finds them: every .cpp under src/,
# relative to the repository, sorted.
sources() {
    (cd "$REPO" && find src -name '*.cpp' | LC_ALL=C sort)
}

# Prints the directory pyenv installs its interpreters under (in its versions/).
pyenv_root() { pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}"; }

# Prints the python of the newest pyenv CPython X.Y.Z for the X.Y given; fails, saying so,
# if there is none.
pyenv_python() {
    local prefix candidate patch
    prefix="$(for candidate in "$(pyenv_root)"/versions/"$1".*; do
        patch="${candidate##*/"$1".}"
        [[ -n "$patch" && "$patch" != *[!0-9]* ]] && echo "$candidate"
    done | sort -V | tail -n 1)" || true
    if [[ -n "$prefix" && -x "$prefix/bin/python" ]]; then
        echo "$prefix/bin/python"
    else
        echo "no CPython $1 under $(pyenv_root)/versions" >&2
        return 1
    fi
}

# The venv DIR/venv (make_venv DIR/venv PYTHON "PACKAGES"), then a velloran wheel built
# in it from a fresh copy of the work tree (DIR/src, no build directory shared with
# builds for other interpreters or flags) into DIR/dist and installed with its
# dependencies, and those of the extra EXTRA when given ("test": what the suite needs).
# NAME=VALUE words go to the build's environment (compiler, extra flags):
# module_venv DIR PYTHON "PACKAGES" [--extra EXTRA] [NAME=VALUE...]
module_venv() {
    local dir="$1" python="$2" packages="$3" py="$1/venv/bin/python" extra=""
    shift 3
    if [ "${1:-}" = --extra ]; then
        extra="[$2]"
        shift 2
    fi
    make_venv "$dir/venv" "$python" "$packages"
    run rm -rf "$dir/src" "$dir/dist"
    copy_tree "$REPO" "$dir/src"
    run env "$@" "$py" -m pip wheel -q --no-deps --no-build-isolation -w "$dir/dist" "$dir/src"
    run "$py" -m pip uninstall -qq -y velloran
    run "$py" -m pip install -q "$(ls "$dir"/dist/velloran-*.whl)$extra"
}

# Copies the work tree SRC into DEST without .git, build outputs or caches: copy_tree SRC DEST [TAR-OPTION...]
copy_tree() {
    local src="$1" dest="$2"
    shift 2
    mkdir -p "$dest"
    tar -C "$src" -c --exclude=./.git --exclude=./build --exclude='*.egg-info' --exclude='*.so' \
        --exclude=__pycache__ --exclude=.hypothesis --exclude=.pytest_cache "$@" . | tar -C "$dest" -x
}

# Prints the mirror of the host's apt sources for the host's own release, else Debian's.
host_mirror() {
    local suite mirror
    suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    mirror="$("$(pyenv_python 3.11)" "$REPO/.ci/checks/host_mirror.py" "$suite")"
    echo "${mirror:-http://deb.debian.org/debian}"
}
