# shellcheck shell=bash
# Sourced by demo.sh and test.sh from the repository root.

# make_venv DIR REQUIREMENT: makes the virtual environment DIR with $PYTHON (default
# python3), unless an earlier run made it with that interpreter, upgrades pip in it and
# installs REQUIREMENT there.
make_venv() {
    local python="${PYTHON:-python3}" id='import sys; print(sys.version, sys.base_prefix)'
    if [[ "$("$1/bin/python" -c "$id" 2>/dev/null)" != "$("$python" -c "$id")" ]]; then
        "$python" -m venv --clear "$1"
    fi
    "$1/bin/python" -m pip install -q --upgrade pip
    "$1/bin/python" -m pip install -q "$2"
}
