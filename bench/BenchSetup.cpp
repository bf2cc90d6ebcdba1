/*
 * Builds the shared state of the benchmarks and refuses to go on if the readers disagree. Prepare
 * takes the database bytes from a file, or builds them from the source, then derives the flat
 * table, the keys and the open objects in that order, as each step uses earlier ones. It next
 * picks one key per block, warms the dynamic object and compares answers. The source map and the
 * sweep databases are made on demand and kept in TBench.
 */
#include "BenchSetup.h"

#include <cstdio>
#include <stdexcept>

#include "builder/DatabaseBuilder.h"
#include "builder/SourceTable.h"
#include "geodex/DatabaseFormat.h"

namespace geodex::bench {

// The map is stored only after loading succeeds, so a failed call leaves it empty and a later call
// tries again. Once stored it is not replaced, and the returned reference holds as long as the
// TBench does.
const tools::TRangeMap& TBench::SourceMap() {
  if (!sourceMap) {
    const tools::TSourceTable table = tools::LoadSource(files.source, {});
    sourceMap.emplace(table.rows, tools::kDefaultGapCode);
  }
  return *sourceMap;
}

const std::string& TBench::SweepDatabase(int recordsPerBlock) {
  auto found = sweepDatabases.find(recordsPerBlock);
  if (found != sweepDatabases.end()) return found->second;
  const std::string path = work.File("sweep-" + std::to_string(recordsPerBlock) + ".dat");
  // The file is written before its path is recorded, so an error leaves no entry for a bad file.
  // References returned earlier survive later insertions, as std::map does not move its elements.
  WriteWholeFile(path, tools::BuildDatabase(SourceMap(), recordsPerBlock));
  return sweepDatabases.emplace(recordsPerBlock, path).first->second;
}

namespace {

// The records of the database's first block, which the builder makes as large as any.
int32_t RecordsPerBlock(std::string_view database) {
  using namespace geodex::format;
  // An empty index has no first entry to read, hence 0. The reads are unchecked: Prepare calls
  // this after the TFlatTable constructor has checked the header and the sizes.
  if (ReadInt32(database.data() + kIndexSizeOffset) < kIndexEntrySize) return 0;
  return ReadInt32(database.data() + kHeaderSize + kEntryBlockLength) / kRecordSize;
}

// The keys of every contender, the objects under test, and a check that the contenders
// answer alike before any of them is timed.
}  // namespace

void Prepare(TBench& bench) {
  if (bench.files.database.empty()) {
    bench.files.database = bench.work.File("source.dat");
    WriteWholeFile(bench.files.database,
                   tools::BuildDatabase(bench.SourceMap(), tools::kDefaultRecordsPerBlock));
  }
  bench.database = ReadWholeFile(bench.files.database);
  const std::string& database = bench.database;
  bench.databasePath = bench.work.File("geodex.dat");
  bench.warmPath = bench.work.File("warm.dat");
  bench.coldPath = bench.work.File("cold.dat");
  // Separate copies are needed because a reader holds its file exclusively. The cold copy stays
  // unopened here, since the benchmarks open and release it again and again.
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
  bench.shared = Database::Open(bench.databasePath);

  // Cold keys, one per block: the first random key that reaches it, in the order they reach
  // them, then the start address of each block no random key reaches.
  std::map<int32_t, std::string> byBlock;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    int32_t offset;
    int32_t length;
    bench.preloaded->FindIndexEntry(Key(bench.randomKeys, i), offset, length);
    // The insertion succeeds only for the first key of a block. If keys A, B and C reach offsets
    // 600, 0 and 600, coldKeys receives A then B, and the block-order list made later holds B then
    // A.
    if (byBlock.emplace(offset, Key(bench.randomKeys, i)).second) {
      bench.coldKeys.append(Key(bench.randomKeys, i));
    }
  }
  // Small blocks may get no random key, so their start addresses complete the set. Both cold lists
  // end up with the same keys and differ only in order.
  for (int32_t entry = 0; entry < bench.preloaded->IndexCount(); ++entry) {
    const char* at = database.data() + format::kHeaderSize + entry * format::kIndexEntrySize;
    const std::string blockStart(at + format::kEntryStartOffset, format::kAddressSize);
    if (byBlock.emplace(format::ReadInt32(at + format::kEntryBlockOffset), blockStart).second) {
      bench.coldKeys.append(blockStart);
    }
  }
  for (const auto& [offset, key] : byBlock) bench.coldKeysInBlockOrder.append(key);
  // Warm: every block in the cache, added in key order so the cache needs no sort.
  for (const auto& [offset, key] : byBlock) bench.warm->LookupBin(key);
  // The random keys find their blocks already loaded by the loop above.
  for (std::size_t i = 0; i < kKeyCount; ++i) bench.warm->LookupBin(Key(bench.randomKeys, i));

  // The flat table's Find is the reference for both readers, and the differences of the two loops
  // are added together. Any difference ends the run, since timings of readers that answer
  // differently could not be compared.
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const ByteString code = bench.preloaded->LookupBin(Key(bench.randomKeys, i));
    if (code.View() != std::string_view(bench.flat->Find(bench.random[i]), 2)) ++mismatches;
  }
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (bench.shared->Lookup(bench.random[i]).View() !=
        std::string_view(bench.flat->Find(bench.random[i]), 2)) {
      ++mismatches;
    }
  }
  if (mismatches != 0) {
    throw std::runtime_error("geodex, geodex::Database and the flat table differ on " +
                             std::to_string(mismatches) + " keys");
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
  // The notice about a missing file is set here only when the reader is available and no path is
  // known. In the other cases Open receives the notice string, and a null result skips these
  // contenders.
  if (!peers::TMmdbReader::Available() || !bench.files.mmdb.empty()) {
    bench.mmdb = peers::TMmdbReader::Open(bench.files.mmdb, bench.mmdbNotice);
  } else {
    bench.mmdbNotice = "no MMDB file (run scripts/fetch-data.sh --mmdb or pass --mmdb=PATH)";
  }
  if (bench.mmdb) {
    // Agreement is only reported, not required, because the MMDB edition is a separate file:
    // 1,990,000 equal answers out of 2,000,000 print as 99.50%.
    std::size_t agree = 0;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      // A lookup that writes no code is compared as two dashes.
      char code[2] = {'-', '-'};
      bench.mmdb->LookupAddress(bench.random[i], code);
      agree += std::string_view(code, 2) == std::string_view(bench.flat->Find(bench.random[i]), 2);
    }
    std::printf("mmdb:     %s (agrees with the database on %.2f%% of the random keys)\n",
                bench.files.mmdb.c_str(), 100.0 * static_cast<double>(agree) / kKeyCount);
  } else {
    std::printf("NOTICE: libmaxminddb contenders skipped: %s\n", bench.mmdbNotice.c_str());
  }
  // Puts these lines out before the benchmarks start printing, even where standard output is fully
  // buffered.
  std::fflush(stdout);
}

}  // namespace geodex::bench
