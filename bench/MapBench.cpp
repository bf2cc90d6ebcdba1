// geodex-map-bench: the two ways into a database file side by side, on one file in one run:
// how long Database::Map and Database::Open take (and libmaxminddb's MMDB_open on its MMDB
// file, where it is found), how fast each answers random and sequential keys of both families,
// and the memory of its own that each holds.
//
//   geodex-map-bench --db=DATABASE [--mmdb=MMDB] [Google Benchmark flags]
//
// DATABASE is a format 2 file (geodex build of the IPv4 and IPv6 CSV editions); MMDB is an MMDB
// file for MMDB_open (default as BenchData.h: the IPv4 edition in .cache/). Keys: 1,048,576 of each
// family (mt19937_64, seed 20261218): "random" uniform (IPv6 over 2000::/3, where the source's
// rows lie), "sequential" the same count of consecutive addresses from a random start, stepped
// by 4,099 (IPv4) or 2^80 + 1 (IPv6) so that neighbours fall in neighbouring ranges. The
// fastest of the interleaved repetitions stands for each (the opens in wall-clock time: the
// check may take a second thread); the summary prints Map over Open.
//
// Memory: the process's private dirty and anonymous kilobytes (/proc/self/smaps_rollup)
// before and after each opener with the database held; the file's pages under a mapping are
// the page cache's, shared with every process that holds the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchData.h"
#include "FastestRuns.h"
#include "geodex/Database.h"
#include "geodex/Exceptions.h"

#ifdef GEODEX_HAVE_MAXMINDDB
#include <maxminddb.h>
#endif

