#!/usr/bin/env bash
# Makes an sdist and a wheel with `python -m build`, then on every CPython 3.7-3.13
# that pyenv has builds a wheel from that sdist, installs it (not the work tree) into
# a fresh virtual environment with its own cryptography and pytest from PyPI, and
# runs the suite there from the unpacked sdist.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
mkdir -p "$WORK"

# The sdist (and a wheel built from it) once; every interpreter builds from the sdist
# and runs the suite from its unpacked copy, so a file missing from the sdist fails.
dist="$WORK/dist"
tree="$WORK/sdist-tree"
build_venv="$WORK/venv-build"
rm -rf "$dist" "$tree"
build_python="$(pyenv_python 3.11)"
make_venv "$build_venv" "$build_python" "--upgrade pip build"
"$build_venv/bin/python" -m build --outdir "$dist" "$REPO" >"$WORK/build.log" 2>&1 \
    || { tail -n 30 "$WORK/build.log"; exit 1; }
sdist="$(ls "$dist"/velloran-*.tar.gz)"
echo "python -m build: $(cd "$dist" && ls)"
mkdir -p "$tree"
tar -xzf "$sdist" -C "$tree" --strip-components=1
echo "unpacked into $tree"

tested=()
failed=()
for minor in ${VELLORAN_PYTHONS:-3.7 3.8 3.9 3.10 3.11 3.12 3.13}; do
    if ! python="$(pyenv_python "$minor")"; then
        failed+=("$minor(missing)")
        continue
    fi
    venv="$WORK/venv-$minor"
    wheels="$WORK/wheels-$minor"
    echo "=== CPython $("$python" -c 'import platform; print(platform.python_version())') ($python)"
    # Not tested by `if`: a tested subshell would ignore its own `set -e`.
    set +e
    (
        set -e
        rm -rf "$venv" "$wheels"
        make_venv "$venv" "$python" "--upgrade pip"
        "$venv/bin/python" -m pip install -q pytest hypothesis setuptools wheel
        "$venv/bin/python" -m pip wheel -q --no-deps -w "$wheels" "$sdist"
        "$venv/bin/python" -m pip install -q "$wheels"/velloran-*.whl
        cd "$tree"
        "$venv/bin/python" -c 'import cryptography, velloran; print("cryptography", cryptography.__version__, "| velloran from", velloran.__file__)'
        "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs tests
    )
    step_status=$?
    set -e
    if [ "$step_status" -ne 0 ]; then
        failed+=("$minor")
    fi
    tested+=("$minor")
done

echo "Interpreters tested: ${tested[*]:-none}"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "FAILED on: ${failed[*]}" >&2
    exit 1
fi
