// TIpv6Table: the IPv6 ranges of a checked IPv6 data section (DatabaseFormat.h, rules 10 to
// 14), searched where the records lie: 18 bytes each, the start's high and low 64 bits
// big-endian, then the code.
//
// A table on the top 16 bits of the address (65,537 entries) gives the ranges starting in each
// /16. Most of the space is /16s where no range starts: the range before such a /16 holds all
// of it and answers at once. Elsewhere a floor search on the high halves runs down three
// levels: every 256th high half (a small array that stays in cache, searched within the /16),
// then the 16 sampled high halves (every 16th) under the one found, then the 16 records under
// that. The sampled arrays are the table's own and padded to whole chunks of 256, so the
// middle level takes a fixed four branch-free steps; the last level reads the records, stopping
// at the last one. Every cache line of a level is asked for before its steps, so that a lookup
// waits on memory about once, and a loop of lookups overlaps their reads. The low halves only
// settle ranges that share a high half, as ranges inside one /64 do; a key below such ranges
// takes a halving search over the 128-bit starts of its /16. The table never changes after
// construction: Find is const, allocates nothing and is safe from any number of threads at once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSteps.h"
#include "geodex/Ipv6Address.h"
#include "geodex/PrefixTable.h"

namespace geodex {

struct TIpv6Match {
  char code[2] = {'-', '-'};
  Uint128 first = 0;
  Uint128 last = 0;
};

class TIpv6Table {
 public:
  TIpv6Table() = default;  // no IPv6 range: every Find is false
  // data6: the IPv6 data section of a file that passed the format check, whose bytes outlive
  // the table; prefixCounts: TPrefixTable<uint64_t>::kCountSize counts over its starts' high
  // halves, as the check's scan leaves them (TFormatScan::prefix6).
  TIpv6Table(std::string_view data6, std::vector<uint32_t> prefixCounts);
  // The same, filling the counts itself.
  explicit TIpv6Table(std::string_view data6);

  // False when no range holds the address (below the first range, or no IPv6 sections).
  // Inline, so that a loop of lookups overlaps their memory reads.
  bool Find(Uint128 address, TIpv6Match& match) const noexcept;

  std::size_t RangeCount() const noexcept { return FCount; }
  std::size_t MemoryBytes() const noexcept;  // the table's own arrays; the records are not

 private:
  // Ranges under a group, and groups under a chunk: 16 high halves fill two cache lines, and
  // the 1,100 chunks of the full data (9 KiB) stay in the first-level cache.
  static constexpr std::size_t kFanout = 16;
  static constexpr std::size_t kChunk = kFanout * kFanout;
  using TPrefix = TPrefixTable<uint64_t>;  // on the top 16 bits of the high halves

  // Asks for every cache line of the kFanout values from base (two or three, as the array
  // lies), so that the steps over them wait on memory once.
  static void Prefetch16(const uint64_t* base) noexcept {
    __builtin_prefetch(base);
    __builtin_prefetch(base + kFanout / 2);
    __builtin_prefetch(base + kFanout - 1);
  }
  const char* Record(std::size_t range) const noexcept {
    return FRecords + range * format::kRecord6Size;
  }
  uint64_t High(std::size_t range) const noexcept {
    uint64_t high;
    std::memcpy(&high, Record(range) + format::kRecord6StartOffset, sizeof high);
    return BigEndian64(high);
  }
  Uint128 Start(std::size_t range) const noexcept {
    return ReadIpv6(Record(range) + format::kRecord6StartOffset);
  }
  static uint64_t BigEndian64(uint64_t stored) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(stored);
    return stored;
  }
  // The last range in [lowest, below) that starts at or below address; below when none does.
  std::size_t FloorBefore(std::size_t lowest, std::size_t below, Uint128 address) const noexcept;

  const char* FRecords = nullptr;  // the data section's, FCount of them
  std::size_t FCount = 0;
  std::size_t FLastWindow = 0;  // the first range of the last real group
  // Of the start of every 16th range, then of every 256th; past the ranges, up to a whole
  // chunk, copies of the last range's high half.
  std::vector<uint64_t> FGroups;
  std::vector<uint64_t> FChunks;
  // TPrefix's counts up to FPrefixLast, the bucket after the last start's, then one more: past
  // the last start's bucket every count is FCount, so a bucket above is read as FPrefixLast.
  // The full data's ranges start in 126 of the 65,536 /16s, the last in 2c0f::/16: 11,282 counts
  // (45 KB), not 65,537 (256 KiB).
  std::vector<uint32_t> FPrefixCounts;
  std::size_t FPrefixLast = 0;
};

inline bool TIpv6Table::Find(Uint128 address, TIpv6Match& match) const noexcept {
  if (FCount == 0) return false;
  const uint64_t high = static_cast<uint64_t>(address >> 64);
  const std::size_t prefix = TPrefix::Bucket(high);
  const std::size_t bucket = std::min(prefix, FPrefixLast);
  const uint32_t from = FPrefixCounts[bucket];
  const uint32_t to = FPrefixCounts[bucket + 1];
  std::size_t found;
  if (from == to) {
    // No range starts in this /16: the one before it holds the whole /16.
    if (from == 0) return false;
    found = from - 1;
  } else {
    // The floor lies among the ranges of this prefix or is the last one before them, whose
    // high half is below the key's; only with no range before the prefix can even the first
    // candidate lie above the key.
    const std::size_t lowest = from == 0 ? 0 : from - 1;
    const uint64_t* chunk =
        FloorIn(FChunks.data() + lowest / kChunk, (to - 1) / kChunk - lowest / kChunk + 1, high);
    const uint64_t* groups =
        FGroups.data() + static_cast<std::size_t>(chunk - FChunks.data()) * kFanout;
    Prefetch16(groups);
    // A padded group past the last real one stands for the last range: its group is searched.
    const std::size_t window = std::min(
        static_cast<std::size_t>(FloorIn(groups, kFanout, high) - FGroups.data()) * kFanout,
        FLastWindow);
    const std::size_t inWindow = std::min(kFanout, FCount - window);
    // The window's records, codes with them, at once.
    const char* first = Record(window);
    for (std::size_t line = 0; line < kFanout * format::kRecord6Size; line += 64) {
      __builtin_prefetch(first + line);
    }
    __builtin_prefetch(first + kFanout * format::kRecord6Size - 1);
    found = window + FloorSteps(0, inWindow, high,
                                [this, window](std::size_t i) { return High(window + i); });
    // Ranges that share the key's high half but start above it (or the first range, above
    // the key) are skipped by a search of the 128-bit starts: within the window, already in
    // cache, when its first start is not above the key, else over the whole /16.
    if (Start(found) > address) {
      const std::size_t near = std::max<std::size_t>(lowest, window);
      const std::size_t floor =
          FloorBefore(near < found && Start(near) <= address ? near : lowest, found, address);
      if (floor == found) return false;
      found = floor;
    }
  }
  match.code[0] = Record(found)[format::kRecord6CodeOffset];
  match.code[1] = Record(found)[format::kRecord6CodeOffset + 1];
  match.first = Start(found);
  match.last = found + 1 < FCount ? Start(found + 1) - 1 : kIpv6Top;
  return true;
}

}  // namespace geodex
