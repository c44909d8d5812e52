"""Fixtures: a clean interpreter for import-time cases (what the in-process tests
share is in module_helpers.py)."""
import subprocess
import sys
import textwrap

import pytest


def run_python(code, *args, env=None, cwd=None):
    """Run `code` in a fresh interpreter; return the completed process (text mode)."""
    return subprocess.run(
        [sys.executable, *args, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=env,
        cwd=cwd,
        timeout=120,
    )


@pytest.fixture
def python():
    """Run code in a fresh interpreter and fail loudly if it does not exit 0."""

    def run(code, *args, env=None, cwd=None):
        proc = run_python(code, *args, env=env, cwd=cwd)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        return proc.stdout

    return run
