"""Build recipe for the velloran extension (the metadata lives in pyproject.toml)."""
import os
import sys

import setuptools
from setuptools import Extension, setup

SOURCES = [
    "src/module.cpp",
    "src/callables.cpp",
    "src/constants.cpp",
    "src/arguments.cpp",
    "src/module_globals.cpp",
    "src/traceback.cpp",
    "src/duration/display_time.cpp",
    "src/duration/breakdown.cpp",
    "src/duration/text.cpp",
    "src/duration/general_route.cpp",
    "src/duration/granularity.cpp",
    "src/crypto/token.cpp",
    "src/crypto/password_digest.cpp",
]


def gcc_family_flags():
    """The flags in compile-flags.txt, which the CI's warning check uses too."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compile-flags.txt")
    with open(path) as lines:
        return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


compile_args = ["/std:c++17", "/W4"] if sys.platform == "win32" else gcc_family_flags()

# VELLORAN_BUILT_FOR="X.Y" builds a variant that claims another interpreter version,
# so the import-time version check can be exercised.
define_macros = []
built_for = os.environ.get("VELLORAN_BUILT_FOR")
if built_for:
    major, minor = built_for.split(".")
    define_macros += [("VELLORAN_BUILT_FOR_MAJOR", major), ("VELLORAN_BUILT_FOR_MINOR", minor)]

# The licence in the form the building setuptools knows: the SPDX expression from 77 on,
# which deprecates the older License field and classifier; 3.7 and 3.8 get no 77.
if int(setuptools.__version__.split(".")[0]) >= 77:
    license_metadata = {"license_expression": "MIT"}
else:
    license_metadata = {"license": "MIT"}

setup(
    **license_metadata,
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
