#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each fuzz target for a short while from its seed corpus. Exits non-zero when a
# build fails or a target finds a crash; the input is left in build/fuzz/findings/.
#
#   scripts/fuzz-smoke.sh            45 seconds for each target, all at once
#   FUZZ_SECONDS=10 scripts/fuzz-smoke.sh
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-45}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
status=0
# Each target with its dictionary; the verifier reads database files, as the reader does.
declare -A dictionaries=([fuzz_a2bin]=a2bin [fuzz_reader]=reader [fuzz_source_parsers]=source_parsers
                         [fuzz_verifier]=reader [fuzz_database]=reader [fuzz_ipv6]=reader
                         [fuzz_serve]=serve [fuzz_address_grammar]=address_grammar)
# The shared reader starts from the verifier's seeds: database files alone.
declare -A seeds=([fuzz_database]=fuzz_verifier)
targets=(fuzz_a2bin fuzz_reader fuzz_source_parsers fuzz_verifier fuzz_database fuzz_ipv6 fuzz_serve
         fuzz_address_grammar)

# One target's run; its exit status says whether it found anything.
fuzz_one() {
  local target=$1
  local binary=build/fuzz/fuzz/$target
  if [[ ! -x $binary ]]; then
    echo "fuzz-smoke: $target was not built" >&2
    return 1
  fi
  # A scratch copy of the seeds, so that inputs found on the way do not touch the tree.
  local corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  cp -n fuzz/seeds/${seeds[$target]:-$target}/* "$corpus"/ 2>/dev/null || true
  local dict=fuzz/dict/${dictionaries[$target]}.dict
  LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="$dict" -artifact_prefix="$findings/$target-" "$corpus" \
    2>"$findings/$target.log"
}

# The targets run side by side, each on a core of its own.
echo "fuzz-smoke: ${#targets[@]} targets for ${seconds}s each, side by side"
declare -A pids
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids[$target]=$!
done
for target in "${targets[@]}"; do
  if ! wait "${pids[$target]}"; then
    echo "fuzz-smoke: $target failed; log and input in $findings/" >&2
    tail -40 "$findings/$target.log" >&2 || true
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "$findings/$target.log" | sed "s/^/  $target /" || true
done
exit $status
