// geodex-bench: how fast TGeodex answers, against the practical limit (a flat sorted array of
// range starts, one std::upper_bound) and against libmaxminddb on the MMDB edition of the
// same data, all on the same seeded keys in one run; then the builder's throughput and the
// records-per-block sweep. After the benchmarks it prints each contender's time per lookup
// with its ratios to the flat search and to libmaxminddb, and the targets.
//
//   geodex-bench [--source=CSV] [--db=DATABASE] [--mmdb=MMDB] [Google Benchmark flags]
//
// See BenchData.h for where the files come from when no flag names them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "MmdbReader.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Geodex.h"
#include "platform/Exceptions.h"
#include "platform/Heap.h"
#include "tools/Commands.h"
#include "tools/DatabaseBuilder.h"
#include "tools/RangeMap.h"
#include "tools/SourceTable.h"

namespace geodex::bench {
namespace {

constexpr std::size_t kKeyCount = std::size_t{1} << 20;
constexpr uint32_t kKeySeed = 20261218;
constexpr uint32_t kSequentialSeed = 7;
// The test program's random benchmark: lookups on a fresh object in dynamic mode.
constexpr std::size_t kTestProgramLookups = 250000;
// A block size whose preload lookups are this much slower than the fastest still counts.
constexpr double kPickMargin = 0.03;
const int kSweepRecordsPerBlock[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};

// Everything the benchmarks share, made once before they run.
struct TBench {
  TBenchFiles files;
  TWorkDir work;
  std::string databasePath;  // the copies in the work folder
  std::string warmPath;
  std::string coldPath;
  std::optional<TFlatTable> flat;
  std::vector<uint32_t> random;
  std::string randomKeys;
  std::vector<std::string> randomTexts;
  std::vector<uint32_t> sequential;  // stride 1 from a seeded start
  std::string sequentialKeys;
  std::string coldKeys;  // one key per block, see Prepare
  std::string coldKeysInBlockOrder;
  std::unique_ptr<TMmdbReader> mmdb;
  std::string mmdbNotice;
  std::unique_ptr<TGeodex> preloaded;
  std::unique_ptr<TGeodex> warm;  // dynamic mode, every block cached
  std::optional<tools::TRangeMap> sourceMap;
  std::map<int, std::string> sweepDatabases;
};

TBench* gBench = nullptr;

std::string_view Key(const std::string& keys, std::size_t i) { return {keys.data() + 4 * i, 4}; }
std::size_t KeyCount(const std::string& keys) { return keys.size() / 4; }

const tools::TRangeMap& SourceMap() {
  if (!gBench->sourceMap) {
    const tools::TSourceTable table = tools::LoadSource(gBench->files.source, {});
    gBench->sourceMap.emplace(table.rows, tools::kDefaultGapCode);
  }
  return *gBench->sourceMap;
}

// The database built from the source with recordsPerBlock, written once into the work folder.
const std::string& SweepDatabase(int recordsPerBlock) {
  auto found = gBench->sweepDatabases.find(recordsPerBlock);
  if (found != gBench->sweepDatabases.end()) return found->second;
  const std::string path = gBench->work.File("sweep-" + std::to_string(recordsPerBlock) + ".dat");
  WriteWholeFile(path, tools::BuildDatabase(SourceMap(), recordsPerBlock));
  return gBench->sweepDatabases.emplace(recordsPerBlock, path).first->second;
}

// One lookup per iteration, cycling through the keys; counts the heap allocations made by
// the lookups through the platform heap.
template <class Lookup>
void LookupLoop(benchmark::State& state, std::size_t keyCount, Lookup&& lookup) {
  std::size_t i = 0;
  unsigned sink = 0;
  const uint64_t heapBefore = HeapAllocationCount();
  for (auto _ : state) {
    sink += lookup(i);
    if (++i == keyCount) i = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["heap_allocs"] = benchmark::Counter(
      static_cast<double>(HeapAllocationCount() - heapBefore), benchmark::Counter::kAvgIterations);
}

unsigned FirstByte(const ByteString& code) { return code[0]; }

void BM_FlatFloorSearch(benchmark::State& state, const std::vector<uint32_t>* addresses) {
  const TFlatTable& flat = *gBench->flat;
  LookupLoop(state, addresses->size(), [&](std::size_t i) {
    return static_cast<unsigned char>(flat.Find((*addresses)[i])[0]);
  });
}

void BM_GeodexLookupBin(benchmark::State& state, TGeodex* db, const std::string* keys) {
  LookupLoop(state, KeyCount(*keys),
             [&](std::size_t i) { return FirstByte(db->LookupBin(Key(*keys, i))); });
}

void BM_GeodexLookupText(benchmark::State& state) {
  TGeodex& db = *gBench->preloaded;
  const std::vector<std::string>& texts = gBench->randomTexts;
  LookupLoop(state, texts.size(), [&](std::size_t i) { return FirstByte(db.Lookup(texts[i])); });
}

void BM_MmdbLookupSockaddr(benchmark::State& state, const std::vector<uint32_t>* addresses) {
  TMmdbReader& mmdb = *gBench->mmdb;
  LookupLoop(state, addresses->size(), [&](std::size_t i) {
    char code[2] = {0, 0};
    mmdb.LookupAddress((*addresses)[i], code);
    return static_cast<unsigned char>(code[0]);
  });
}

void BM_MmdbLookupString(benchmark::State& state) {
  TMmdbReader& mmdb = *gBench->mmdb;
  const std::vector<std::string>& texts = gBench->randomTexts;
  LookupLoop(state, texts.size(), [&](std::size_t i) {
    char code[2] = {0, 0};
    mmdb.LookupText(texts[i].c_str(), code);
    return static_cast<unsigned char>(code[0]);
  });
}

// A fresh object in dynamic mode per batch; the batch's lookups are timed, the opening and
// the release are not. Every lookup of a batch of cold keys is the first touch of its block.
void BM_GeodexDynamicCold(benchmark::State& state, const std::string* path,
                          const std::string* keys) {
  unsigned sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = TGeodex::Create(*path);
    state.ResumeTiming();
    for (std::size_t i = 0; i < KeyCount(*keys); ++i)
      sink += FirstByte(db->LookupBin(Key(*keys, i)));
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * KeyCount(*keys)));
}

// geodex build on the whole source: parse, resolve, write, read back and verify.
void BM_GeodexBuild(benchmark::State& state) {
  const std::string target = gBench->work.File("built.dat");
  std::string errors;
  const tools::TToolIO io{
      [](std::string_view) {}, [&](std::string_view text) { errors.append(text); }, {}, false};
  for (auto _ : state) {
    if (tools::RunTool({"build", gBench->files.source, target}, io) != tools::kExitOk) {
      state.SkipWithError(("geodex build failed: " + errors).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SourceMap().Ranges().size()));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * ReadWholeFile(gBench->files.source).size()));
}

