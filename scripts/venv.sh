# shellcheck shell=bash
# The venv helper of scripts/ and .ci/ (which sources it through .ci/lib.sh).

# make_venv DIR PYTHON "PACKAGES": makes the venv DIR with PYTHON, unless an earlier run
# made it with that very interpreter (same version, ABI and build), and pip-installs
# PACKAGES (words, pip options allowed) into it, each command printed first.
make_venv() {
    local dir="$1" python="$2" id
    id='import sys; print(sys.version, sys.abiflags, sys.base_prefix, hasattr(sys, "gettotalrefcount"))'
    if [[ "$("$dir/bin/python" -c "$id" 2>/dev/null)" != "$("$python" -c "$id")" ]]; then
        printf '+ %s\n' "$python -m venv --clear $dir"
        rm -rf "$dir"
        "$python" -m venv "$dir"
    fi
    printf '+ %s\n' "$dir/bin/python -m pip install -q $3"
    # shellcheck disable=SC2086 # one word per package or option
    "$dir/bin/python" -m pip install -q $3
}
