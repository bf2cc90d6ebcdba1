// geodex-lookup-bench: "geodex lookup" on standard input, in the tool's own process, against
// the floor of its work in the same run: the shared reader's Find on addresses already parsed,
// and the lines split and parsed without any output. The input is 4,000,000 seeded random
// addresses, one a line; every contender gets the same. Run with --threads to see the scaling.
//
//   geodex-lookup-bench [--source=CSV] [Google Benchmark flags]
//
// The database is built from the source (see BenchData.h for the default) with the builder's
// default block size. The summary gives addresses a second and each ratio to the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "geodex/Database.h"
#include "tools/BulkLookup.h"
#include "tools/Commands.h"
#include "tools/DatabaseBuilder.h"
#include "tools/RangeMap.h"
#include "tools/SourceTable.h"

namespace {

using namespace geodex;

constexpr int64_t kAddresses = 4000000;
constexpr uint32_t kSeed = 20261218;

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

// The whole command: options, the database opened and checked, standard input read in
// chunks, answers written.
void LookupCommand(benchmark::State& state) {
  const std::string threads = std::to_string(state.range(0));
  for (auto _ : state) {
    std::string_view unread = gBench->input;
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

}  // namespace

int main(int argc, char** argv) {
  const bench::TBenchFiles files = bench::FindBenchFiles(argc, argv);
  benchmark::Initialize(&argc, argv);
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
    data.input.append(tools::FormatAddress(address)).push_back('\n');
  }
  std::printf("%s: %lld ranges; %lld random addresses, %zu bytes of input\n", files.source.c_str(),
              static_cast<long long>(data.db->RangeCount()), static_cast<long long>(kAddresses),
              data.input.size());

  benchmark::RegisterBenchmark("BM_FindOnly", FindOnly)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SplitParseFind", SplitParseFind)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LookupCommand", LookupCommand)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Arg(8)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
