# shellcheck shell=bash
# Sourced by demo.sh and test.sh from the repository root.

# make_venv DIR REQUIREMENT: makes the virtual environment DIR with $PYTHON (default
# python3), upgrades pip in it and installs REQUIREMENT there.
make_venv() {
    "${PYTHON:-python3}" -m venv "$1"
    "$1/bin/python" -m pip install -q --upgrade pip
    "$1/bin/python" -m pip install -q "$2"
}
