// TIpv6Table: the IPv6 ranges of a checked extension (Extension.h), decoded for lookups.
//
// The records' start addresses sit in two arrays, their high and their low 64 bits, with a
// table on the top 16 bits of the address (65,537 entries) that narrows a key to the records
// of its prefix and the one before them, and every 16th high half in a small array of
// samples. Branch-free floor searches run over the samples, then over the 16 high halves
// the sample leads (8 bytes a step, and few cache lines touched outside the samples); the
// low halves (fetched while the high halves are searched) only settle ranges that share a high
// half, as ranges inside one /64 do, and give the range. The table
// never changes after construction: Find is const, allocates nothing and is safe from any number of
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geodex/Extension.h"
#include "geodex/Ipv6Address.h"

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
  bool Find(Uint128 address, TIpv6Match& match) const noexcept;

  std::size_t RangeCount() const noexcept { return FHigh.size(); }
  std::size_t MemoryBytes() const noexcept;

 private:
  Uint128 Start(std::size_t range) const noexcept;

  std::vector<uint64_t> FHigh;  // of each range's start address
  std::vector<uint64_t> FLow;
  std::vector<uint64_t> FSamples;  // FHigh of every kSampleStep-th range
  std::vector<char> FCodes;        // two bytes per range
  std::vector<uint32_t> FPrefix;   // FPrefix[p]: the first range whose top 16 bits are >= p
};

}  // namespace geodex
