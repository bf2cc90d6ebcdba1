// geodex-enrich-bench: "geodex enrich" on a generated access log, in the tool's own process,
// against the floor of its work in the same run: the lines split and copied to the output
// with a code appended, no address sought. The log is 64 MiB of seeded random lines in the
// common log format, 5% of them from IPv6 clients; every contender gets the same. The command
// runs with the first address and with a field, on one thread and with --threads; the engine
// alone (EnrichLines on the bytes in memory, as the Python module calls it) beside them. The
// summary gives each one's fastest repetition in bytes a second, its ratio to the floor, the
// one-core target and the threads' scaling.
//
//   geodex-enrich-bench [--source=CSV] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "BenchData.h"
#include "FastestRuns.h"
#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "cli/Commands.h"
#include "enrich/LogEnricher.h"
#include "geodex/Database.h"

namespace {

using namespace geodex;

constexpr std::size_t kLogBytes = 64u << 20;
constexpr uint32_t kSeed = 20261218;

struct TEnrichBench {
  bench::TWorkDir work;
  std::string databaseFile;
  std::string log;
};

TEnrichBench* gBench = nullptr;

std::string Log(std::size_t bytes) {
  std::mt19937 random(kSeed);
  std::string log;
  char line[512];
  while (log.size() < bytes) {
    const uint32_t a = static_cast<uint32_t>(random());
    int length = 0;
    if (random() % 20 == 0) {
      length = std::snprintf(line, sizeof line, "2a0%x:%x::%x", a >> 28, a & 0xffff, a >> 16);
    } else {
      length = std::snprintf(line, sizeof line, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
                             (a >> 8) & 255, a & 255);
    }
    log.append(line, static_cast<std::size_t>(length));
    length = std::snprintf(line, sizeof line,
                           " - - [18/Dec/2026:16:%02u:%02u +0000] \"GET /api/v1/items/%u "
                           "HTTP/1.1\" 200 %u \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n",
                           a % 60, (a >> 6) % 60, a % 100000, a % 50000);
    log.append(line, static_cast<std::size_t>(length));
  }
  return log;
}

// The floor: each line found and copied out with a code, in the enricher's buffer sizes.
void SplitAndCopy(benchmark::State& state) {
  std::string out;
  out.reserve(tools::kEnrichChunkBytes * 2);
  for (auto _ : state) {
    std::size_t written = 0;
    const char* at = gBench->log.data();
    const char* const end = at + gBench->log.size();
    while (at < end) {
      const auto* feed =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      out.append(at, static_cast<std::size_t>(feed - at)).append(" --\n");
      if (out.size() >= tools::kEnrichChunkBytes) {
        written += out.size();
        out.clear();
      }
      at = feed + 1;
    }
    benchmark::DoNotOptimize(written += out.size());
    out.clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
}

// The engine alone on the log in memory, in pieces of the tool's buffer size.
void EnrichLinesInMemory(benchmark::State& state) {
  const std::shared_ptr<const Database> db = Database::Open(gBench->databaseFile);
  std::string out;
  out.reserve(tools::kEnrichChunkBytes * 2);
  for (auto _ : state) {
    std::string_view log = gBench->log;
    std::size_t written = 0;
    while (!log.empty()) {
      std::size_t end = std::min(log.size(), tools::kEnrichChunkBytes);
      while (end < log.size() && log[end - 1] != '\n') --end;
      tools::EnrichLines(*db, {}, log.substr(0, end), out);
      written += out.size();
      out.clear();
      log.remove_prefix(end);
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
}

// The enricher's stream on an open database, without the command: read from memory in the
// tool's buffer sizes, with threads.
void EnricherStream(benchmark::State& state, int threads) {
  const std::shared_ptr<const Database> db = Database::Open(gBench->databaseFile);
  for (auto _ : state) {
    std::string_view unread = gBench->log;
    std::size_t written = 0;
    tools::TLogEnricher enricher(
        *db, {}, [&written](std::string_view text) { written += text.size(); }, threads);
    enricher.Run([&unread](std::span<char> buffer) {
      const std::size_t got = std::min(buffer.size(), unread.size());
      unread.copy(buffer.data(), got);
      unread.remove_prefix(got);
      return got;
    });
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
}

// The whole command: options, the database opened and checked, the log read in pieces,
// lines enriched and written. Args: the field (0: the first address in the line), threads.
void EnrichCommand(benchmark::State& state, int field, int threads) {
  std::vector<std::string> args = {"enrich"};
  if (field > 0) args.insert(args.end(), {"--field", std::to_string(field)});
  args.insert(args.end(), {"--threads", std::to_string(threads)});
  args.push_back(gBench->databaseFile);
  for (auto _ : state) {
    std::string_view unread = gBench->log;
    std::size_t written = 0;
    tools::TToolIO io;
    io.out = [&](std::string_view text) { written += text.size(); };
    io.err = [](std::string_view) {};
    io.read = [&](std::span<char> buffer) {
      const std::size_t got = std::min(buffer.size(), unread.size());
      unread.copy(buffer.data(), got);
      unread.remove_prefix(got);
      return got;
    };
    if (tools::RunTool(args, io) != 0) {
      state.SkipWithError("geodex enrich failed");
      break;
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gBench->log.size()));
}

constexpr double kTargetBytesPerSecond = 2.5e9;  // one core, the first address sought
constexpr int kThreadCounts[] = {1, 2, 4, 8};

std::string CommandName(int field, int threads) {
  return "BM_EnrichCommand_field" + std::to_string(field) + "_threads" + std::to_string(threads);
}

void PrintSummary(const bench::TFastestRunsReporter& results) {
  std::printf("\n%zu bytes of log; fastest repetition of each\n", gBench->log.size());
  const std::optional<double> floor = results.Of("BM_SplitAndCopy");
  const auto show = [&](const std::string& label, const std::string& name) {
    const std::optional<double> ns = results.Of(name);
    if (!ns) return ns;
    std::printf("  %-34s %6.2f GB/s", label.c_str(), 1 / *ns);
    if (floor) std::printf("  %5.2f x the floor", *floor / *ns);
    std::printf("\n");
    return ns;
  };
  show("floor: split and copy", "BM_SplitAndCopy");
  show("EnrichLines in memory", "BM_EnrichLines");
  const std::optional<double> one = show("enrich, first address", CommandName(0, 1));
  show("enrich --field 1", CommandName(1, 1));
  const std::optional<double> stream1 =
      show("enricher stream, 1 thread", "BM_EnricherStream_threads1");
  for (const int threads : kThreadCounts) {
    if (threads == 1) continue;
    const std::optional<double> ns =
        show("enricher stream, " + std::to_string(threads) + " threads",
             "BM_EnricherStream_threads" + std::to_string(threads));
    if (ns && stream1) {
      std::printf("    scaling: %d threads %5.2f x 1 thread\n", threads, *stream1 / *ns);
    }
  }
  for (const int threads : kThreadCounts) {
    if (threads == 1) continue;
    const std::optional<double> ns =
        show("enrich --threads " + std::to_string(threads), CommandName(0, threads));
    if (ns && one) {
      std::printf("    scaling: %d threads %5.2f x 1 thread\n", threads, *one / *ns);
    }
  }
  if (one) {
    std::printf("target: geodex enrich, one core >= %.1f GB/s: %.2f GB/s  %s\n",
                kTargetBytesPerSecond / 1e9, 1 / *one,
                1e9 / *one >= kTargetBytesPerSecond ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TBenchFiles files = bench::FindBenchFiles(argc, argv);
  benchmark::Initialize(&argc, argv);
  TEnrichBench data;
  gBench = &data;
  const tools::TSourceTable table = tools::LoadSource(files.source, {});
  const std::string bytes = tools::BuildDatabase(
      tools::TRangeMap(table.rows, tools::kDefaultGapCode), tools::kDefaultRecordsPerBlock);
  data.databaseFile = data.work.File("enrich.dat");
  bench::WriteWholeFile(data.databaseFile, bytes);
  data.log = Log(kLogBytes);
  std::printf("%s: %zu bytes of log\n", files.source.c_str(), data.log.size());

  benchmark::RegisterBenchmark("BM_SplitAndCopy", SplitAndCopy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EnrichLines", EnrichLinesInMemory)
      ->Unit(benchmark::kMillisecond);
  const auto command = [](int field, int threads) {
    benchmark::RegisterBenchmark(CommandName(field, threads).c_str(), EnrichCommand, field, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  for (const int threads : kThreadCounts) command(0, threads);
  for (const int threads : kThreadCounts) {
    benchmark::RegisterBenchmark(("BM_EnricherStream_threads" + std::to_string(threads)).c_str(),
                                 EnricherStream, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  command(1, 1);
  bench::TFastestRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
