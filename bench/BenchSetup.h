// What geodex-bench's benchmarks share, made once before they run: the files, the keys every
// contender is given, and the objects under test, checked to answer alike.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchData.h"
#include "builder/RangeMap.h"
#include "geodex/Database.h"
#include "geodex/Geodex.h"
#include "peers/MmdbReader.h"

namespace geodex::bench {

inline constexpr std::size_t kKeyCount = 2000000;
inline constexpr uint32_t kKeySeed = 20261218;
inline constexpr uint32_t kSequentialSeed = 7;
// The test program's random benchmark: lookups on a fresh object in dynamic mode.
inline constexpr std::size_t kTestProgramLookups = 250000;
inline constexpr int kSweepRecordsPerBlock[] = {16,   32,   64,   128,  256,  512,
                                                1024, 2048, 4096, 8192, 16384};

struct TBench {
  TBenchFiles files;
  TWorkDir work;
  std::string database;      // the database file's bytes
  std::string databasePath;  // copies in the work folder, one per object that holds one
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
  std::unique_ptr<peers::TMmdbReader> mmdb;
  std::string mmdbNotice;
  std::unique_ptr<TGeodex> preloaded;
  std::unique_ptr<TGeodex> warm;  // dynamic mode, every block cached
  std::shared_ptr<const Database> shared;
  std::optional<tools::TRangeMap> sourceMap;
  std::map<int, std::string> sweepDatabases;

  // The source's ranges, read on first use.
  const tools::TRangeMap& SourceMap();
  // The database built from the source with recordsPerBlock, written once into the work folder.
  const std::string& SweepDatabase(int recordsPerBlock);
};

inline std::string_view Key(const std::string& keys, std::size_t i) {
  return {keys.data() + 4 * i, 4};
}
inline std::size_t KeyCount(const std::string& keys) { return keys.size() / 4; }

// Fills in everything above and prints what the run is on; throws when the contenders
// disagree.
void Prepare(TBench& bench);

}  // namespace geodex::bench
