#!/usr/bin/env bash
# Sets up a virtual environment, installs the module with its test extra and runs the
# suite there; arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv build/test-venv '.[test]'
exec build/test-venv/bin/python -m pytest tests "$@"
