// geodex-database-bench: how fast the shared reader (geodex::Database) answers, against the
// flat branch-free floor search over the same range starts, on the same 2,000,000 uniformly
// random keys in one run; then how long Open takes and what the reader holds per range.
//
//   geodex-database-bench [--source=CSV] [--db=DATABASE] [Google Benchmark flags]
//
// Each benchmark is repeated (5 times unless --benchmark_repetitions says otherwise) with the
// repetitions interleaved; the fastest repetition stands for each, and the summary prints the
// ratio of Database::Find to the flat search against its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchData.h"
#include "FastestRuns.h"
#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"

namespace geodex::bench {
namespace {

// Count and seed fix the key sequence, so results from separate runs rest on the same addresses.
constexpr std::size_t kKeyCount = 2000000;
constexpr uint32_t kKeySeed = 20261218;
// An upper limit: if the flat search takes 10 ns, Find may take 4 ns at most.
constexpr double kTargetRatio = 0.4;

// The baseline: every record's start in one array, codes beside; a lookup halves the whole
// array with a conditional move per step (b = b[h] <= k ? b + h : b).
class TFlatBranchless {
 public:
  // Walks the data section record by record and copies start and code, so the bytes are not needed
  // afterwards. They must hold the full header, index and data that the two sizes announce, since
  // the reads go through plain pointers. The 64-bit positions keep the sums from overflowing.
  explicit TFlatBranchless(std::string_view database) {
    using namespace geodex::format;
    const int64_t indexSize = ReadInt32(database.data() + kIndexSizeOffset);
    const int64_t dataSize = ReadInt32(database.data() + kDataSizeOffset);
    const char* data = database.data() + kHeaderSize + indexSize;
    for (int64_t at = 0; at + kRecordSize <= dataSize; at += kRecordSize) {
      FStarts.push_back(ReadAddress(data + at + kRecordStartOffset));
      FCodes.push_back({data[at + kRecordCodeOffset], data[at + kRecordCodeOffset + 1]});
    }
  }
  // Finds the last start not above address. With starts 0, 10, 20, 30 and address 25, half is 2
  // and 20 <= 25 moves base to 20; then half is 1 and 30 > 25 leaves it, giving index 2. The table
  // must not be empty, and the starts must ascend from one not above address.
  CountryCode Find(uint32_t address) const noexcept {
    const uint32_t* base = FStarts.data();
    for (std::size_t length = FStarts.size(); length > 1;) {
      const std::size_t half = length / 2;
      base = base[half] <= address ? base + half : base;
      // Subtracting half, not assigning it, keeps the odd element: a length of 3 goes to 2, then
      // to 1.
      length -= half;
    }
    return FCodes[static_cast<std::size_t>(base - FStarts.data())];
  }

 private:
  std::vector<uint32_t> FStarts;
  std::vector<CountryCode> FCodes;
};

// Members are destroyed in reverse order, so the database is let go before work removes the folder
// that holds its file.
struct TBench {
  TBenchFiles files;
  TWorkDir work;
  std::string databasePath;  // a copy in the work folder
  std::vector<uint32_t> keys;
  std::vector<std::string> texts;
  std::optional<TFlatBranchless> flat;
  std::shared_ptr<const Database> database;
};

// The benchmark functions take nothing but the state, so they reach the shared data through this
// pointer. main sets it before any of them can run.
TBench* gBench = nullptr;

// Folds every answer into one value the compiler must produce.
uint32_t Fold(uint32_t sum, const CountryCode& code) {
  // Multiplying by 31 makes the result depend on the order of the answers as well as on their
  // values: from 2, the code AB gives 62 + 65 + 66 = 193. Overflow wraps, as the sum is unsigned.
  return sum * 31 + static_cast<unsigned char>(code.bytes[0]) +
         static_cast<unsigned char>(code.bytes[1]);
}

template <class Lookup>
void RunKeys(benchmark::State& state, const Lookup& lookup) {
  // One iteration looks up the whole key list, so the loop overhead of the library is spread over
  // all keys. The items-processed count multiplies by the number of keys to give the rate per
  // lookup.
  uint32_t sum = 0;
  for (auto _ : state) {
    for (const uint32_t key : gBench->keys) sum = Fold(sum, lookup(key));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->keys.size()));
}

void BM_FlatBranchless(benchmark::State& state) {
  const TFlatBranchless& flat = *gBench->flat;
  RunKeys(state, [&flat](uint32_t key) { return flat.Find(key); });
}

void BM_DatabaseFind(benchmark::State& state) {
  const Database& db = *gBench->database;
  RunKeys(state, [&db](uint32_t key) {
    // A new Match for each key is part of the timed work.
    Match match;
    db.Find(key, match);
    return match.code;
  });
}

// Has its own loop because RunKeys walks the integer keys. The texts spell the same addresses in
// the same order.
void BM_DatabaseLookupText(benchmark::State& state) {
  const Database& db = *gBench->database;
  uint32_t sum = 0;
  for (auto _ : state) {
    for (const std::string& text : gBench->texts)
      sum = Fold(sum, db.Lookup(std::string_view(text)));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->texts.size()));
}

