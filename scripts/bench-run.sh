#!/usr/bin/env bash
# Builds geodex-bench with the release preset, runs it on the fetched full data set (the
# MMDB edition included) and draws the chart: run/bench/bench.txt (the output, summary at the
# end), bench.json (every repetition), summary.json (the summary) and bench.png.
#
#   scripts/bench-run.sh                      every benchmark, five interleaved repetitions (the
#                                             fastest of each stands for it)
#   scripts/bench-run.sh --db=DATABASE ...    further flags go to geodex-bench
#
# Without the full set (npm or the network unavailable) it runs on the shipped extract and
# without the MMDB contenders, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target geodex-bench
bash scripts/fetch-data.sh --mmdb >/dev/null

mkdir -p run/bench
# Repetitions in random order, so that a burst of load elsewhere spreads over all contenders.
build/release/bench/geodex-bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_out=run/bench/bench.json --benchmark_out_format=json \
  --summary=run/bench/summary.json "$@" | tee run/bench/bench.txt
/usr/bin/python3 scripts/bench-chart.py run/bench/summary.json run/bench/bench.png
