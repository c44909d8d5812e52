#!/usr/bin/env bash
# Compiles every source (each .cpp under src/, as setup.py finds them) with g++ and
# clang++ under -Wall -Wextra -Werror against the headers of each pyenv CPython of
# .ci/interpreters.txt: the module builds warning-free.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || need_packages clang
mapfile -t flags < <(grep -v -e "^#" -e "^$" compile-flags.txt)
flags+=(-O2 -Werror -Isrc)
mapfile -t sources < <(sources)
checked=0
for minor in $(interpreters pyenv); do
    python="$(pyenv_python "$minor")"
    include="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
    for compiler in g++ clang++; do
        for source in "${sources[@]}"; do
            "$compiler" "${flags[@]}" -I"$include" -c "$source" -o /dev/null
            checked=$((checked + 1))
        done
    done
    echo "CPython $minor headers: g++ and clang++ clean"
done
echo "$checked compilations (${#sources[@]} sources), no warning"
