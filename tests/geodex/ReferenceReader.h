// The reader's lookup as its steps describe it, written plainly and independently of the
// reader, over the bytes of a database file: the yardstick of the differential test. It
// models the block cache as a map and raises the same kinds and messages as the reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "geodex/Exceptions.h"
#include "geodex/GeodexError.h"

namespace geodex::testing {

class TReferenceReader {
 public:
  // file: the bytes of a file that TGeodex::Create opened; path: its name in messages.
  TReferenceReader(std::string file, std::string path)
      : FFile(std::move(file)), FPath(std::move(path)) {
    const int32_t indexSize = Int32At(FFile, 0);
    FDataSize = Int32At(FFile, 4);
    FDataStart = 8 + int64_t{indexSize};
    FIndex = FFile.substr(8, static_cast<std::size_t>(indexSize));
  }

  void Preload() {
    if (FPreloaded) return;
    const std::string data =
        FFile.substr(static_cast<std::size_t>(FDataStart), static_cast<std::size_t>(FDataSize));
    for (std::size_t i = 0; i < FIndex.size() / 12; ++i) {
      const int32_t offset = Int32At(FIndex, 12 * i + 4);
      const int32_t length = Int32At(FIndex, 12 * i + 8);
      FCacheSorted = true;  // the cache is searched for the offset
      if (FCache.count(offset) != 0) continue;
      if (offset < 0 || length < 0) {
        Fail("index entry " + std::to_string(i) + " has a negative block offset or length");
      }
      const int64_t count = std::min<int64_t>(int64_t{length} + 6, kMaxPosition);
      FCacheSorted = false;  // and an addition takes its order back
      FCache[offset] =
          static_cast<std::size_t>(offset) >= data.size()
              ? std::string()
              : data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    }
    FPreloaded = true;
  }

  std::string LookupBin(std::string_view key) {
    if (FLastRange.size() == 10 && Compare(key, FLastRange, 0) >= 0 &&
        Compare(key, FLastRange, 6) < 0) {
      return FLastRange.substr(4, 2);
    }
    const std::size_t entry = 12 * Floor(FIndex, key, 12);
    const std::string block = Block(Int32At(FIndex, entry + 4), Int32At(FIndex, entry + 8));
    const std::size_t from = 6 * Floor(block, key, 6);
    FLastRange = block.substr(from, std::min<std::size_t>(10, block.size() - from));
    return FLastRange.substr(4, 2);
  }

  const std::string& LastRange() const { return FLastRange; }
  const std::map<int32_t, std::string>& Cache() const { return FCache; }
  // Whether the cache's table would be in key order: every search of it sorts it, every
  // addition unsorts it, and it starts unsorted.
  bool CacheSorted() const { return FCacheSorted; }

 private:
  static constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

  static int32_t Int32At(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int32_t>(value);
  }

  // The key against the 4 bytes at `at`, byte by byte, a proper prefix first.
  static int Compare(std::string_view key, std::string_view table, std::size_t at) {
    const std::string_view start = table.substr(at, 4);
    const int c = std::memcmp(key.data(), start.data(), std::min(key.size(), start.size()));
    if (c != 0) return c;
    return key.size() < start.size() ? -1 : (key.size() > start.size() ? 1 : 0);
  }

  // Binary search with a look at the next record whenever the key lies above the middle one.
  static std::size_t Floor(std::string_view table, std::string_view key, std::size_t size) {
    const int64_t n = static_cast<int64_t>(table.size() / size);
    int64_t lo = 0;
    int64_t hi = n - 1;
    while (lo <= hi) {
      const int64_t mid = (lo + hi) / 2;
      const int c = Compare(key, table, static_cast<std::size_t>(mid) * size);
      if (c == 0) return static_cast<std::size_t>(mid);
      if (c < 0) {
        hi = mid - 1;
        continue;
      }
      if (mid + 1 >= n) return static_cast<std::size_t>(mid);
      const int next = Compare(key, table, static_cast<std::size_t>(mid + 1) * size);
      if (next == 0) return static_cast<std::size_t>(mid + 1);
      if (next < 0) return static_cast<std::size_t>(mid);
      lo = mid + 1;
    }
    throw Exception("Binary find failure");
  }

  std::string Block(int32_t offset, int32_t length) {
    FCacheSorted = true;  // searched for the offset, and again for the value after an addition
    auto found = FCache.find(offset);
    if (found != FCache.end()) return found->second;
    const std::string where = "block at offset " + std::to_string(offset);
    if (FPreloaded) Fail(where + " is not among the preloaded blocks");
    if (offset < 0) Fail(where + " has a negative offset");
    if (length < 0) Fail(where + " has a negative length " + std::to_string(length));
    const int64_t position = FDataStart + offset;
    const int64_t count = int64_t{length} + 6;
    if (position + count > kMaxPosition || position + count > static_cast<int64_t>(FFile.size())) {
      Fail(where + " with its successor record (" + std::to_string(count) +
           " bytes) reaches past the end of the file");
    }
    return FCache[offset] =
               FFile.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(count));
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw EGeodexError("Invalid database file \"" + FPath + "\": " + what);
  }

  std::string FFile;
  std::string FPath;
  std::string FIndex;
  int64_t FDataStart = 0;
  int32_t FDataSize = 0;
  bool FPreloaded = false;
  std::map<int32_t, std::string> FCache;
  bool FCacheSorted = false;
  std::string FLastRange;
};

}  // namespace geodex::testing
