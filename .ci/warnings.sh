#!/usr/bin/env bash
# Compiles every source with g++ and clang++ under -Wall -Wextra -Werror against the
# headers of each CPython 3.7-3.13 that pyenv has: the module builds warning-free.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
fi
mapfile -t flags < <(grep -v -e "^#" -e "^$" compile-flags.txt)
flags+=(-O2 -Werror -Isrc)
checked=0
for minor in 3.7 3.8 3.9 3.10 3.11 3.12 3.13; do
    python="$(pyenv_python "$minor")"
    include="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
    for compiler in g++ clang++; do
        for source in src/*.cpp src/*/*.cpp; do
            "$compiler" "${flags[@]}" -I"$include" -c "$source" -o /dev/null
            checked=$((checked + 1))
        done
    done
    echo "CPython $minor headers: g++ and clang++ clean"
done
echo "$checked compilations, no warning"
