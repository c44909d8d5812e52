#!/usr/bin/env bash
# Checks the [tool.cibuildwheel] configuration in pyproject.toml and the workflows
# without building anything (.ci/checks/wheels_config.py). Two pinned cibuildwheel
# releases share the configuration: each must select exactly its own wheels on every
# platform (the CPython releases of .ci/interpreters.txt; Linux glibc and musl wheels for
# x86_64 and aarch64, Windows AMD64 and x86, macOS x86_64 and arm64; and the
# free-threaded 3.14 and 3.15 but where cryptography has no wheel to test them with), and
# the per-wheel options (test command and extra, environment, what runs before the
# tests, container image) must resolve as intended under each. The release workflow's
# wheel jobs for tags, each run with its own release, architectures and Python range,
# must together select every intended wheel exactly once, each on a runner that can test
# it, and build from the sdist job's artifact; its pull-request job is one Linux job of
# them. The workflows must run the intended jobs on each event, give `contents: read` to
# every job that checks out, pin by commit every action of a job that publishes or
# attests, let the release publish only from a tag that names the version in
# pyproject.toml (its tag step is run here on a matching and a mismatched tag), pin what
# they pip-install, follow GitHub's workflow schema (check-jsonschema) and pass zizmor's
# audits (configured in .github/zizmor.yml). Needs PyPI only to install the tools; the
# checks themselves run offline.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DIR="$WORK/wheels-config"
# Keep in step with pyproject.toml and release.yml: the last line that still builds
# CPython 3.7 and 3.8, and the newer release that builds the rest.
OLD="2.23.4"
NEW="4.3.5"

# All on CPython 3.11 (4.x needs 3.11 or later; the tag step reads tomllib).
python="$(pyenv_python 3.11)"
for version in "$OLD" "$NEW"; do
    say "venv with cibuildwheel==$version in $DIR/cibuildwheel-$version"
    make_venv "$DIR/cibuildwheel-$version" "$python" "cibuildwheel==$version"
done
say "venv with check-jsonschema and zizmor in $DIR/workflow-checks"
make_venv "$DIR/workflow-checks" "$python" "check-jsonschema==0.39.0 zizmor==1.33.1"

# Without network from here on, when this machine lets us drop it.
OFFLINE=()
if unshare --net true 2>/dev/null; then
    OFFLINE=(unshare --net)
else
    echo "wheels-config: cannot drop the network (unshare refused); running the checks with it"
fi
PATH="$(dirname "$python"):$PATH" "${OFFLINE[@]}" "$DIR/workflow-checks/bin/python" \
    "$REPO/.ci/checks/wheels_config.py" "$DIR" "$OLD" "$NEW"
