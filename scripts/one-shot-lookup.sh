#!/usr/bin/env bash
# One `geodex lookup DATABASE ADDRESS` process against one `mmdblookup` process, and against a
# baseline build of geodex when given: hyperfine's means and their ratios, the process's start-up
# included, since a one-shot lookup pays it every time.
#
#   scripts/one-shot-lookup.sh GEODEX DATABASE MMDB [ADDRESS] [BASELINE_GEODEX]
#
# DATABASE: a format 2 file (geodex build of the IPv4 and IPv6 CSV editions); MMDB: the combined
# MMDB edition (scripts/fetch-data.sh --mmdb). Runs pinned to one core (GEODEX_BENCH_CORE, 2 by
# default), 3 warm-up runs and 30 timed ones each (hyperfine -N).
set -euo pipefail
if [[ $# -lt 3 ]]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
geodex=$1 database=$2 mmdb=$3 address=${4:-1.1.1.1} baseline=${5:-}
core=${GEODEX_BENCH_CORE:-2}
command -v hyperfine > /dev/null || { echo "one-shot-lookup.sh: hyperfine is missing" >&2; exit 2; }
command -v mmdblookup > /dev/null || { echo "one-shot-lookup.sh: mmdblookup is missing" >&2; exit 2; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
commands=("$geodex lookup $database $address" "mmdblookup --file $mmdb --ip $address")
[[ -n $baseline ]] && commands+=("$baseline lookup $database $address")
taskset -c "$core" hyperfine -N -w 3 -r 30 --export-json "$json" "${commands[@]}" > /dev/null
python3 - "$json" << 'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
geodex = results[0]["mean"]
names = ["geodex lookup", "mmdblookup", "baseline geodex lookup"]
for name, result in zip(names, results):
    mean, user, system = result["mean"], result["user"], result["system"]
    print(f"  {name:24} {mean * 1e3:6.2f} ms (user {user * 1e3:5.2f}, sys {system * 1e3:5.2f})"
          f"  geodex / this {geodex / mean:5.2f}")
target = 1.5e-3
print(f"target: geodex lookup <= 1.50 ms: {geodex * 1e3:.2f} ms  {'met' if geodex <= target else 'MISSED'}")
PY
