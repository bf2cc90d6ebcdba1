/*
 * Registers timed bodies that work on one shared TBench, which must be prepared before they run
 * and must outlive them, because they keep a pointer to it. Single lookups go through a common
 * loop that cycles over prepared keys and counts heap allocations; first-touch runs time a whole
 * batch on a fresh object instead. The lookup bodies add up the first byte of the answers and hand
 * the sum to the benchmark library, so the compiler cannot drop the lookups. Opening, preloading,
 * table building and database building are timed by loops of their own.
 */
#include "Benchmarks.h"

#include <benchmark/benchmark.h>

#include <map>

#include "Contenders.h"
#include "cli/Commands.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/RangeTable.h"
#include "platform/Heap.h"

namespace geodex::bench {
namespace {

// One lookup per iteration, cycling through the keys; counts the heap allocations made by
// the lookups through the platform heap.
template <class Lookup>
void LookupLoop(benchmark::State& state, std::size_t keyCount, Lookup&& lookup) {
  // The index is wrapped by a comparison, which keeps a division out of the timed loop: with 3
  // keys it runs 0, 1, 2, 0. keyCount must be above zero, as the first lookup comes before the
  // first comparison.
  std::size_t i = 0;
  unsigned sink = 0;
  // Read right before the loop, so allocations made while setting up are left out. kAvgIterations
  // divides the difference by the iterations: 2,000 allocations in 1,000 lookups show as 2.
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

// Goes through unsigned char so that a byte above 127 is not sign-extended. The code must hold at
// least one character.
unsigned FirstByte(std::string_view code) { return static_cast<unsigned char>(code[0]); }

// Key hands out a 4-byte view into keys, so preparing a key copies nothing and the string must
// stay unchanged during the run.
void GeodexLookupBin(benchmark::State& state, TGeodex& db, const std::string& keys) {
  LookupLoop(state, KeyCount(keys),
             [&](std::size_t i) { return FirstByte(db.LookupBin(Key(keys, i))); });
}

// A fresh object in dynamic mode per batch; the batch's lookups are timed, the opening and
// the release are not. Every lookup of a batch of cold keys is the first touch of its block.
void GeodexDynamicCold(benchmark::State& state, const std::string& path, const std::string& keys) {
  // One iteration is a whole batch, so its time is that of KeyCount(keys) lookups; the
  // items-processed count below carries the rate per lookup.
  unsigned sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = TGeodex::Create(path);
    state.ResumeTiming();
    for (std::size_t i = 0; i < KeyCount(keys); ++i) sink += FirstByte(db->LookupBin(Key(keys, i)));
    state.PauseTiming();
    // Released by hand while the clock is paused; left to the end of the loop body, the release
    // would fall after ResumeTiming and be timed.
    db.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(KeyCount(keys)));
}

// The blocks of a database file as Preload cuts them, for building a range table alone.
class TFileBlocks final : public TRangeTable::TBlockSource {
 public:
  // The file is a header, then the index, then the data, and its first four bytes hold the index
  // size. Block offsets count from the start of the data, not of the file. The stored views point
  // into file, whose bytes must outlive this object.
  explicit TFileBlocks(std::string_view file) {
    const auto indexSize = static_cast<std::size_t>(format::ReadInt32(file.data()));
    const std::string_view data = file.substr(format::kHeaderSize + indexSize);
    // The condition asks for a whole entry before the end of the index, so a partial one is not
    // read.
    for (std::size_t at = format::kHeaderSize;
         at + format::kIndexEntrySize <= format::kHeaderSize + indexSize;
         at += format::kIndexEntrySize) {
      const int32_t offset = format::ReadInt32(file.data() + at + format::kEntryBlockOffset);
      const int32_t length = format::ReadInt32(file.data() + at + format::kEntryBlockLength);
      // Each view runs kSuccessorSize bytes past the block's own length, into what follows it in
      // the data; substr cuts the view short where the data ends.
      FBlocks.emplace(offset,
                      data.substr(static_cast<std::size_t>(offset),
                                  static_cast<std::size_t>(length) + format::kSuccessorSize));
    }
  }
  // An offset that no index entry names raises std::out_of_range.
  std::string_view Block(int32_t blockOffset) const override { return FBlocks.at(blockOffset); }

