"""The build recipe: what a rebuild after an edit compiles, and where an editable install
puts the module."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO_ROOT = Path(__file__).resolve().parent.parent
RECIPE = ("setup.py", "pyproject.toml", "compile-flags.txt", "README.md", "LICENSE")


def build_inplace(tree):
    """`setup.py build_ext --inplace` in `tree`, as an editable install runs it."""
    return subprocess.run(
        [sys.executable, "setup.py", "build_ext", "--inplace"],
        cwd=str(tree),
        capture_output=True,
        text=True,
        timeout=900,
    )


def module_files(folder):
    return sorted(
        p.name for p in folder.iterdir()
        if p.name.startswith("velloran.")
        and any(p.name.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)
    )


@pytest.fixture
def built_copy(tmp_path):
    """A copy of the build recipe and sources, built in place once."""
    if importlib.util.find_spec("setuptools") is None:
        pytest.skip("setuptools is needed to build the module")
    if not (REPO_ROOT / "setup.py").is_file():
        pytest.skip("the build recipe is not next to the tests")
    tree = tmp_path / "tree"
    shutil.copytree(str(REPO_ROOT / "src"), str(tree / "src"))
    shutil.copytree(str(REPO_ROOT / "velloran-stubs"), str(tree / "velloran-stubs"))
    for name in RECIPE:
        shutil.copy2(str(REPO_ROOT / name), str(tree / name))
    proc = build_inplace(tree)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return tree


def test_an_in_place_build_leaves_the_root_without_a_module(built_copy):
    # A module in the root would shadow the installed one for anything run from there.
    assert module_files(built_copy) == []
    assert len(module_files(built_copy / "build" / "editable")) == 1


def test_a_header_edit_alone_rebuilds_the_module(built_copy):
    headers = sorted((built_copy / "src").rglob("*.hpp"))
    assert headers
    for header in headers:
        with open(str(header), "a") as f:
            f.write('\n#error "the edited header was compiled"\n')
        # A later mtime than the module's, whatever the file system's resolution.
        later = os.stat(str(header)).st_mtime + 10
        os.utime(str(header), (later, later))
    proc = build_inplace(built_copy)
    assert proc.returncode != 0, "the rebuild compiled nothing:\n" + proc.stdout
    assert "the edited header was compiled" in proc.stdout + proc.stderr
