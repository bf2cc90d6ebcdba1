// geodex-bench's summary: a reporter that keeps each benchmark's fastest repetition, then
// the contenders' times with their ratios, each target against its limit, what the
// shortcuts cost, the builder's throughput and the records-per-block sweep, all from the one
// run; optionally the same as JSON for scripts/bench-chart.py.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

#include "BenchSetup.h"

namespace geodex::bench {

class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the fastest one stands for the benchmark: load from elsewhere on the
  // machine only ever adds time, and it comes in bursts that medians of a few do not escape.
  void ReportRuns(const std::vector<Run>& runs) override;
  // Nanoseconds per item (lookup, build, ...) of the benchmark called name.
  std::optional<double> Of(const std::string& name) const;

 private:
  std::map<std::string, double> FNanoseconds;
};

// Prints the summary; with jsonPath not empty, writes it there too.
void PrintSummary(const TSummaryReporter& results, TBench& bench, const std::string& jsonPath);

}  // namespace geodex::bench
