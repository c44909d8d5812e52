#!/usr/bin/env bash
# Type stub checks on CPython 3.7 and 3.13, each with the newest mypy that installs there
# (1.4.1 on 3.7; mypy 2 needs 3.10): builds a wheel from the work tree and installs it,
# checks that it ships the extension and its stub package, compares the stubs with the
# built module (mypy's stubtest) and checks a typed usage example with `mypy --strict`
# before running that example for real.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SAY_PREFIX="=== typing:"
# Interpreter and mypy pairs; "3.7 1.4.1" checks the stubs as the oldest supported
# interpreter's newest mypy reads them.
PAIRS=("3.7 1.4.1" "3.13 2.4.1")

for pair in "${PAIRS[@]}"; do
    read -r minor mypy_version <<<"$pair"
    dir="$WORK/typing/$minor"
    py="$dir/venv/bin/python"
    base_python="$(pyenv_python "$minor")"
    say "CPython $minor: venv from $base_python with mypy==$mypy_version and the wheel in $dir"
    # setuptools>=61 as pyproject.toml asks: the build below uses the venv's own.
    module_venv "$dir" "$base_python" "mypy==$mypy_version setuptools>=61 wheel"
    wheel="$(ls "$dir"/dist/velloran-*.whl)"

    say "CPython $minor: wheel contents: $(basename "$wheel")"
    run "$py" "$REPO/.ci/checks/wheel_contents.py" "$wheel"

    # From 3.13 on, stubtest reads a signature for get_password_hash that callers never
    # see (see the allowlist). mypy 1 takes bytearray and memoryview for bytes unless
    # told not to, as mypy 2 does by default (--strict-bytes).
    stubtest_options=()
    mypy_options=()
    if "$py" -c 'import sys; sys.exit(sys.version_info < (3, 13))'; then
        stubtest_options=(--allowlist "$dir/src/tests/typing/stubtest-allowlist.txt")
    fi
    if [[ "$mypy_version" == 1.* ]]; then
        mypy_options=(--disable-bytearray-promotion --disable-memoryview-promotion)
    fi

    # From a directory outside the tree, so that only the installed module and stubs count.
    (
        cd "$dir"
        export MYPY_CACHE_DIR="$dir/mypy-cache"

        say "CPython $minor: stubtest (mypy $mypy_version) against the built module"
        run "$py" -m mypy.stubtest "${stubtest_options[@]}" velloran

        say "CPython $minor: mypy $mypy_version --strict on the typed usage example"
        run "$py" -m mypy --strict "${mypy_options[@]}" --no-incremental \
            "$dir/src/tests/typing/usage.py"

        say "CPython $minor: run the typed usage example"
        run "$py" "$dir/src/tests/typing/usage.py"
    )
done

say "all checks passed"