// Preload mode, random keys, on a database built with state.range(0) records per block.
void BM_RecordsPerBlock(benchmark::State& state) {
  auto db = TGeodex::Create(SweepDatabase(static_cast<int>(state.range(0))));
  db->Preload();
  state.counters["blocks"] = db->IndexCount();
  BM_GeodexLookupBin(state, db.get(), &gBench->randomKeys);
}

// The test program's random benchmark on a database built with state.range(0) records per
// block: the first kTestProgramLookups random keys on a fresh object in dynamic mode.
void BM_RecordsPerBlockFromCold(benchmark::State& state) {
  const std::string keys = gBench->randomKeys.substr(0, 4 * kTestProgramLookups);
  BM_GeodexDynamicCold(state, &SweepDatabase(static_cast<int>(state.range(0))), &keys);
}

// The summary: ns per lookup of each contender and its ratios.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the fastest one stands for the benchmark: load from elsewhere on the
  // machine only ever adds time, and it comes in bursts that medians of a few do not escape.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end() || rate->second.value <= 0) continue;
      // Keyed by name and arguments alone, without the iteration count some carry.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double ns = 1e9 / rate->second.value;
      auto [found, added] = FNanoseconds.emplace(name, ns);
      if (!added && ns < found->second) found->second = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> Of(const std::string& name) const {
    auto found = FNanoseconds.find(name);
    if (found == FNanoseconds.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> FNanoseconds;
};

std::string Ratio(std::optional<double> value, std::optional<double> base) {
  if (!value || !base) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *value / *base);
  return text;
}

