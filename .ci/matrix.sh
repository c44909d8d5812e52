#!/usr/bin/env bash
# The sdist and a Linux wheel per interpreter, built and checked as a user's pip would
# build them, with the suite on every pyenv CPython of .ci/interpreters.txt (the
# published Linux wheels come from cibuildwheel's images, see release.yml): one sdist
# (`python -m build`, checked by twine); from it, per interpreter, a wheel built as pip
# builds one, repaired by auditwheel to a manylinux tag, checked by twine and
# check-wheel-contents and its metadata against the sdist's; that wheel installed with its test extra into a fresh venv, and
# the suite run from the unpacked sdist. Ends with a table: interpreter, wheel, tag,
# checks, suite. VELLORAN_PYTHONS="3.7 3.13" narrows the interpreters.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/release.sh"
mkdir -p "$WORK"

# The sdist once; every interpreter builds from it and runs the suite from its unpacked
# copy, so a file missing from the sdist fails.
dist="$WORK/dist"
tree="$WORK/sdist-tree"
build_venv="$WORK/venv-build"
rm -rf "$dist" "$tree" "$WORK/sdist-src"
make_venv "$build_venv" "$(pyenv_python 3.11)" "--upgrade pip build"
release_tools
# From a copy: the build writes its egg-info beside the sources.
copy_tree "$REPO" "$WORK/sdist-src"
"$build_venv/bin/python" -m build --sdist --outdir "$dist" "$WORK/sdist-src" >"$WORK/build.log" 2>&1 \
    || { tail -n 30 "$WORK/build.log"; exit 1; }
sdist="$(ls "$dist"/velloran-*.tar.gz)"
run "$RELEASE_TOOLS/bin/twine" check --strict "$sdist"
mkdir -p "$tree"
tar -xzf "$sdist" -C "$tree" --strip-components=1
echo "unpacked into $tree"

rows=()
failed=0
for minor in ${VELLORAN_PYTHONS:-$(interpreters pyenv)}; do
    if ! python="$(pyenv_python "$minor")"; then
        rows+=("$minor missing-from-pyenv - 1 /dev/null")
        continue
    fi
    dir="$WORK/release-$minor"
    venv="$dir/venv"
    echo "=== CPython $("$python" -c 'import platform; print(platform.python_version())') ($python)"
    rm -rf "$dir"
    mkdir -p "$dir"
    # Not tested by `if`: a tested subshell would ignore its own `set -e`.
    set +e
    (
        set -e
        make_venv "$venv" "$python" "--upgrade pip"
        # An isolated build, as pip and cibuildwheel make one: setuptools as the
        # interpreter gets it from PyPI.
        run "$venv/bin/python" -m pip wheel -q --no-deps \
            -w "$dir/built" "$sdist"
        release_wheel "$dir"/built/velloran-*.whl "$dir/wheel" "$sdist"
        wheel="$(ls "$dir"/wheel/velloran-*.whl)"
        run "$venv/bin/python" -m pip install -q "${wheel}[test]"
        cd "$tree"
        "$venv/bin/python" -c 'import cryptography, velloran; print("cryptography", cryptography.__version__, "| velloran from", velloran.__file__)'
        "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs tests 2>&1 | tee "$dir/pytest.log"
    )
    status=$?
    set -e
    checks="$(paste -sd, "$dir/wheel/checks" 2>/dev/null)" || true
    rows+=("$minor $(release_wheel_name "$dir") ${checks:--} $status $dir/pytest.log")
done

say "release: $(basename "$sdist") (twine: passed) and the wheels"
release_head
for row in "${rows[@]}"; do
    # shellcheck disable=SC2086 # the row's words, none with blanks
    release_row $row || failed=1
done
exit "$failed"