namespace geodex::bench {
namespace {

constexpr std::size_t kKeyCount = 1 << 20;
constexpr uint64_t kSeed = 20261218;

struct TBench {
  std::string database;
  std::string mmdb;
  std::map<std::string, std::shared_ptr<const Database>> readers;  // "Map", "Open"
  std::map<std::string, std::vector<uint32_t>> keys4;              // "random", "sequential"
  std::map<std::string, std::vector<Uint128>> keys6;
};

TBench* gBench = nullptr;

uint32_t Fold(uint32_t sum, const CountryCode& code) {
  return sum * 31 + static_cast<unsigned char>(code.bytes[0]) +
         static_cast<unsigned char>(code.bytes[1]);
}

void BM_Open(benchmark::State& state, bool mapped) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mapped ? Database::Map(gBench->database)
                                    : Database::Open(gBench->database));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

#ifdef GEODEX_HAVE_MAXMINDDB
void BM_MmdbOpen(benchmark::State& state) {
  for (auto _ : state) {
    MMDB_s mmdb;
    if (MMDB_open(gBench->mmdb.c_str(), MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) {
      state.SkipWithError("MMDB_open failed");
      return;
    }
    benchmark::DoNotOptimize(mmdb.metadata.node_count);
    MMDB_close(&mmdb);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
#endif

template <class Key, class MatchType>
void BM_Find(benchmark::State& state, const std::string& reader, const std::vector<Key>& keys) {
  const Database& db = *gBench->readers.at(reader);
  uint32_t sum = 0;
  for (auto _ : state) {
    for (const Key key : keys) {
      MatchType match;
      db.Find(key, match);
      sum = Fold(sum, match.code);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// Kilobytes of the process's own memory: private dirty pages, and anonymous ones.
struct TOwnMemory {
  int64_t privateDirty = 0;
  int64_t anonymous = 0;
};

TOwnMemory OwnMemory() {
  TOwnMemory memory;
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string name;
    int64_t kilobytes = 0;
    fields >> name >> kilobytes;
    if (name == "Private_Dirty:") memory.privateDirty = kilobytes;
    if (name == "Anonymous:") memory.anonymous = kilobytes;
  }
  return memory;
}

void Prepare(TBench& bench) {
  // Map first, as a process that only maps: Open's freed buffers would stay in the heap and
  // count for whatever comes after.
  for (const char* reader : {"Map", "Open"}) {
    const TOwnMemory before = OwnMemory();
    auto db = std::string(reader) == "Map" ? Database::Map(bench.database)
                                           : Database::Open(bench.database);
    const TOwnMemory after = OwnMemory();
    std::printf("%-4s holds %7lld KiB private dirty, %7lld KiB anonymous (MemoryBytes %zu)\n",
                reader, static_cast<long long>(after.privateDirty - before.privateDirty),
                static_cast<long long>(after.anonymous - before.anonymous), db->MemoryBytes());
    bench.readers[reader] = std::move(db);
  }
  std::mt19937_64 random(kSeed);
  auto& random4 = bench.keys4["random"];
  auto& random6 = bench.keys6["random"];
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    random4.push_back(static_cast<uint32_t>(random()));
    random6.push_back((Uint128{random()} << 64 | random()) >> 3 | Uint128{1} << 125);
  }
  auto& sequential4 = bench.keys4["sequential"];
  auto& sequential6 = bench.keys6["sequential"];
  uint32_t at4 = static_cast<uint32_t>(random());
  Uint128 at6 = Uint128{0x2000u + random() % 0x1000u} << 112;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    sequential4.push_back(at4 += 4099u);
    sequential6.push_back(at6 += (Uint128{1} << 80) + 1);
  }
  // The two readers must answer alike before their speed means anything.
  for (const auto& [name, keys] : bench.keys4) {
    for (const uint32_t key : keys) {
      Match a;
      Match b;
      if (bench.readers["Map"]->Find(key, a) != bench.readers["Open"]->Find(key, b) ||
          !(a.code == b.code && a.first == b.first && a.last == b.last)) {
        throw Exception("Map and Open answer " + std::to_string(key) + " apart");
      }
    }
  }
  for (const auto& [name, keys] : bench.keys6) {
    for (const Uint128 key : keys) {
      Match6 a;
      Match6 b;
      if (bench.readers["Map"]->Find(key, a) != bench.readers["Open"]->Find(key, b) ||
          !(a.code == b.code && a.first == b.first && a.last == b.last)) {
        throw Exception("Map and Open answer an IPv6 key apart");
      }
    }
  }
}

void Register(TBench& bench) {
  benchmark::RegisterBenchmark("BM_Map", BM_Open, true)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Open", BM_Open, false)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
#ifdef GEODEX_HAVE_MAXMINDDB
  if (!bench.mmdb.empty()) {
    benchmark::RegisterBenchmark("BM_MmdbOpen", BM_MmdbOpen)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
#endif
  for (const char* reader : {"Map", "Open"}) {
    for (const auto& [name, keys] : bench.keys4) {
      benchmark::RegisterBenchmark(("BM_Find4/" + name + "/" + reader).c_str(),
                                   BM_Find<uint32_t, Match>, reader, keys);
    }
    for (const auto& [name, keys] : bench.keys6) {
      benchmark::RegisterBenchmark(("BM_Find6/" + name + "/" + reader).c_str(),
                                   BM_Find<Uint128, Match6>, reader, keys);
    }
  }
}

// Google Benchmark reports a registered benchmark's full name; Of() looks up by that name.
void PrintSummary(const TFastestRunsReporter& results) {
  std::printf("\nfastest repetition of each; %zu keys per set\n", kKeyCount);
  const auto map = results.Of("BM_Map");
  const auto open = results.Of("BM_Open");
  if (map && open) {
    std::printf("  open: Map %8.1f us, Open %8.1f us, Map / Open %.2f", *map / 1e3, *open / 1e3,
                *map / *open);
    if (const auto mmdb = results.Of("BM_MmdbOpen")) {
      std::printf(", MMDB_open %.1f us, Map / MMDB_open %.2f", *mmdb / 1e3, *map / *mmdb);
    }
    std::printf("\n");
  }
  for (const char* family : {"BM_Find4/", "BM_Find6/"}) {
    for (const char* keys : {"random", "sequential"}) {
      const std::string name = std::string(family) + keys + "/";
      const auto mapped = results.Of(name + "Map");
      const auto read = results.Of(name + "Open");
      if (!mapped || !read) continue;
      std::printf("  %-22s Map %6.2f ns, Open %6.2f ns, Map / Open %.2f\n", name.c_str(), *mapped,
                  *read, *mapped / *read);
    }
  }
}

}  // namespace
}  // namespace geodex::bench

int main(int argc, char** argv) {
  using namespace geodex::bench;
  try {
    TBench bench;
    const TBenchFiles files = FindBenchFiles(argc, argv);
    bench.database = files.database;
    bench.mmdb = files.mmdb;
    if (bench.database.empty()) {
      std::fprintf(stderr, "geodex-map-bench: --db=DATABASE names a format 2 file\n");
      return 2;
    }
    gBench = &bench;
    if (!InitializeBenchmarks(argc, argv)) return 1;
    Prepare(bench);
    Register(bench);
    TFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    gBench = nullptr;
  } catch (const geodex::Exception& error) {
    std::fprintf(stderr, "geodex-map-bench: %s: %s\n", std::string(error.ClassName()).c_str(),
                 error.Message().c_str());
    return 1;
  }
  return 0;
}
