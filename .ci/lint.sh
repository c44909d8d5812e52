#!/usr/bin/env bash
# The lint step, which changes nothing: ruff on the Python code (configured in
# pyproject.toml), shellcheck on the scripts of .ci/ and scripts/, clang-format's check
# (.clang-format) on every C++ file under src/, and the interpreters pyproject.toml
# declares against .ci/interpreters.txt. The tools come from PyPI at the versions that
# .pre-commit-config.yaml pins, into a venv under build/ci; `pre-commit run --all-files`
# applies their fixes.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$REPO"

DIR="$WORK/lint"
SAY_PREFIX="=== lint:"

# Every "name==version" of the hooks.
mapfile -t pins < <(grep -oE '"[A-Za-z0-9_.-]+==[^"]+"' .pre-commit-config.yaml | tr -d '"')
# CPython 3.11 from pyenv where there is one (tomllib), else the python3 on PATH.
python="$(pyenv_python 3.11 2>/dev/null || command -v python3)"
say "venv with ${pins[*]} in $DIR/venv"
make_venv "$DIR/venv" "$python" "${pins[*]}"
bin="$DIR/venv/bin"

failures=0
# Runs a check, printed first, and counts it if it fails: check COMMAND ARG...
check() {
    run "$@" || failures=$((failures + 1))
}

say "ruff $("$bin/ruff" --version | cut -d' ' -f2)"
check "$bin/ruff" check --no-cache .

mapfile -t scripts < <(find .ci scripts -type f \( -name '*.sh' -o -path .ci/run \) | LC_ALL=C sort)
say "shellcheck $("$bin/shellcheck" --version | sed -n 's/^version: //p') on ${#scripts[@]} scripts"
check "$bin/shellcheck" "${scripts[@]}"

mapfile -t cpp < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) | LC_ALL=C sort)
say "$("$bin/clang-format" --version) on ${#cpp[@]} files"
check "$bin/clang-format" --dry-run -Werror "${cpp[@]}"

say "pyproject.toml's interpreters against .ci/interpreters.txt"
check "$bin/python" .ci/checks/interpreters.py

if ((failures)); then
    say "FAILED ($failures check(s))"
    exit 1
fi
say "all checks passed"
