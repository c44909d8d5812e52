# Helpers shared by the .ci scripts, which source this file first:
#     . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Prints a heading: a blank line, then $SAY_PREFIX (default "==>") and the words given.
say() { printf '\n%s %s\n' "${SAY_PREFIX:-==>}" "$*"; }

# Prints a command, prefixed with "+", then runs it.
run() { printf '+ %s\n' "$*"; "$@"; }

# Installs those of the Debian packages given that are missing (apt-get update once a run).
need_packages() {
    local missing=() package
    for package in "$@"; do
        [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" == "install ok installed" ]] \
            || missing+=("$package")
    done
    if ((${#missing[@]})); then
        export DEBIAN_FRONTEND=noninteractive
        [[ -n "${APT_UPDATED:-}" ]] || { run apt-get update; APT_UPDATED=1; }
        run apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "already installed: $*"
    fi
}

# Prints the directory pyenv installs its interpreters under (in its versions/).
pyenv_root() { pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}"; }

# Prints the python of the newest pyenv CPython X.Y.Z for the X.Y given; fails if there is none.
pyenv_python() {
    local prefix
    prefix="$(ls -d "$(pyenv_root)"/versions/"$1".* 2>/dev/null | grep -E "/$1\.[0-9]+$" \
        | sort -V | tail -n 1)" || true
    [[ -n "$prefix" && -x "$prefix/bin/python" ]] && echo "$prefix/bin/python"
}

# Makes the venv DIR with PYTHON unless DIR's python already runs the check CODE: make_venv DIR PYTHON CODE
make_venv() {
    if ! "$1/bin/python" -c "$3" 2>/dev/null; then
        run rm -rf "$1"
        run "$2" -m venv "$1"
    fi
}

# Copies the work tree SRC into DEST without .git, build outputs or caches: copy_tree SRC DEST [TAR-OPTION...]
copy_tree() {
    local src="$1" dest="$2"
    shift 2
    mkdir -p "$dest"
    tar -C "$src" -c --exclude=./.git --exclude=./build --exclude='*.egg-info' --exclude='*.so' \
        --exclude=__pycache__ --exclude=.hypothesis --exclude=.pytest_cache "$@" . | tar -C "$dest" -x
}
