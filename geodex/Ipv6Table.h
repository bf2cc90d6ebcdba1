// TIpv6Table: the IPv6 ranges of a checked extension (Extension.h), decoded for lookups.
//
// The records' start addresses sit in two arrays, their high and their low 64 bits, with a
// table on the top 16 bits of the address (65,537 entries) that gives the ranges starting in
// each /16. Most of the space is /16s where no range starts: the range before such a /16
// holds all of it and answers at once. Elsewhere a floor search on the high halves runs down
// three levels: every 256th high half (a small array that stays in cache, searched within
// the /16), then the 16 sampled high halves (every 16th) under the one found, then the 16
// high halves under that. The two lower levels take a fixed four branch-free steps each (the
// arrays are padded to whole chunks of 256), so a loop of lookups overlaps their memory
// reads, and every cache line of a level (with the low halves and codes of the last 16) is
// asked for before its steps, so that a lookup waits on memory about once. The low halves
// only settle ranges that share a high half, as ranges inside one /64 do; a key below such
// ranges takes a halving search over the 128-bit starts of its /16. The table never changes after
// construction: Find is const, allocates nothing and is safe from any number of threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geodex/Extension.h"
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
  // extension: as CheckExtension gave it, present.
  explicit TIpv6Table(const format::TExtension& extension);

  // False when no range holds the address (below the first range, or no IPv6 sections).
  // Inline, so that a loop of lookups overlaps their memory reads.
  bool Find(Uint128 address, TIpv6Match& match) const noexcept;

  std::size_t RangeCount() const noexcept { return FCount; }
  std::size_t MemoryBytes() const noexcept;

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
  Uint128 Start(std::size_t range) const noexcept {
    return Uint128{FHigh[range]} << 64 | FLow[range];
  }
  // The last range in [lowest, below) that starts at or below address; below when none does.
  std::size_t FloorBefore(std::size_t lowest, std::size_t below, Uint128 address) const noexcept;

  std::size_t FCount = 0;
  // Of each range's start address; past FCount, up to a whole chunk, copies of the last.
  std::vector<uint64_t> FHigh;
  std::vector<uint64_t> FLow;
  std::vector<uint64_t> FGroups;        // FHigh of every 16th range
  std::vector<uint64_t> FChunks;        // FHigh of every 256th range
  std::vector<char> FCodes;             // two bytes per range
  std::vector<uint32_t> FPrefixCounts;  // TPrefix's counts
};

inline bool TIpv6Table::Find(Uint128 address, TIpv6Match& match) const noexcept {
  if (FCount == 0) return false;
  const uint64_t high = static_cast<uint64_t>(address >> 64);
  const std::size_t prefix = TPrefix::Bucket(high);
  const TPrefix prefixes(FPrefixCounts.data());
  const uint32_t from = prefixes.Below(prefix);
  const uint32_t to = prefixes.Below(prefix + 1);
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
    const std::size_t window =
        static_cast<std::size_t>(FloorIn(groups, kFanout, high) - FGroups.data()) * kFanout;
    // The window's high halves, and its low halves and codes, at once.
    Prefetch16(FHigh.data() + window);
    Prefetch16(FLow.data() + window);
    __builtin_prefetch(FCodes.data() + 2 * window);
    __builtin_prefetch(FCodes.data() + 2 * (window + kFanout) - 1);
    found = std::min(
        static_cast<std::size_t>(FloorIn(FHigh.data() + window, kFanout, high) - FHigh.data()),
        FCount - 1);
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
  match.code[0] = FCodes[2 * found];
  match.code[1] = FCodes[2 * found + 1];
  match.first = Start(found);
  match.last = found + 1 < FCount ? Start(found + 1) - 1 : kIpv6Top;
  return true;
}

}  // namespace geodex
