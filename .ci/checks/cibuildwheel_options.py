"""Resolves the per-wheel options of some wheels with cibuildwheel's own parser (run in
its venv, from the repository root): the test command and extra, the environment, what
runs before the tests and the container image must be as intended.

    python cibuildwheel_options.py VERSION PY...   (PY: the CPython tags it builds)
"""
import dataclasses
import os
import sys
from pathlib import Path

from cibuildwheel.options import CommandLineArguments, compute_options

args = dataclasses.replace(CommandLineArguments.defaults(), package_dir=Path("."))
PIP = {"PIP_ONLY_BINARY": "cryptography"}
# The container image of each Linux wheel: each release's default manylinux image, and
# musllinux_1_2 for both.
MANYLINUX = {"2.23.4": "manylinux2014", "4.3.5": "manylinux_2_28"}[sys.argv[1]]
# cffi has no wheel for these test environments: they compile it (on musl with libffi's
# headers, which the image lacks).
LIBFFI = "apk add --no-cache libffi-dev"
cases = [
    ("linux", "cp37-manylinux_x86_64", PIP, ""),
    ("linux", "cp38-manylinux_aarch64", PIP, ""),
    ("linux", "cp37-musllinux_x86_64", PIP, LIBFFI),
    ("linux", "cp37-musllinux_aarch64", PIP, LIBFFI),
    ("linux", "cp38-musllinux_x86_64", PIP, LIBFFI),
    ("linux", "cp38-musllinux_aarch64", PIP, LIBFFI),
    ("linux", "cp39-manylinux_x86_64", PIP, ""),
    ("linux", "cp315-manylinux_x86_64", PIP, ""),
    ("linux", "cp313-manylinux_aarch64", PIP, ""),
    ("linux", "cp39-musllinux_x86_64", PIP, ""),
    ("linux", "cp315-musllinux_aarch64", PIP, ""),
    ("linux", "cp314t-manylinux_x86_64", PIP, ""),
    ("linux", "cp315t-musllinux_aarch64", PIP, ""),
    ("windows", "cp37-win32", PIP, ""),
    ("windows", "cp38-win_amd64", PIP, ""),
    ("windows", "cp39-win32", PIP, ""),
    ("windows", "cp315-win32", PIP, ""),
    ("windows", "cp315-win_amd64", PIP, ""),
    ("windows", "cp314t-win32", PIP, ""),
    ("windows", "cp315t-win_amd64", PIP, ""),
    ("macos", "cp37-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13"), ""),
    ("macos", "cp38-macosx_arm64", PIP, ""),
    ("macos", "cp313-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.13"), ""),
    # Below 10.15 cibuildwheel 4 would raise it for these, with a warning.
    ("macos", "cp314-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp315-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp314t-macosx_x86_64", dict(PIP, MACOSX_DEPLOYMENT_TARGET="10.15"), ""),
    ("macos", "cp315-macosx_arm64", PIP, ""),
    ("macos", "cp315t-macosx_arm64", PIP, ""),
]
bad = 0
for platform, ident, env, before_test in cases:
    if ident.split("-")[0] not in sys.argv[2:]:
        continue  # the other release builds it
    options = compute_options(platform, args, os.environ)
    build = options.build_options(ident)
    got = {
        "environment": build.environment.as_dictionary({}),
        "test_command": build.test_command,
        "test_extras": build.test_extras,
        "tested": options.globals.test_selector(ident),
        "before_test": build.before_test or "",
    }
    want = {
        "environment": env,
        "test_command": "pytest {project}/tests",
        "test_extras": "[test]",
        "tested": True,
        "before_test": before_test,
    }
    if platform == "linux":
        libc, arch = ident.split("-")[1].split("_", 1)
        images = build.manylinux_images if libc == "manylinux" else build.musllinux_images
        # The image's name without registry and date, e.g. musllinux_1_2_x86_64.
        got["image"] = (images or {}).get(arch, "").split("/")[-1].split(":")[0].split("@")[0]
        want["image"] = (MANYLINUX if libc == "manylinux" else "musllinux_1_2") + "_" + arch
    status = "ok" if got == want else "FAIL"
    bad += got != want
    print("%s: %s %s" % (status, ident, got))
    if got != want:
        print("      intended %s" % (want,))
sys.exit(1 if bad else 0)
