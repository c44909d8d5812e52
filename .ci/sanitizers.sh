#!/usr/bin/env bash
# Whole test suite against a build of the module instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer; any sanitizer report, in pytest or in a subprocess, fails.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/sanitizers"
PY="$DIR/venv/bin/python"
LOGS="$DIR/logs"
SECONDS=0

# clang rather than g++: its AddressSanitizer runtime carries UndefinedBehaviorSanitizer
# too, so both honour log_path. With g++ the two runtimes are separate libraries and
# UBSan's reports go to stderr whatever log_path says, where a test that captures a
# subprocess's output could swallow them.
say "Debian packages"
need_packages clang
CLANG_MAJOR="$(clang -dumpversion | cut -d. -f1)"
need_packages "libclang-rt-$CLANG_MAJOR-dev"
clang++ --version | head -n 1
SANITIZER_RUNTIME="$(clang -print-file-name="libclang_rt.asan-$(uname -m).so")"
[[ -e "$SANITIZER_RUNTIME" ]] || { echo "no AddressSanitizer runtime for clang" >&2; exit 1; }

# The newest CPython 3.11 of pyenv; the interpreter itself is not instrumented.
BASE_PYTHON="$(pyenv_python 3.11)"

# -fno-wrapv: the interpreter's own flags carry -fwrapv, which would make signed
# overflow defined and hide it from the sanitizer.
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -fno-wrapv -shared-libasan -g -O1"
say "venv from $BASE_PYTHON and velloran built with clang in $DIR"
module_venv "$DIR" "$BASE_PYTHON" "setuptools wheel cryptography" --extra test \
    CC=clang CXX=clang++ "LDSHARED=clang++ -shared" "VELLORAN_EXTRA_CFLAGS=$FLAGS" \
    "VELLORAN_EXTRA_LDFLAGS=-fsanitize=address,undefined -shared-libasan"
SO="$("$PY" -c 'import importlib.util as u; print(u.find_spec("velloran").origin)')"
symbols="$(nm -D "$SO")"
[[ "$symbols" == *__asan_report* && "$symbols" == *__ubsan_handle* ]] \
    || { echo "$SO is not instrumented" >&2; exit 1; }
echo "instrumented: $SO"

# Every allocation of the interpreter goes through malloc, so the sanitizer sees the
# bounds of each Python object. Reports go to log files, one per process, which also
# catches reports in subprocesses whose exit status a test may expect to be non-zero.
# Leak detection stays off: the interpreter and the crypto package leave blocks behind at
# exit, and everything they allocate while the module imports them has the module in its
# stack, so no suppression could tell the module's own leaks apart; the reference and
# block counts of the leak tests cover those.
say "test suite with the sanitizer runtime preloaded"
run rm -rf "$LOGS"
mkdir -p "$LOGS"
export PYTHONMALLOC=malloc
export LD_PRELOAD="$SANITIZER_RUNTIME"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:detect_stack_use_after_return=1:log_path=$LOGS/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$LOGS/ubsan"
echo "PYTHONMALLOC=$PYTHONMALLOC LD_PRELOAD=$LD_PRELOAD"
echo "ASAN_OPTIONS=$ASAN_OPTIONS"
echo "UBSAN_OPTIONS=$UBSAN_OPTIONS"
# The tests of the copy the module was built from, whatever changes in the tree meanwhile.
cd "$DIR/src"
status=0
run "$PY" -m pytest tests -q -p no:cacheprovider || status=$?
unset LD_PRELOAD

if compgen -G "$LOGS/*" > /dev/null; then
    say "sanitizer reports"
    for log in "$LOGS"/*; do
        echo "--- $log"
        cat "$log"
    done
    exit 1
fi
if ((status != 0)); then
    echo "pytest failed with status $status" >&2
    exit "$status"
fi
say "sanitizer run passed, no reports, in ${SECONDS}s"
