// geodex-bench: how fast TGeodex answers, against the flat floor searches over the same range
// starts (branch-free and std::upper_bound), the shared reader geodex::Database and
// libmaxminddb on the MMDB edition of the same data, all on the same seeded keys in one run;
// then what the lookup shortcuts cost, the builder's throughput and the records-per-block
// sweep. The summary at the end gives each contender's time per lookup, its ratios, and each
// target against its limit.
//
//   geodex-bench [--source=CSV] [--db=DATABASE] [--mmdb=MMDB] [--summary=JSON]
//                [Google Benchmark flags]
//
// See BenchData.h for where the files come from when no flag names them, Contenders.h for
// the contenders and targets; --summary writes the summary as JSON for the chart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchSetup.h"
#include "Benchmarks.h"
#include "Summary.h"
#include "geodex/Exceptions.h"

namespace {

// Takes --summary=PATH out of argv.
std::string TakeSummaryFlag(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--summary=";
  std::string path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).substr(0, kFlag.size()) == kFlag) {
      path = argv[i] + kFlag.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace geodex::bench;
  try {
    TBench bench;
    bench.files = FindBenchFiles(argc, argv);
    const std::string summaryPath = TakeSummaryFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare(bench);
    RegisterBenchmarks(bench);
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter, bench, summaryPath);
    benchmark::Shutdown();
  } catch (const geodex::Exception& error) {
    std::fprintf(stderr, "geodex-bench: %s: %s\n", std::string(error.ClassName()).c_str(),
                 error.Message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "geodex-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
