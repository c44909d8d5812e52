"""Build recipe for the velloran extension (the metadata lives in pyproject.toml)."""
import glob
import os
import sys

from setuptools import Extension, setup

# Every .cpp under src/, sorted; the CI's warning-free build compiles the same set
# (`sources` in .ci/lib.sh).
SOURCES = sorted(
    path.replace(os.sep, "/")
    for path in glob.glob(os.path.join("src", "**", "*.cpp"), recursive=True)
)


def gcc_family_flags():
    """The flags in compile-flags.txt, which the CI's warning check uses too."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compile-flags.txt")
    with open(path) as lines:
        return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


# No debug information, which MSVC release builds carry none of either: the interpreter's
# flags bring -g (CPython's configure puts it there), which makes the module about nine
# times as large. A build that wants it adds -g through VELLORAN_EXTRA_CFLAGS, which
# comes later and so wins.
if sys.platform == "win32":
    compile_args = ["/std:c++17", "/W4"]
else:
    compile_args = gcc_family_flags() + ["-g0"]

# VELLORAN_BUILT_FOR="X.Y" builds a variant that claims another interpreter version,
# so the import-time version check can be exercised.
define_macros = []
built_for = os.environ.get("VELLORAN_BUILT_FOR")
if built_for:
    major, minor = built_for.split(".")
    define_macros += [("VELLORAN_BUILT_FOR_MAJOR", major), ("VELLORAN_BUILT_FOR_MINOR", minor)]

# The licence as the License field, which every setuptools from 61 on writes alike. The
# SPDX form (License-Expression) needs setuptools 77, which CPython 3.7 and 3.8 cannot
# install, and the two fields may not appear together: with it, an sdist from a newer
# setuptools and the wheels built from it on 3.7 and 3.8 would disagree.
setup(
    license="MIT",
    license_files=["LICENSE"],
    # PEP 561 stub-only package: type checkers find the extension's types here.
    packages=["velloran-stubs"],
    package_data={"velloran-stubs": ["__init__.pyi"]},
    ext_modules=[
        Extension(
            "velloran",
            sources=SOURCES,
            include_dirs=["src"],
            language="c++",
            define_macros=define_macros,
            extra_compile_args=compile_args + os.environ.get("VELLORAN_EXTRA_CFLAGS", "").split(),
            extra_link_args=os.environ.get("VELLORAN_EXTRA_LDFLAGS", "").split(),
        )
    ],
)