void PrintSummary(const TSummaryReporter& results) {
  struct TRow {
    const char* label;
    std::string name;
    std::string flat;
    std::string mmdb;
  };
  const std::string flat = "BM_FlatFloorSearch/random";
  const std::string mmdb = "BM_MmdbLookupSockaddr/random";
  const std::string mmdbText = "BM_MmdbLookupString/random_text";
  const TRow rows[] = {
      {"flat floor search (std::upper_bound)", flat, flat, mmdb},
      {"geodex LookupBin, preload", "BM_GeodexLookupBin/preload/random", flat, mmdb},
      {"geodex LookupBin, dynamic, warm cache", "BM_GeodexLookupBin/dynamic_warm/random", flat,
       mmdb},
      {"geodex LookupBin, dynamic, cold (first touch)",
       "BM_GeodexDynamicCold/first_touch_random_order", flat, mmdb},
      {"geodex LookupBin, dynamic, cold, block order",
       "BM_GeodexDynamicCold/first_touch_block_order", flat, mmdb},
      {"libmaxminddb MMDB_lookup_sockaddr", mmdb, flat, mmdb},
      {"geodex Lookup (text), preload", "BM_GeodexLookupText/random_text", flat, mmdbText},
      {"libmaxminddb MMDB_lookup_string", mmdbText, flat, mmdbText},
      {"flat floor search, sequential", "BM_FlatFloorSearch/sequential",
       "BM_FlatFloorSearch/sequential", "BM_MmdbLookupSockaddr/sequential"},
      {"geodex LookupBin, preload, sequential", "BM_GeodexLookupBin/preload/sequential",
       "BM_FlatFloorSearch/sequential", "BM_MmdbLookupSockaddr/sequential"},
      {"libmaxminddb, sequential", "BM_MmdbLookupSockaddr/sequential",
       "BM_FlatFloorSearch/sequential", "BM_MmdbLookupSockaddr/sequential"},
  };
  std::printf("\n%-48s %12s %8s %8s\n", "contender (same keys, fastest repetition)", "ns/lookup",
              "x flat", "x mmdb");
  for (const TRow& row : rows) {
    const auto ns = results.Of(row.name);
    if (!ns) continue;
    std::printf("%-48s %12.1f %8s %8s\n", row.label, *ns, Ratio(ns, results.Of(row.flat)).c_str(),
                Ratio(ns, results.Of(row.mmdb)).c_str());
  }
  if (!gBench->mmdbNotice.empty())
    std::printf("(no libmaxminddb: %s)\n", gBench->mmdbNotice.c_str());

  if (const auto perRange = results.Of("BM_GeodexBuild")) {
    const double ranges = static_cast<double>(SourceMap().Ranges().size());
    std::printf("\ngeodex build on the source: %.0f ms a build, %.2f million ranges a second\n",
                *perRange * ranges / 1e6, 1e3 / *perRange);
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
    if (cold) std::snprintf(coldText, sizeof coldText, "%.1f", *cold * kTestProgramLookups / 1e6);
    std::printf("%17d %19s %32s\n", perBlock, nsText, coldText);
    if (ns && (best == 0 || *ns < bestNs)) {
      best = perBlock;
      bestNs = *ns;
    }
  }
  if (best != 0) {
    // Larger blocks mean longer reads on a block's first use in dynamic mode, so the pick is
    // the smallest block whose lookups come within kPickMargin of the fastest.
    int pick = 0;
    for (int perBlock : kSweepRecordsPerBlock) {
      const auto ns = results.Of("BM_RecordsPerBlock/" + std::to_string(perBlock));
      if (pick == 0 && ns && *ns <= bestNs * (1 + kPickMargin)) pick = perBlock;
    }
    std::printf(
        "fastest preload lookup at %d records per block; within %.0f%% of it from %d, "
        "the pick; builder default is %d\n",
        best, 100 * kPickMargin, pick, tools::kDefaultRecordsPerBlock);
  }

  std::printf("\ntargets (random keys, this run)\n");
  auto target = [&](const char* what, const std::string& name, const std::string& base,
                    double limit) {
    const auto ns = results.Of(name);
    const auto ref = results.Of(base);
    if (!ns || !ref) return;
    const double ratio = *ns / *ref;
    std::printf("  %-46s %5.2f <= %.2f  %s\n", what, ratio, limit,
                ratio <= limit ? "met" : "MISSED");
  };
  target("LookupBin preload vs libmaxminddb", "BM_GeodexLookupBin/preload/random", mmdb, 0.5);
  target("LookupBin preload vs flat floor search", "BM_GeodexLookupBin/preload/random", flat, 2.0);
  target("Lookup text vs MMDB_lookup_string", "BM_GeodexLookupText/random_text", mmdbText, 0.4);
}

