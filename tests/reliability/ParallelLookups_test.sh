#!/usr/bin/env bash
# Many geodex lookup processes on one database at once, then the same while geodex build
# replaces the file again and again: every run must exit 0 with the output of a single run.
# Run by the suite (test ParallelLookups) and from the command line:
#
#   tests/reliability/ParallelLookups_test.sh [GEODEX [SOURCE]]
#
# GEODEX defaults to build/default/cli/geodex, SOURCE to the shipped extract. Environment:
# PROCESSES (16), ROUNDS (3), REBUILDS (20).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
geodex="$(realpath "${1:-$root/build/default/cli/geodex}")"
source="$(realpath "${2:-$root/datasets/geo-whois-asn-country/geo-whois-asn-country-ipv4-extract.csv}")"
processes="${PROCESSES:-16}"
rounds="${ROUNDS:-3}"
rebuilds="${REBUILDS:-20}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$geodex" build "$source" geodex.dat >/dev/null 2>build.err || {
  cat build.err >&2
  exit 1
}
# Every row's first and last address: each range boundary of the database.
awk -F, '{ print $1; print $2 }' "$source" >addresses.txt
"$geodex" lookup geodex.dat <addresses.txt >expected.txt
[ -s expected.txt ] || { echo "a single lookup run gave no output" >&2; exit 1; }

runs=0
failures=0
# One round: the processes start together and are all waited for; each is checked.
round() {
  local i
  local pids=()
  for ((i = 0; i < processes; ++i)); do
    {
      local status=0
      "$geodex" lookup geodex.dat <addresses.txt >"out.$i" 2>"err.$i" || status=$?
      echo "$status" >"status.$i"
    } &
    pids+=($!)
  done
  wait "${pids[@]}"
  for ((i = 0; i < processes; ++i)); do
    runs=$((runs + 1))
    local status
    status="$(cat "status.$i")"
    if [ "$status" != 0 ] || ! cmp -s "out.$i" expected.txt; then
      failures=$((failures + 1))
      echo "run $runs: exit $status, $(head -c 300 "err.$i")" >&2
    fi
  done
}

for ((r = 0; r < rounds; ++r)); do round; done
echo "$processes processes x $rounds rounds: $runs runs, $failures failures"
parallelFailures=$failures

# The builder replaces the file (the same source, so the same answers) while rounds run on.
(
  for ((b = 0; b < rebuilds; ++b)); do
    "$geodex" build "$source" geodex.dat >/dev/null 2>>rebuild.err || echo "build $b failed" >>rebuild.failed
  done
  touch rebuilds.done
) &
builder=$!
runs=0
failures=0
replacementRounds=0
while [ ! -e rebuilds.done ] || [ "$replacementRounds" = 0 ]; do
  round
  replacementRounds=$((replacementRounds + 1))
done
wait "$builder"
buildFailures=0
if [ -e rebuild.failed ]; then
  buildFailures="$(wc -l <rebuild.failed)"
  cat rebuild.err >&2
fi
echo "$processes processes x $replacementRounds rounds during $rebuilds rebuilds: $runs runs," \
  "$failures failures, $buildFailures failed builds"

[ "$parallelFailures" = 0 ] && [ "$failures" = 0 ] && [ "$buildFailures" = 0 ]
