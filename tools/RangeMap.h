// TRangeMap: what the IPv4 rows of a source table answer for every IPv4 address, as a list of
// ranges that covers the whole space from 0.0.0.0 to 255.255.255.255 without gaps or overlaps.
//
// Where source rows overlap, the later row wins over the addresses they share (as the
// binary editions of the public sets are built). Addresses no row covers, and rows that say
// "no country", answer the gap code. Neighbouring ranges with the same code are merged, so
// no two adjacent ranges share a code.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/SourceTable.h"

namespace geodex::tools {

inline constexpr TCountryCode kDefaultGapCode = {'-', '-'};

struct TRange {
  uint32_t first;  // inclusive
  uint32_t last;   // inclusive
  TCountryCode code;
};

class TRangeMap {
 public:
  TRangeMap(const std::vector<TSourceRow>& rows, TCountryCode gapCode);

  // Ascending; the first starts at 0.0.0.0, the last ends at 255.255.255.255.
  const std::vector<TRange>& Ranges() const noexcept { return FRanges; }
  TCountryCode CodeOf(uint32_t address) const;
  TCountryCode GapCode() const noexcept { return FGapCode; }

 private:
  std::vector<TRange> FRanges;
  TCountryCode FGapCode;
};

}  // namespace geodex::tools
