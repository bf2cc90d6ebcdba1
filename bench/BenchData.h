// What the benchmarks run on: the files (from flags, the environment or the defaults), the
// ranges of a database as a flat table, the seeded keys every contender is given, and a work
// folder for the databases the benchmarks build.
//
//   --source=PATH  GEODEX_BENCH_SOURCE  source table; default the fetched full set in
//                                       .cache/, else the extract shipped in datasets/
//   --db=PATH      GEODEX_BENCH_DB      database; default data/geodex.dat, else built from
//                                       the source with the builder's default block size
//   --mmdb=PATH    GEODEX_BENCH_MMDB    MMDB edition of the same set; default the one in
//                                       .cache/ (scripts/fetch-data.sh --mmdb)
//
// Databases are copied into the work folder before they are opened, since a reader holds
// its file exclusively and other programs may want the original meanwhile.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::bench {

struct TBenchFiles {
  std::string source;
  std::string database;  // empty: build one from the source
  std::string mmdb;      // empty or missing: the MMDB contenders are skipped
};

// Takes the three flags out of argv (the rest is for Google Benchmark) and fills in the
// environment and the defaults.
TBenchFiles FindBenchFiles(int& argc, char** argv);

// Google Benchmark started with five interleaved repetitions unless the command line asks for
// others; false, with the flags reported, for one it does not know.
bool InitializeBenchmarks(int argc, char** argv);

// A temporary folder, removed with everything in it when the object goes.
class TWorkDir {
 public:
  TWorkDir();
  ~TWorkDir();
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  std::string File(std::string_view name) const { return FPath + "/" + std::string(name); }

 private:
  std::string FPath;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, std::string_view bytes);

// The practical limit for this data: the start address of every record of a database, in
// one sorted array, beside their codes; a lookup is one std::upper_bound, or the same floor
// found with branch-free halving steps.
class TFlatTable {
 public:
  // Every record of the database file's bytes, terminal record included.
  explicit TFlatTable(std::string_view database);
  const char* Find(uint32_t address) const noexcept {
    const auto above = std::upper_bound(FStarts.begin(), FStarts.end(), address);
    return FCodes[static_cast<std::size_t>(above - FStarts.begin()) - 1].data();
  }
  const char* FindBranchless(uint32_t address) const noexcept {
    const uint32_t* base = FStarts.data();
    std::size_t n = FStarts.size();
    while (n > 1) {
      const std::size_t half = n / 2;
      base = base[half] <= address ? base + half : base;
      n -= half;
    }
    return FCodes[static_cast<std::size_t>(base - FStarts.data())].data();
  }
  // A table on the top 16 bits narrowing the same search to the starts of one prefix.
  const char* FindByPrefix(uint32_t address) const noexcept {
    const uint32_t prefix = address >> 16;
    const uint32_t* base = FStarts.data() + FPrefixes[prefix];
    uint32_t n = FPrefixes[prefix + 1] - FPrefixes[prefix] + 1;
    while (n > 1) {
      const uint32_t half = n / 2;
      base = base[half] <= address ? base + half : base;
      n -= half;
    }
    return FCodes[static_cast<std::size_t>(base - FStarts.data())].data();
  }
  std::size_t Size() const noexcept { return FStarts.size(); }

 private:
  std::vector<uint32_t> FStarts;
  std::vector<std::array<char, 2>> FCodes;
  std::vector<uint32_t> FPrefixes;  // the start that holds p << 16, then the last start
};

// count uniformly drawn addresses from a std::mt19937 with seed, the same on every machine.
std::vector<uint32_t> RandomAddresses(std::size_t count, uint32_t seed);

// Addresses as the reader takes them: 4 bytes each, first octet first, back to back.
std::string BinaryKeys(const std::vector<uint32_t>& addresses);
// Addresses as dotted text, each ending in a NUL for C interfaces.
std::vector<std::string> TextKeys(const std::vector<uint32_t>& addresses);

}  // namespace geodex::bench
