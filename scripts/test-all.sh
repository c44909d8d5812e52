#!/usr/bin/env bash
# Sets everything up and runs every check of the module: the lint step first (it takes
# seconds), then the sdist and manylinux wheels built and checked with the suite on the
# pyenv interpreters of .ci/interpreters.txt, then the warning-free build,
# debug-interpreter, sanitizer, memcheck, typing, wheel configuration and workflow,
# 32-bit, aarch64 and big-endian s390x (under qemu-user) and Debian forky (the newest
# interpreters, their wheels checked too) runs.
# A step that is missing fails the run. It ends with each step's outcome and time, and
# the total.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
start=$SECONDS
status=0
summary=()
run_step() {
    local script="$1"
    echo
    echo "##### $script"
    local step_start=$SECONDS
    if bash "$script"; then
        echo "##### $script passed in $((SECONDS - step_start)) s"
        summary+=("$(printf '%-28s passed %6d s' "$script" $((SECONDS - step_start)))")
    else
        echo "##### $script FAILED after $((SECONDS - step_start)) s" >&2
        summary+=("$(printf '%-28s FAILED %6d s' "$script" $((SECONDS - step_start)))")
        status=1
    fi
}
run_step .ci/lint.sh
run_step .ci/matrix.sh
for extra in .ci/warnings.sh .ci/debug-interpreter.sh .ci/sanitizers.sh .ci/valgrind.sh .ci/typing.sh \
             .ci/wheels-config.sh .ci/i386.sh .ci/foreign.sh .ci/forky.sh .ci/free-threaded.sh; do
    run_step "$extra"
done
echo
printf '%s\n' "${summary[@]}"
echo "All checks took $((SECONDS - start)) s; $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
