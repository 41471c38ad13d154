#!/usr/bin/env bash
# Installs the Python package as a user would (pip into a fresh virtual
# environment) and runs its pytest suite against the installed copy.
#
#   run_pytest.sh PYTHON SOURCE_DIR WORK_DIR
#
# Environment: TARNWICK_LIBRARY (libctarnwick to test), TARNWICK_TESTSERVER
# (the test server program), TARNWICK_PRELOAD (a sanitizer runtime that the
# interpreter must load first; empty for none).
set -euo pipefail

PYTHON=$1
SOURCE=$2
WORK=$3

rm -rf "$WORK"
mkdir -p "$WORK"
# A copy, so that the build leaves nothing in the source tree.
cp -r "$SOURCE/python" "$WORK/package"
rm -rf "$WORK/package/tests"
# The system's site packages provide pytest and setuptools: nothing is
# downloaded (--no-index, --no-build-isolation).
"$PYTHON" -m venv --system-site-packages "$WORK/venv"
"$WORK/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-deps \
  "$WORK/package"

# Outside the source tree, so that the installed package is the one imported.
cd "$WORK"
status=0
LD_PRELOAD="${TARNWICK_PRELOAD:-}" "$WORK/venv/bin/python" -m pytest -p no:cacheprovider \
  -v --rootdir "$SOURCE/python" "$SOURCE/python/tests" || status=$?
exit "$status"
