#!/usr/bin/env bash
# Sets up a virtual environment, installs the module with pip and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON="${PYTHON:-python3}"
venv="build/demo-venv"
"$PYTHON" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q .
cd scripts && exec "../$venv/bin/python" demo.py