 private:
  std::map<int32_t, std::string_view> FBlocks;
};

}  // namespace

void RegisterBenchmarks(TBench& bench) {
  using benchmark::RegisterBenchmark;
  using benchmark::State;
  // The registered closures run after this function has returned, so they copy this pointer and
  // the helper lambdas below; a reference to these locals would dangle by then.
  TBench* b = &bench;
  // Capturing by reference is fine in the inner lambda, because LookupLoop finishes before this
  // call returns.
  auto random = [b](State& state, auto find) {
    LookupLoop(state, b->random.size(), [&](std::size_t i) { return find(b->random[i]); });
  };
  auto texts = [b](State& state, auto find) {
    LookupLoop(state, b->randomTexts.size(),
               [&](std::size_t i) { return find(b->randomTexts[i]); });
  };
  RegisterBenchmark(kFlatBranchless, [=](State& state) {
    // The flat finders return a pointer to two characters with no NUL after them, so the length 2
    // is given explicitly.
    random(state, [b](uint32_t a) { return FirstByte({b->flat->FindBranchless(a), 2}); });
  });
  RegisterBenchmark(kFlatUpperBound, [=](State& state) {
    random(state, [b](uint32_t a) { return FirstByte({b->flat->Find(a), 2}); });
  });
  RegisterBenchmark(kFlatByPrefix, [=](State& state) {
    random(state, [b](uint32_t a) { return FirstByte({b->flat->FindByPrefix(a), 2}); });
  });
  RegisterBenchmark(kGeodexPreload,
                    [b](State& state) { GeodexLookupBin(state, *b->preloaded, b->randomKeys); });
  RegisterBenchmark(kGeodexWarm,
                    [b](State& state) { GeodexLookupBin(state, *b->warm, b->randomKeys); });
  RegisterBenchmark(kDatabaseFind, [=](State& state) {
    random(state, [b](uint32_t a) {
      Match match;
      b->shared->Find(a, match);
      return FirstByte(match.code.View());
    });
  });
  RegisterBenchmark(kGeodexText, [=](State& state) {
    texts(state, [b](const std::string& text) { return FirstByte(b->preloaded->Lookup(text)); });
  });
  RegisterBenchmark(kDatabaseText, [=](State& state) {
    texts(state, [b](const std::string& text) {
      return FirstByte(b->shared->Lookup(std::string_view(text)).View());
    });
  });
  RegisterBenchmark(kFlatSequential, [b](State& state) {
    LookupLoop(state, b->sequential.size(), [&](std::size_t i) {
      return FirstByte({b->flat->FindBranchless(b->sequential[i]), 2});
    });
  });
  RegisterBenchmark(kGeodexSequential, [b](State& state) {
    GeodexLookupBin(state, *b->preloaded, b->sequentialKeys);
  });
  // Without an MMDB reader these three are not registered at all, and the run has no results under
  // their names.
  if (bench.mmdb) {
    auto mmdbAddress = [b](uint32_t a) {
      // Zeroed for each lookup, so a lookup that leaves it untouched adds 0 and not the previous
      // answer.
      char code[2] = {0, 0};
      b->mmdb->LookupAddress(a, code);
      return FirstByte({code, 2});
    };
    RegisterBenchmark(kMmdbSockaddr, [=](State& state) { random(state, mmdbAddress); });
    RegisterBenchmark(kMmdbString, [=](State& state) {
      texts(state, [b](const std::string& text) {
        char code[2] = {0, 0};
        b->mmdb->LookupText(text.c_str(), code);
        return FirstByte({code, 2});
      });
    });
    RegisterBenchmark(kMmdbSequential, [=](State& state) {
      LookupLoop(state, b->sequential.size(),
                 [&](std::size_t i) { return mmdbAddress(b->sequential[i]); });
    });
  }
  RegisterBenchmark(kColdRandomOrder, [b](State& state) {
    GeodexDynamicCold(state, b->coldPath, b->coldKeys);
  })->Unit(benchmark::kMicrosecond);
  RegisterBenchmark(kColdBlockOrder, [b](State& state) {
    GeodexDynamicCold(state, b->coldPath, b->coldKeysInBlockOrder);
  })->Unit(benchmark::kMicrosecond);

  // What the shortcuts cost: Create, then Preload with the range table, then the table alone.
  RegisterBenchmark("BM_GeodexCreate", [b](State& state) {
    // The temporary object dies inside the iteration, so this time includes the release, unlike in
    // GeodexDynamicCold. The same holds for the next benchmark.
    for (auto _ : state) benchmark::DoNotOptimize(TGeodex::Create(b->coldPath)->IndexCount());
  })->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("BM_GeodexCreatePreload", [b](State& state) {
    for (auto _ : state) {
      auto db = TGeodex::Create(b->coldPath);
      db->Preload();
      benchmark::DoNotOptimize(db->ShortcutBytes());
    }
  })->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_RangeTableBuild", [b](State& state) {
    const std::string_view file = b->database;
    const auto indexSize = format::ReadInt32(file.data());
    // Cutting the blocks stays outside the loop; an iteration times the table's construction,
    // build and destruction.
    const TFileBlocks blocks(file);
    for (auto _ : state) {
      TRangeTable table;
      table.Build(file.substr(format::kHeaderSize, static_cast<std::size_t>(indexSize)),
                  indexSize / format::kIndexEntrySize, blocks, std::size_t{1} << 26);
      benchmark::DoNotOptimize(table.SegmentCount());
    }
  })->Unit(benchmark::kMillisecond);

  // geodex build on the whole source: parse, resolve, write, read back and verify.
  RegisterBenchmark(
      "BM_GeodexBuild",
      [b](State& state) {
        const std::string target = b->work.File("built.dat");
        std::string errors;
        const tools::TToolIO io{[](std::string_view) {},
                                [&](std::string_view text) { errors.append(text); },
                                {},
                                false};
        // Each iteration builds to the same target path. The text gathered in errors becomes part
        // of the message if a build fails.
        for (auto _ : state) {
          if (tools::RunTool({"build", b->files.source, target}, io) != tools::kExitOk) {
            state.SkipWithError(("geodex build failed: " + errors).c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
          }
        }
        // SourceMap reads the source on first use; called after the loop, that reading is not
        // timed.
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b->SourceMap().Size()));
      })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);

  // Preload mode on random keys, and the test program's random benchmark (its first
  // kTestProgramLookups keys on a fresh object in dynamic mode), per block size.
  auto* sweep = RegisterBenchmark("BM_RecordsPerBlock", [b](State& state) {
    // The argument is the number of records per block. A database not yet built for it is built
    // here, before the timed loop begins.
    auto db = TGeodex::Create(b->SweepDatabase(static_cast<int>(state.range(0))));
    db->Preload();
    state.counters["blocks"] = db->IndexCount();
    GeodexLookupBin(state, *db, b->randomKeys);
  });
  auto* fromCold = RegisterBenchmark("BM_RecordsPerBlockFromCold", [b](State& state) {
    // 4 bytes per key, so the first 1,000,000 bytes are the first 250,000 keys.
    const std::string keys = b->randomKeys.substr(0, 4 * kTestProgramLookups);
    GeodexDynamicCold(state, b->SweepDatabase(static_cast<int>(state.range(0))), keys);
  });
  // A single iteration makes one batch on one fresh object, as in the test program.
  fromCold->Unit(benchmark::kMillisecond)->Iterations(1);
  // Each Arg adds one run per family, so the 11 block sizes give 22 runs.
  for (int perBlock : kSweepRecordsPerBlock) {
    sweep->Arg(perBlock);
    fromCold->Arg(perBlock);
  }
}

}  // namespace geodex::bench