// The records of the database's first block, which the builder makes as large as any.
int32_t RecordsPerBlock(std::string_view database) {
  using namespace geodex::format;
  if (ReadInt32(database.data() + kIndexSizeOffset) < kIndexEntrySize) return 0;
  return ReadInt32(database.data() + kHeaderSize + kEntryBlockLength) / kRecordSize;
}

// The keys of every contender, the objects under test, and a check that the contenders
// answer alike before any of them is timed.
void Prepare(TBench& bench) {
  if (bench.files.database.empty()) {
    bench.files.database = bench.work.File("source.dat");
    WriteWholeFile(bench.files.database,
                   tools::BuildDatabase(SourceMap(), tools::kDefaultRecordsPerBlock));
  }
  const std::string database = ReadWholeFile(bench.files.database);
  bench.databasePath = bench.work.File("geodex.dat");
  bench.warmPath = bench.work.File("warm.dat");
  bench.coldPath = bench.work.File("cold.dat");
  for (const std::string* path : {&bench.databasePath, &bench.warmPath, &bench.coldPath}) {
    WriteWholeFile(*path, database);
  }
  bench.flat.emplace(database);

  bench.random = RandomAddresses(kKeyCount, kKeySeed);
  bench.randomKeys = BinaryKeys(bench.random);
  bench.randomTexts = TextKeys(bench.random);
  const uint32_t start = RandomAddresses(1, kSequentialSeed)[0];
  bench.sequential.resize(kKeyCount);
  for (std::size_t i = 0; i < kKeyCount; ++i)
    bench.sequential[i] = start + static_cast<uint32_t>(i);
  bench.sequentialKeys = BinaryKeys(bench.sequential);

  bench.preloaded = TGeodex::Create(bench.databasePath);
  bench.preloaded->Preload();
  bench.warm = TGeodex::Create(bench.warmPath);

  // Cold keys, one per block: the first random key that reaches it, in the order they reach
  // them, then the start address of each block no random key reaches.
  std::map<int32_t, std::string> byBlock;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    int32_t offset;
    int32_t length;
    bench.preloaded->FindIndexEntry(Key(bench.randomKeys, i), offset, length);
    if (byBlock.emplace(offset, Key(bench.randomKeys, i)).second) {
      bench.coldKeys.append(Key(bench.randomKeys, i));
    }
  }
  for (int32_t entry = 0; entry < bench.preloaded->IndexCount(); ++entry) {
    const char* at = database.data() + format::kHeaderSize + entry * format::kIndexEntrySize;
    const std::string start(at + format::kEntryStartOffset, format::kAddressSize);
    if (byBlock.emplace(format::ReadInt32(at + format::kEntryBlockOffset), start).second) {
      bench.coldKeys.append(start);
    }
  }
  for (const auto& [offset, key] : byBlock) bench.coldKeysInBlockOrder.append(key);
  // Warm: every block in the cache, added in key order so the cache needs no sort.
  for (const auto& [offset, key] : byBlock) bench.warm->LookupBin(key);
  for (std::size_t i = 0; i < kKeyCount; ++i) bench.warm->LookupBin(Key(bench.randomKeys, i));

  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const ByteString code = bench.preloaded->LookupBin(Key(bench.randomKeys, i));
    if (code.View() != std::string_view(bench.flat->Find(bench.random[i]), 2)) ++mismatches;
  }
  if (mismatches != 0) {
    throw std::runtime_error("geodex and the flat table differ on " + std::to_string(mismatches) +
                             " keys");
  }

  const int32_t perBlock = RecordsPerBlock(database);
  std::printf("source:   %s\ndatabase: %s (%d blocks of up to %d records, %zu records)\n",
              bench.files.source.c_str(), bench.files.database.c_str(),
              bench.preloaded->IndexCount(), perBlock, bench.flat->Size());
  if (perBlock != tools::kDefaultRecordsPerBlock) {
    std::printf(
        "NOTICE: the builder now makes blocks of %d records; rebuild the database (or "
        "pass --db) to measure those\n",
        tools::kDefaultRecordsPerBlock);
  }
  std::printf(
      "keys:     %zu random (mt19937 seed %u), %zu sequential, %zu first touches, one per block\n",
      kKeyCount, kKeySeed, kKeyCount, KeyCount(bench.coldKeys));
  if (!TMmdbReader::Available() || !bench.files.mmdb.empty()) {
    bench.mmdb = TMmdbReader::Open(bench.files.mmdb, bench.mmdbNotice);
  } else {
    bench.mmdbNotice = "no MMDB file (run scripts/fetch-data.sh --mmdb or pass --mmdb=PATH)";
  }
  if (bench.mmdb) {
    std::size_t agree = 0;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      char code[2] = {'-', '-'};
      bench.mmdb->LookupAddress(bench.random[i], code);
      agree += std::string_view(code, 2) == std::string_view(bench.flat->Find(bench.random[i]), 2);
    }
    std::printf("mmdb:     %s (agrees with the database on %.2f%% of the random keys)\n",
                bench.files.mmdb.c_str(), 100.0 * static_cast<double>(agree) / kKeyCount);
  } else {
    std::printf("NOTICE: libmaxminddb contenders skipped: %s\n", bench.mmdbNotice.c_str());
  }
  std::fflush(stdout);
}

