#!/usr/bin/env bash
# valgrind memcheck over the suite's in-process test files of the four functions and
# their calling contract; fails on a test failure, or on an invalid access or a use of
# uninitialised memory whose stack passes through the module's shared object.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/valgrind"
PY="$DIR/venv/bin/python"
SECONDS=0

say "Debian packages"
need_packages valgrind g++
valgrind --version

# The newest CPython 3.11 of pyenv; the module with the shipped flags plus debug
# information, so that reports name its sources.
BASE_PYTHON="$(pyenv_python 3.11)"
say "venv from $BASE_PYTHON and velloran built with -g in $DIR"
module_venv "$DIR" "$BASE_PYTHON" "setuptools wheel cryptography" --extra test \
    VELLORAN_EXTRA_CFLAGS=-g

# Two pytest runs side by side, one per core. Left out: the files whose cases run in
# child interpreters (memcheck watches only the parent), and the hypothesis,
# repeated-call and allocation-failure sweeps, each many minutes under memcheck.
# Without hypothesis's plugin pytest starts in a third of the time there.
SHARDS=(
    "tests/test_arguments.py tests/test_digest.py tests/test_threads.py"
    "tests/test_duration.py tests/test_tokens.py"
)

# PYTHONMALLOC=malloc gives memcheck every object as its own heap block. The
# interpreter's own reports (its start-up reads some uninitialised bytes) do not pass
# through the module and are only counted. Leaks are the leak checks' business: with
# XML output memcheck would list the interpreter's every block still held at exit.
# Children that tests start run natively; memcheck keeps quiet in them before exec.
# Memcheck runs one thread at a time; without its fair scheduling, the thread that holds
# the interpreter lock can take memcheck's lock back again and again, and the threaded
# tests' other threads never run (seen on 15 cores: test_threads.py hung for minutes).
# Should a run hang all the same, it fails after 20 minutes rather than hold up the check.
say "memcheck over the suite: ${SHARDS[*]}"
cd "$DIR/src"
pids=()
for i in "${!SHARDS[@]}"; do
    # shellcheck disable=SC2086 # one word per test file
    PYTHONMALLOC=malloc timeout 1200 valgrind --tool=memcheck --fair-sched=yes --track-origins=yes \
        --leak-check=no --show-leak-kinds=none --errors-for-leak-kinds=none \
        --num-callers=100 --error-limit=no --child-silent-after-fork=yes \
        --xml=yes --xml-file="$DIR/memcheck-$i.xml" --log-file="$DIR/memcheck-$i.log" \
        "$PY" -m pytest -q -p no:cacheprovider -p no:hypothesispytest ${SHARDS[$i]} \
        > "$DIR/pytest-$i.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    echo "--- pytest under memcheck: ${SHARDS[$i]} (exit $status)"
    cat "$DIR/pytest-$i.log"
    [ "$status" -eq 0 ] || failed=1
done

run "$PY" "$REPO/.ci/checks/memcheck_report.py" "$DIR"/memcheck-*.xml
if [ "$failed" -ne 0 ]; then
    say "FAILED: a test failed under memcheck"
    exit 1
fi

say "valgrind run passed in ${SECONDS}s"
