// A console reporter that also keeps, for each benchmark, the time of its fastest repetition
// in nanoseconds per item: load from elsewhere only ever adds time, so the fastest run is the
// one that says most about the code.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace geodex::bench {

class TFastestRunsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end() || rate->second.value <= 0) continue;
      const double ns = 1e9 / rate->second.value;
      auto [found, added] = FNanoseconds.emplace(run.run_name.function_name, ns);
      if (!added && ns < found->second) found->second = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nanoseconds per item of the named benchmark's fastest run, when it ran.
  std::optional<double> Of(const std::string& name) const {
    auto found = FNanoseconds.find(name);
    if (found == FNanoseconds.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> FNanoseconds;
};

}  // namespace geodex::bench