void Register(TBench& bench) {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("BM_FlatFloorSearch/random", BM_FlatFloorSearch, &bench.random);
  RegisterBenchmark("BM_GeodexLookupBin/preload/random", BM_GeodexLookupBin, bench.preloaded.get(),
                    &bench.randomKeys);
  RegisterBenchmark("BM_GeodexLookupBin/dynamic_warm/random", BM_GeodexLookupBin, bench.warm.get(),
                    &bench.randomKeys);
  RegisterBenchmark("BM_GeodexDynamicCold/first_touch_random_order", BM_GeodexDynamicCold,
                    &bench.coldPath, &bench.coldKeys)
      ->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("BM_GeodexDynamicCold/first_touch_block_order", BM_GeodexDynamicCold,
                    &bench.coldPath, &bench.coldKeysInBlockOrder)
      ->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("BM_GeodexLookupText/random_text", BM_GeodexLookupText);
  RegisterBenchmark("BM_FlatFloorSearch/sequential", BM_FlatFloorSearch, &bench.sequential);
  RegisterBenchmark("BM_GeodexLookupBin/preload/sequential", BM_GeodexLookupBin,
                    bench.preloaded.get(), &bench.sequentialKeys);
  if (bench.mmdb) {
    RegisterBenchmark("BM_MmdbLookupSockaddr/random", BM_MmdbLookupSockaddr, &bench.random);
    RegisterBenchmark("BM_MmdbLookupString/random_text", BM_MmdbLookupString);
    RegisterBenchmark("BM_MmdbLookupSockaddr/sequential", BM_MmdbLookupSockaddr, &bench.sequential);
  }
  RegisterBenchmark("BM_GeodexBuild", BM_GeodexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
  auto* sweep = RegisterBenchmark("BM_RecordsPerBlock", BM_RecordsPerBlock);
  auto* fromCold = RegisterBenchmark("BM_RecordsPerBlockFromCold", BM_RecordsPerBlockFromCold);
  fromCold->Unit(benchmark::kMillisecond)->Iterations(1);
  for (int perBlock : kSweepRecordsPerBlock) {
    sweep->Arg(perBlock);
    fromCold->Arg(perBlock);
  }
}

}  // namespace
}  // namespace geodex::bench

int main(int argc, char** argv) {
  using namespace geodex::bench;
  try {
    TBench bench;
    bench.files = FindBenchFiles(argc, argv);
    gBench = &bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare(bench);
    Register(bench);
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    gBench = nullptr;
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
