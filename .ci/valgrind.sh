#!/usr/bin/env bash
# valgrind memcheck over a short script that calls every path of the four functions;
# fails on an invalid access or a use of uninitialised memory whose stack passes
# through the module's shared object.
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
module_venv "$DIR" "$BASE_PYTHON" "setuptools wheel cryptography" VELLORAN_EXTRA_CFLAGS=-g

# PYTHONMALLOC=malloc gives memcheck every object as its own heap block. The
# interpreter's own reports (its start-up reads some uninitialised bytes) do not pass
# through the module and are only counted.
say "memcheck"
XML="$DIR/memcheck.xml"
cd "$DIR"
PYTHONMALLOC=malloc run valgrind --tool=memcheck --leak-check=no --track-origins=yes \
    --num-callers=100 --error-limit=no --xml=yes --xml-file="$XML" --log-file="$DIR/memcheck.log" \
    "$PY" "$DIR/src/.ci/memcheck_script.py"

run "$PY" - "$XML" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ET

def in_module(frame):
    return os.path.basename(frame.findtext("obj") or "").startswith("velloran.")

def where(frame):
    place = frame.findtext("fn") or frame.findtext("ip")
    if frame.findtext("file"):
        place += " (%s:%s)" % (frame.findtext("file"), frame.findtext("line"))
    return "%s in %s" % (place, os.path.basename(frame.findtext("obj") or "?"))

errors = [e for e in ET.parse(sys.argv[1]).getroot().iter("error")
          if not e.findtext("kind").startswith("Leak_")]
ours = []
for error in errors:
    # The first stack is where the error happened; with --track-origins a second one
    # shows where the uninitialised block came from. Either may implicate the module.
    stacks = [list(stack.iter("frame")) for stack in error.iter("stack")]
    if any(in_module(f) for frames in stacks for f in frames):
        ours.append(error)
        what = error.findtext("what") or error.findtext("xwhat/text")
        print("%s: %s" % (error.findtext("kind"), what))
        for frames in stacks:
            for frame in frames[:40]:
                print("    " + where(frame))
            print("  --")
print("memcheck: %d error(s), %d through the module's shared object" % (len(errors), len(ours)))
sys.exit(1 if ours else 0)
EOF

say "valgrind run passed in ${SECONDS}s"
