/*
 * Turns benchmark results into a printed summary and an optional JSON file. While the benchmarks
 * run, the reporter boils each successful repetition down to nanoseconds per item and keeps the
 * fastest under the benchmark's name. Afterwards PrintSummary looks those figures up by name and
 * derives ratios, targets, build times and a block size from them. It must therefore run after the
 * benchmarks, and a benchmark that gave no figure loses its line or shows a dash.
 */
#include "Summary.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "Contenders.h"
#include "builder/DatabaseBuilder.h"

namespace geodex::bench {
namespace {

// A block size whose preload lookups are this much slower than the fastest still counts.
constexpr double kPickMargin = 0.03;

bool IsText(const TContender& contender) { return std::string_view(contender.group) == "text"; }
bool IsSequential(const TContender& contender) {
  return std::string_view(contender.group) == "sequential";
}

// Gives a dash when either figure is absent, so a filtered run still prints an aligned table; 30
// ns over 20 ns gives "1.50".
std::string Ratio(std::optional<double> value, std::optional<double> base) {
  if (!value || !base) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *value / *base);
  return text;
}

// An unlisted name comes back as the same pointer, so the result lives only as long as the
// argument does.
const char* LabelOf(const char* name) {
  for (const TContender& contender : kContenders) {
    if (std::string_view(contender.name) == name) return contender.label;
  }
  return name;
}

}  // namespace

void TSummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregates such as mean and median are dropped here, as they would otherwise compete with
    // real repetitions for the minimum.
    if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
    auto rate = run.counters.find("items_per_second");
    double ns = 0;
    if (rate != run.counters.end() && rate->second.value > 0) {
      // The rate is in items a second, so 50 million a second becomes 20 ns an item.
      ns = 1e9 / rate->second.value;
    } else if (run.iterations > 0) {
      // Without an item rate the time of one iteration stands in, scaled from the run's unit: 2.5
      // ms becomes 2,500,000 ns.
      ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond   ? 1e6
                                        : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                   : 1.0);
    } else {
      continue;
    }
    // Keyed by name and arguments alone, without the iteration count some carry.
    std::string name = run.run_name.function_name;
    // Function name BM_RecordsPerBlock with argument 64 gives "BM_RecordsPerBlock/64", the form
    // the block size sweep asks for.
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    // emplace leaves an existing entry alone, so a later repetition replaces it only when it is
    // faster.
    auto [found, added] = FNanoseconds.emplace(name, ns);
    if (!added && ns < found->second) found->second = ns;
  }
  // The console gets every run, including those skipped above.
  ConsoleReporter::ReportRuns(runs);
}

std::optional<double> TSummaryReporter::Of(const std::string& name) const {
  auto found = FNanoseconds.find(name);
  if (found == FNanoseconds.end()) return std::nullopt;
  return found->second;
}

