"""Build and load the call-cost floor (bench/floor/velloran_floor.c) for bench.py.

    python bench/build_floor.py     # build it for this interpreter, print where

The floor is compiled and linked in one step with the command and flags the running
interpreter was built with (sysconfig: LDSHARED, CFLAGS, CCSHARED), into bench/build/,
one file per interpreter ABI, and rebuilt only when its source is newer. It is never
installed. Interpreters that record no such command (Windows builds) have no floor.
"""
import importlib.util
import os
import shlex
import subprocess
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "floor", "velloran_floor.c")
BUILD_DIR = os.path.join(HERE, "build")


class FloorUnavailable(Exception):
    """The floor cannot be built with this interpreter; the message says why."""


def build():
    """Path of the floor built for the running interpreter, compiling it if stale."""
    target = os.path.join(BUILD_DIR, "velloran_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    if os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(SOURCE):
        return target
    ldshared = sysconfig.get_config_var("LDSHARED")
    if not ldshared:
        raise FloorUnavailable("this interpreter records no compiler command (sysconfig LDSHARED)")
    includes = {sysconfig.get_paths()["include"], sysconfig.get_paths()["platinclude"]}
    os.makedirs(BUILD_DIR, exist_ok=True)
    # Written aside and moved in place, so a concurrent run never loads half a file.
    partial = "{}.{}.tmp".format(target, os.getpid())
    command = (shlex.split(ldshared)
               + shlex.split(sysconfig.get_config_var("CFLAGS") or "")
               + shlex.split(sysconfig.get_config_var("CCSHARED") or "")
               + ["-I" + path for path in sorted(includes)]
               + [SOURCE, "-o", partial])
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)
    except OSError as error:
        raise FloorUnavailable("cannot run {}: {}".format(command[0], error)) from None
    if done.returncode != 0:
        raise FloorUnavailable("{} failed:\n{}".format(" ".join(command), done.stdout.strip()))
    os.replace(partial, target)
    return target


def same_form_ideal(floor):
    """The floor's ideal display_time in the calling form velloran's keyword-capable
    functions take: the vector form before 3.9, the tuple-and-dictionary form from 3.9."""
    if sys.version_info < (3, 9):
        return floor.ideal_display_time
    return floor.ideal_display_time_varargs


def load():
    """The floor module, built if needed; raises FloorUnavailable."""
    spec = importlib.util.spec_from_file_location("velloran_floor", build())
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


if __name__ == "__main__":
    try:
        print(load().__file__)
    except FloorUnavailable as error:
        sys.exit("no floor: {}".format(error))
