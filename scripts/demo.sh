#!/usr/bin/env bash
# Sets up a virtual environment, installs the module with pip and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv build/demo-venv "${PYTHON:-python3}" "--upgrade pip ."
cd scripts && exec ../build/demo-venv/bin/python demo.py