void BM_DatabaseOpen(benchmark::State& state) {
  // The returned pointer is dropped within the iteration, so the time covers the release as well
  // as the opening.
  for (auto _ : state) benchmark::DoNotOptimize(Database::Open(gBench->databasePath));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

using TSummaryReporter = TFastestRunsReporter;

void PrintSummary(const TSummaryReporter& results) {
  const Database& db = *gBench->database;
  std::printf("\n%lld ranges, %zu random keys (mt19937, seed %u); fastest repetition of each\n",
              static_cast<long long>(db.RangeCount()), gBench->keys.size(), kKeySeed);
  // Empty when the flat benchmark did not run, for example because of a filter flag; the ratios
  // and the target line are then left out.
  const std::optional<double> flat = results.Of("BM_FlatBranchless");
  for (const char* name : {"BM_FlatBranchless", "BM_DatabaseFind", "BM_DatabaseLookupText"}) {
    const std::optional<double> ns = results.Of(name);
    if (!ns) continue;
    std::printf("  %-24s %8.2f ns/lookup", name, *ns);
    if (flat) std::printf("  %5.2f x flat", *ns / *flat);
    std::printf("\n");
  }
  if (const std::optional<double> open = results.Of("BM_DatabaseOpen")) {
    // Opening is reported in nanoseconds, so 2,500,000 prints as 2.50 ms.
    std::printf("  %-24s %8.2f ms\n", "BM_DatabaseOpen", *open / 1e6);
  }
  std::printf("  memory: %zu bytes, %.2f bytes per range\n", db.MemoryBytes(),
              static_cast<double>(db.MemoryBytes()) / static_cast<double>(db.RangeCount()));
  const std::optional<double> find = results.Of("BM_DatabaseFind");
  // The verdict needs both times: 7 ns against 20 ns is 0.35 and counts as met, 9 ns is 0.45 and
  // counts as missed. It is printed text and does not change the exit status.
  if (find && flat) {
    const double ratio = *find / *flat;
    std::printf("target: Database::Find <= %.2f x flat branchless: %.2f  %s\n", kTargetRatio, ratio,
                ratio <= kTargetRatio ? "met" : "MISSED");
  }
}

void Prepare(TBench& bench) {
  // With no database given, one is built from the source into the work folder, and from there on
  // it is treated like a given file.
  if (bench.files.database.empty()) {
    const tools::TSourceTable table = tools::LoadSource(bench.files.source, {});
    const tools::TRangeMap map(table.rows, tools::kDefaultGapCode);
    bench.files.database = bench.work.File("source.dat");
    WriteWholeFile(bench.files.database, tools::BuildDatabase(map, tools::kDefaultRecordsPerBlock));
  }
  const std::string bytes = ReadWholeFile(bench.files.database);
  bench.databasePath = bench.work.File("geodex.dat");
  WriteWholeFile(bench.databasePath, bytes);
  // The flat table and the reader get the same bytes, so the two searches run over the same
  // ranges.
  bench.flat.emplace(bytes);
  bench.database = Database::Open(bench.databasePath);
  bench.keys = RandomAddresses(kKeyCount, kKeySeed);
  bench.texts = TextKeys(bench.keys);
}

void Register() {
  // The names must match the strings that PrintSummary asks for; one that differs drops its line
  // from the summary without an error.
  benchmark::RegisterBenchmark("BM_FlatBranchless", BM_FlatBranchless);
  benchmark::RegisterBenchmark("BM_DatabaseFind", BM_DatabaseFind);
  benchmark::RegisterBenchmark("BM_DatabaseLookupText", BM_DatabaseLookupText);
  benchmark::RegisterBenchmark("BM_DatabaseOpen", BM_DatabaseOpen);
}

}  // namespace
}  // namespace geodex::bench

int main(int argc, char** argv) {
  using namespace geodex::bench;
  try {
    // Declared inside the try block, so an exception destroys it, and with it the work folder,
    // before a handler prints.
    TBench bench;
    // Must come before InitializeBenchmarks: it takes the file flags out of argv, which would
    // otherwise be reported as unknown.
    bench.files = FindBenchFiles(argc, argv);
    gBench = &bench;
    if (!InitializeBenchmarks(argc, argv)) return 1;
    Prepare(bench);
    Register();
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    gBench = nullptr;
  } catch (const geodex::Exception& error) {
    std::fprintf(stderr, "geodex-database-bench: %s: %s\n", std::string(error.ClassName()).c_str(),
                 error.Message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "geodex-database-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
