"""Reads memcheck's XML reports and fails on an error (leaks aside) whose stack, or
whose uninitialised block's origin, passes through the module's shared object.

    python memcheck_report.py MEMCHECK.xml...
"""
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


errors = [e for path in sys.argv[1:] for e in ET.parse(path).getroot().iter("error")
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
