"""Build recipe for the velloran extension (the metadata lives in pyproject.toml)."""
import glob
import os
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


def tree(pattern):
    """The files under src/ that match PATTERN, sorted."""
    return sorted(
        path.replace(os.sep, "/")
        for path in glob.glob(os.path.join("src", "**", pattern), recursive=True)
    )


# The CI's warning-free build compiles the same set (`sources` in .ci/lib.sh).
SOURCES = tree("*.cpp")
# setuptools rebuilds a module only when a file named here or a source is newer than it;
# without the headers, an edit to one alone would leave the module as it was.
DEPENDS = tree("*.hpp") + ["compile-flags.txt"]

# Where an editable install builds the module (package_dir's root, where nothing else
# lives): in build/, not in the repository's root, where any interpreter started from
# the root would import it before the installed one.
EDITABLE_DIR = "build/editable"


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


class BuildExt(build_ext):
    """Compiles the sources side by side (setuptools compiles one extension's sources
    one after another), and makes the editable install's folder."""

    def run(self):
        if self.inplace:
            os.makedirs(EDITABLE_DIR, exist_ok=True)
        super().run()

    def build_extension(self, ext):
        compiler = self.compiler
        if compiler.compiler_type != "unix":  # MSVC's compile() is its own
            return super().build_extension(ext)

        def compile_side_by_side(sources, output_dir=None, macros=None, include_dirs=None,
                                 debug=0, extra_preargs=None, extra_postargs=None,
                                 depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)
            with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
                list(pool.map(lambda obj: compiler._compile(
                    obj, build[obj][0], build[obj][1], cc_args, extra_postargs, pp_opts),
                    objects))
            return objects

        compiler.compile = compile_side_by_side
        try:
            return super().build_extension(ext)
        finally:
            del compiler.compile


# The licence as the License field, which every setuptools from 61 on writes alike. The
# SPDX form (License-Expression) needs setuptools 77, which CPython 3.7 and 3.8 cannot
# install, and the two fields may not appear together: with it, an sdist from a newer
# setuptools and the wheels built from it on 3.7 and 3.8 would disagree.
setup(
    license="MIT",
    license_files=["LICENSE"],
    # PEP 561 stub-only package: type checkers find the extension's types here.
    packages=["velloran-stubs"],
    package_dir={"": EDITABLE_DIR, "velloran-stubs": "velloran-stubs"},
    # The egg-info stays where it was: setuptools would put it in package_dir's "".
    options={"egg_info": {"egg_base": "."}},
    package_data={"velloran-stubs": ["__init__.pyi"]},
    ext_modules=[
        Extension(
            "velloran",
            sources=SOURCES,
            depends=DEPENDS,
            include_dirs=["src"],
            language="c++",
            define_macros=define_macros,
            extra_compile_args=compile_args + os.environ.get("VELLORAN_EXTRA_CFLAGS", "").split(),
            extra_link_args=os.environ.get("VELLORAN_EXTRA_LDFLAGS", "").split(),
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
