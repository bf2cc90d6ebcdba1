#!/usr/bin/env bash
# The Python package as pip users get it: a wheel built from this tree by python3 -m build
# (offline: the distribution's setuptools, wheel and pybind11, no build isolation), installed
# into a fresh venv that sees the system's NumPy, pandas and Dask, and then, against the
# installed package and not the build tree: the Python tests, mypy --strict over the tests and
# examples, and stubtest of the stubs against the built module.
#
#   scripts/check-python-package.sh [GEODEX_TOOL]   (default: build/default/cli/geodex)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/default/cli/geodex}")
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m build --wheel --no-isolation --outdir "$work/dist" "$root/python"
"$python" -m venv --system-site-packages "$work/venv"
venv="$work/venv/bin/python"
"$venv" -m pip install --no-index --no-deps --quiet "$work"/dist/geodex-*.whl
cd "$work"  # nothing of the source tree on the path from here on
"$venv" -c 'import geodex, sys
assert geodex.__file__.startswith(sys.prefix), geodex.__file__
print("python package:", geodex.__version__, geodex.__file__)'
GEODEX_TOOL=$tool PYTHONDONTWRITEBYTECODE=1 "$venv" -m pytest -q -p no:cacheprovider \
  --rootdir "$root/python/tests" "$root"/python/tests/test_*.py
"$venv" -m mypy --config-file "$root/python/pyproject.toml" --cache-dir "$work/mypy" \
  "$root/python/tests" "$root/python/examples"
"$venv" -m mypy.stubtest geodex --mypy-config-file "$root/python/pyproject.toml" \
  --allowlist "$root/python/tests/stubtest-allowlist.txt"