// The flat, preloaded and warm readers in bench are dereferenced unconditionally, so they must
// exist even when their benchmarks were filtered out.
void PrintSummary(const TSummaryReporter& results, TBench& bench, const std::string& jsonPath) {
  nlohmann::json json;
  json["keys"] = {{"random", kKeyCount}, {"seed", kKeySeed}};
  json["ranges"] = bench.flat->Size();
  json["blocks"] = bench.preloaded->IndexCount();

  std::printf("\n%-52s %12s %8s %8s\n", "contender (same keys, fastest repetition)", "ns/lookup",
              "x flat", "x mmdb");
  for (const TContender& contender : kContenders) {
    const auto ns = results.Of(contender.name);
    if (!ns) continue;
    // Each row is measured against baselines that read the same kind of keys; text rows differ
    // only in their MMDB baseline.
    const char* flat = IsSequential(contender) ? kFlatSequential : kFlatBranchless;
    const char* mmdb = IsText(contender)         ? kMmdbString
                       : IsSequential(contender) ? kMmdbSequential
                                                 : kMmdbSockaddr;
    std::printf("%-52s %12.1f %8s %8s\n", contender.label, *ns, Ratio(ns, results.Of(flat)).c_str(),
                Ratio(ns, results.Of(mmdb)).c_str());
    // push_back turns the null value into an array, so the key is absent from the JSON when no
    // contender has a result.
    json["contenders"].push_back({{"name", contender.name},
                                  {"label", contender.label},
                                  {"group", contender.group},
                                  {"ns", *ns}});
  }
  if (!bench.mmdbNotice.empty()) std::printf("(no libmaxminddb: %s)\n", bench.mmdbNotice.c_str());

  std::printf("\ntargets (random keys, this run)\n");
  for (const TTarget& target : kTargets) {
    const auto ns = results.Of(target.name);
    const auto base = results.Of(target.base);
    if (!ns || !base) continue;
    const double ratio = *ns / *base;
    std::printf("  %-40s / %-36s %5.2f <= %.2f  %s\n", LabelOf(target.name), LabelOf(target.base),
                ratio, target.limit, ratio <= target.limit ? "met" : "MISSED");
    json["targets"].push_back(
        {{"name", target.name}, {"base", target.base}, {"ratio", ratio}, {"limit", target.limit}});
  }

  const double ranges = static_cast<double>(bench.flat->Size());
  const std::size_t shortcut = bench.preloaded->ShortcutBytes();
  std::printf("\nshortcuts: range table of a preloaded reader %zu bytes (%.1f a range)", shortcut,
              static_cast<double>(shortcut) / ranges);
  std::printf("; block slots of a dynamic reader %zu bytes\n", bench.warm->ShortcutBytes());
  json["shortcut_bytes"] = {{"preload", shortcut}, {"dynamic", bench.warm->ShortcutBytes()}};
  const auto create = results.Of("BM_GeodexCreate");
  const auto preload = results.Of("BM_GeodexCreatePreload");
  const auto table = results.Of("BM_RangeTableBuild");
  if (create && preload && table) {
    std::printf("Create %.3f ms, Create + Preload %.2f ms, of which the range table %.2f ms\n",
                *create / 1e6, *preload / 1e6, *table / 1e6);
    json["times_ms"] = {{"create", *create / 1e6},
                        {"create_preload", *preload / 1e6},
                        {"range_table", *table / 1e6}};
  }

  if (const auto perRange = results.Of("BM_GeodexBuild")) {
    const double sourceRanges = static_cast<double>(bench.SourceMap().Size());
    // The figure is ns a range: at 50 ns, 400,000 ranges take 20 ms, or 20 million ranges a
    // second.
    std::printf("\ngeodex build on the source: %.0f ms a build, %.2f million ranges a second\n",
                *perRange * sourceRanges / 1e6, 1e3 / *perRange);
  }

  std::printf("\n%17s %19s %32s\n", "records per block", "preload ns/lookup",
              "250,000 lookups from cold (ms)");
  int best = 0;
  double bestNs = 0;
  for (int perBlock : kSweepRecordsPerBlock) {
    const auto ns = results.Of("BM_RecordsPerBlock/" + std::to_string(perBlock));
    const auto cold = results.Of("BM_RecordsPerBlockFromCold/" + std::to_string(perBlock));
    if (!ns && !cold) continue;
    char nsText[32] = "-";
    char coldText[32] = "-";
    if (ns) std::snprintf(nsText, sizeof nsText, "%.1f", *ns);
    // Scales the cost of one lookup back up to the whole cold run, in milliseconds.
    if (cold) std::snprintf(coldText, sizeof coldText, "%.1f", *cold * kTestProgramLookups / 1e6);
    std::printf("%17d %19s %32s\n", perBlock, nsText, coldText);
    // Zero in best means nothing measured yet; on a tie the earlier size stays.
    if (ns && (best == 0 || *ns < bestNs)) {
      best = perBlock;
      bestNs = *ns;
    }
  }
  if (best != 0) {
    // Larger blocks mean longer reads on a block's first use in dynamic mode, so the pick is
    // the smallest block whose lookups come within kPickMargin of the fastest.
    int pick = 0;
    // Takes the first size within the margin, which is the smallest only while
    // kSweepRecordsPerBlock ascends. With a fastest of 20.0 ns the limit is 20.6 ns, so an earlier
    // size at 20.5 ns wins. The fastest size itself qualifies, so pick never stays 0.
    for (int perBlock : kSweepRecordsPerBlock) {
      const auto ns = results.Of("BM_RecordsPerBlock/" + std::to_string(perBlock));
      if (pick == 0 && ns && *ns <= bestNs * (1 + kPickMargin)) pick = perBlock;
    }
    std::printf(
        "fastest preload lookup at %d records per block; within %.0f%% of it from %d, "
        "the pick; builder default is %d\n",
        best, 100 * kPickMargin, pick, tools::kDefaultRecordsPerBlock);
  }

  if (!jsonPath.empty()) {
    std::ofstream out(jsonPath, std::ios::trunc);
    out << json.dump(2) << "\n";
    // A failed open leaves the stream in a failed state, so this check reports that too.
    if (!out) throw std::runtime_error("cannot write " + jsonPath);
  }
}

}  // namespace geodex::bench
