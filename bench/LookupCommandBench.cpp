// geodex-lookup-bench: "geodex lookup" on standard input, in the tool's own process, with 1, 2,
// 4 and 8 threads, against the floor of its work in the same run: the shared reader's Find on
// addresses already parsed; the lines read in one pass (ParseDottedLine, and
// ParseDottedLineVector where the processor has it) without and with Find; and the lines split with
// memchr and parsed by ParseAddress, then Find. The input is 4,000,000 seeded random addresses, one
// a line; every contender gets the same.
//
//   geodex-lookup-bench [--source=CSV] [Google Benchmark flags]
//
// The database is built from the source (see BenchData.h for the default) with the builder's
// default block size. Each contender runs 5 times, interleaved; the summary takes the fastest
// run of each and gives addresses a second, each ratio to Find alone, the one-thread command
// against its target of 70 million addresses a second and each thread count's speed-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "FastestRuns.h"
#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "cli/Commands.h"
#include "geodex/Database.h"
#include "stream/BulkLookup.h"
#include "stream/DottedLine.h"
#include "stream/DottedLineVector.h"

namespace {

using namespace geodex;

constexpr int64_t kAddresses = 4000000;
constexpr uint32_t kSeed = 20261218;
constexpr double kTargetPerSecond = 70e6;  // the one-thread command, from a file
constexpr int kThreadCounts[] = {1, 2, 4, 8};

struct TLookupBench {
  bench::TWorkDir work;
  std::string databaseFile;
  std::shared_ptr<const Database> db;
  std::vector<uint32_t> addresses;
  std::string input;  // the addresses as lines
};

TLookupBench* gBench = nullptr;

void FindOnly(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const uint32_t address : gBench->addresses) {
      Match match;
      if (gBench->db->Find(address, match)) sum += static_cast<unsigned char>(match.code.bytes[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

void SplitParseFind(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    const char* at = gBench->input.data();
    const char* const end = at + gBench->input.size();
    while (at < end) {
      const auto* feed =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      uint32_t address = 0;
      if (tools::ParseAddress(std::string_view(at, static_cast<std::size_t>(feed - at)), address) ==
          tools::TAddressParse::kOk) {
        Match match;
        if (gBench->db->Find(address, match))
          sum += static_cast<unsigned char>(match.code.bytes[0]);
      }
      at = feed + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

// The lines read in one pass, each address found on the spot; find: whether Find runs. Every
// line of the input is in the plain form that the quick reading takes. Inlined into a function
// built for the reading's target, so that the reading is inlined in turn.
template <typename TReading>
[[gnu::always_inline]] inline void QuickReadWith(benchmark::State& state, bool find) {
  for (auto _ : state) {
    uint32_t sum = 0;
    // From the second line, which has bytes before it for the reading to reach back to.
    const char* at = gBench->input.data() + gBench->input.find('\n') + 1;
    const char* const end = gBench->input.data() + gBench->input.size() - tools::kDottedLineReach;
    while (at < end) {
      uint32_t address = 0;
      std::size_t length = 0;
      std::size_t next = 0;
      if (!TReading::Read(at, address, length, next)) {
        state.SkipWithError("a line the quick reading does not take");
        break;
      }
      if (find) {
        Match match;
        if (gBench->db->Find(address, match))
          sum += static_cast<unsigned char>(match.code.bytes[0]);
      } else {
        sum += address;
      }
      at += next;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

struct TWordReading {
  static bool Read(const char* line, uint32_t& address, std::size_t& length,
                   std::size_t& next) noexcept {
    return tools::ParseDottedLine(line, address, length, next);
  }
};

void QuickRead(benchmark::State& state, bool find) { QuickReadWith<TWordReading>(state, find); }

#if GEODEX_DOTTED_VECTOR
struct TVectorReading {
  GEODEX_DOTTED_TARGET static bool Read(const char* line, uint32_t& address, std::size_t& length,
                                        std::size_t& next) noexcept {
    return tools::ParseDottedLineVector(line, address, length, next);
  }
};

GEODEX_DOTTED_TARGET void QuickReadVector(benchmark::State& state, bool find) {
  QuickReadWith<TVectorReading>(state, find);
}
#endif

// The whole command: options, the database opened and checked, standard input read in
// chunks, answers written.
// empty: no input at all, which leaves the start-up alone (the database opened and checked,
// the threads started and joined), given per address of the full input.
void LookupCommand(benchmark::State& state, int threadCount, bool empty) {
  const std::string threads = std::to_string(threadCount);
  for (auto _ : state) {
    std::string_view unread = empty ? std::string_view() : std::string_view(gBench->input);
    std::size_t written = 0;
    tools::TToolIO io;
    io.out = [&](std::string_view text) { written += text.size(); };
    io.err = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    io.read = [&](std::span<char> buffer) {
      const std::size_t got = std::min(buffer.size(), unread.size());
      unread.copy(buffer.data(), got);
      unread.remove_prefix(got);
      return got;
    };
    if (tools::RunTool({"lookup", "--threads", threads, gBench->databaseFile}, io) != 0) {
      state.SkipWithError("geodex lookup failed");
      break;
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * kAddresses);
}

std::string CommandName(int threads) {
  return "BM_LookupCommand/threads:" + std::to_string(threads);
}

void PrintSummary(const bench::TFastestRunsReporter& results) {
  std::printf("\n%lld random addresses (mt19937, seed %u); fastest repetition of each\n",
              static_cast<long long>(kAddresses), kSeed);
  const std::optional<double> find = results.Of("BM_FindOnly");
  std::vector<std::string> names = {
      "BM_FindOnly",      "BM_QuickRead",           "BM_QuickReadVector",
      "BM_QuickReadFind", "BM_QuickReadVectorFind", "BM_SplitParseFind"};
  for (const int threads : kThreadCounts) names.push_back(CommandName(threads));
  names.push_back("BM_LookupStartUp/threads:8");
  for (const std::string& name : names) {
    const std::optional<double> ns = results.Of(name);
    if (!ns) continue;
    std::printf("  %-28s %7.2f ns/address %7.1f M/s", name.c_str(), *ns, 1e3 / *ns);
    if (find) std::printf("  %5.2f x Find", *ns / *find);
    std::printf("\n");
  }
  const std::optional<double> one = results.Of(CommandName(1));
  if (!one) return;
  const double perSecond = 1e9 / *one;
  std::printf("target: geodex lookup, 1 thread >= %.1f M/s: %.1f M/s  %s\n", kTargetPerSecond / 1e6,
              perSecond / 1e6, perSecond >= kTargetPerSecond ? "met" : "MISSED");
  // The start-up does not shrink with threads; the speed-up of the rest is given beside.
  const double startUp = results.Of("BM_LookupStartUp/threads:8").value_or(0);
  for (const int threads : kThreadCounts) {
    if (threads == 1) continue;
    const std::optional<double> ns = results.Of(CommandName(threads));
    if (!ns) continue;
    const double speedUp = *one / *ns;
    std::printf("scaling: %d threads %5.2f x 1 thread (%3.0f%% of linear)", threads, speedUp,
                100 * speedUp / threads);
    if (startUp > 0 && *ns > startUp) {
      std::printf("; less the start-up %5.2f x", (*one - startUp) / (*ns - startUp));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TBenchFiles files = bench::FindBenchFiles(argc, argv);
  if (!bench::InitializeBenchmarks(argc, argv)) return 1;
  TLookupBench data;
  gBench = &data;
  const tools::TSourceTable table = tools::LoadSource(files.source, {});
  const std::string bytes = tools::BuildDatabase(
      tools::TRangeMap(table.rows, tools::kDefaultGapCode), tools::kDefaultRecordsPerBlock);
  data.databaseFile = data.work.File("lookup.dat");
  bench::WriteWholeFile(data.databaseFile, bytes);
  data.db = Database::FromBytes(bytes, data.databaseFile);
  std::mt19937 random(kSeed);
  data.addresses.resize(kAddresses);
  for (uint32_t& address : data.addresses) {
    address = static_cast<uint32_t>(random());
    data.input.append(FormatAddress(address)).push_back('\n');
  }
  std::printf("%s: %lld ranges; %lld random addresses, %zu bytes of input\n", files.source.c_str(),
              static_cast<long long>(data.db->RangeCount()), static_cast<long long>(kAddresses),
              data.input.size());

  benchmark::RegisterBenchmark("BM_FindOnly", FindOnly)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_QuickRead", QuickRead, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_QuickReadFind", QuickRead, true)->Unit(benchmark::kMillisecond);
#if GEODEX_DOTTED_VECTOR
  if (tools::DottedVectorSupported()) {
    benchmark::RegisterBenchmark("BM_QuickReadVector", QuickReadVector, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_QuickReadVectorFind", QuickReadVector, true)
        ->Unit(benchmark::kMillisecond);
  }
#endif
  benchmark::RegisterBenchmark("BM_SplitParseFind", SplitParseFind)->Unit(benchmark::kMillisecond);
  for (const int threads : kThreadCounts) {
    benchmark::RegisterBenchmark(CommandName(threads).c_str(), LookupCommand, threads, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_LookupStartUp/threads:8", LookupCommand, 8, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  bench::TFastestRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
