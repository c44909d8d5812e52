#!/usr/bin/env bash
# Builds a wheel of the module on every CPython 3.7-3.13 that pyenv has, installs it
# (not the work tree) into a fresh virtual environment per interpreter with its own
# cryptography and pytest from PyPI, and runs the suite there.
set -euo pipefail
cd "$(dirname "$0")/.."
WORK="${VELLORAN_CI_WORK:-$PWD/build/ci}"
mkdir -p "$WORK"
PYENV_ROOT="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"

newest_patch() {  # newest installed X.Y.Z for X.Y
    ls -d "$PYENV_ROOT"/versions/"$1".* 2>/dev/null | grep -E "/$1\.[0-9]+$" | sort -V | tail -n 1
}

tested=()
failed=()
for minor in ${VELLORAN_PYTHONS:-3.7 3.8 3.9 3.10 3.11 3.12 3.13}; do
    prefix="$(newest_patch "$minor")"
    if [ -z "$prefix" ]; then
        echo "!! CPython $minor is not installed under $PYENV_ROOT" >&2
        failed+=("$minor(missing)")
        continue
    fi
    python="$prefix/bin/python"
    venv="$WORK/venv-$minor"
    wheels="$WORK/wheels-$minor"
    echo "=== CPython $("$python" -c 'import platform; print(platform.python_version())') ($python)"
    if ! (
        set -e
        rm -rf "$venv" "$wheels"
        "$python" -m venv "$venv"
        "$venv/bin/python" -m pip install -q --upgrade pip
        "$venv/bin/python" -m pip install -q pytest hypothesis setuptools wheel
        "$venv/bin/python" -m pip wheel -q --no-deps -w "$wheels" .
        "$venv/bin/python" -m pip install -q "$wheels"/velloran-*.whl
        "$venv/bin/python" -c 'import cryptography, velloran; print("cryptography", cryptography.__version__, "| velloran from", velloran.__file__)'
        "$venv/bin/python" -m pytest -q -p no:cacheprovider tests
    ); then
        failed+=("$minor")
    fi
    tested+=("$minor")
done

echo "Interpreters tested: ${tested[*]:-none}"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "FAILED on: ${failed[*]}" >&2
    exit 1
fi
