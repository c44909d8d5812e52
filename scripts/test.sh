#!/usr/bin/env bash
# Sets up a virtual environment with $PYTHON (default python3), builds and installs the
# module from the sources as they are, with its test extra, and runs the suite there;
# arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
# An editable install of an older recipe left its module in the root, where every
# interpreter the suite starts from here would import it instead of the one installed.
if stale="$(compgen -G 'velloran.*.so' || compgen -G 'velloran.*.pyd')"; then
    echo "$stale in the root would shadow the installed module: remove it" >&2
    exit 1
fi
make_venv build/test-venv "${PYTHON:-python3}" "--upgrade pip"
build/test-venv/bin/python -m pip install -q '.[test]'
exec build/test-venv/bin/python -m pytest tests "$@"
