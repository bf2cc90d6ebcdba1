#!/usr/bin/env bash
# The main job, from a fresh checkout: installs what is missing, builds the release preset,
# fetches the full data set (or falls back to the shipped extract), builds data/geodex.dat
# and data/test.dat with the geodex tool, and runs geodex-test from run/, beside data/, so that
# its fixed paths ../data/geodex.dat and ../data/test.dat resolve.
#
# Exit status 0 when every step succeeded and geodex-test reported no problem and no error;
# its output is kept in run/geodex-test.log.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

step "build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target geodex_cli geodex-test
tool=build/release/cli/geodex
test_program=build/release/app/geodex-test

step "data"
source_table=$(bash scripts/fetch-data.sh)
echo "source table: $source_table"
mkdir -p data run
"$tool" build "$source_table" data/geodex.dat
"$tool" testdata "$source_table" data/test.dat

step "geodex-test"
# It waits for one line before it ends; an empty standard input ends the wait.
(cd run && "../$test_program" </dev/null) | tee run/geodex-test.log
if grep -Eq 'Problem: |(Exception|Error|EOutOfMemory): ' run/geodex-test.log; then
  echo "main-job.sh: geodex-test reported problems (see run/geodex-test.log)" >&2
  exit 1
fi
if ! grep -q 'Press any key to exit' run/geodex-test.log; then
  echo "main-job.sh: geodex-test did not reach its end (see run/geodex-test.log)" >&2
  exit 1
fi
echo
echo "main-job.sh: done"
