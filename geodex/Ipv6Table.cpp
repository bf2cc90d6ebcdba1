/*
 * Builds the arrays the header's inline Find descends, and holds the 128-bit search it falls back
 * on. One constructor samples high halves from records left in place; the other counts starts per
 * bucket first, then delegates. An empty section leaves the arrays empty.
 */
#include "geodex/Ipv6Table.h"

#include <algorithm>

#include "geodex/DatabaseFormat.h"

namespace geodex {

TIpv6Table::TIpv6Table(std::string_view data6, std::vector<uint32_t> prefixCounts)
    : FRecords(data6.data()), FCount(data6.size() / format::kRecord6Size) {
  // The data section's records are exactly the ranges, in order (rule 13, 14).
  if (FCount == 0) return;
  // With the last start in bucket 5 this is 6: counts 0 to 6 are copied and FCount follows at 7,
  // so Find's read of bucket + 1 stays inside.
  FPrefixLast = TPrefix::Bucket(High(FCount - 1)) + 1;
  FPrefixCounts.reserve(FPrefixLast + 2);
  FPrefixCounts.assign(prefixCounts.begin(),
                       prefixCounts.begin() + static_cast<std::ptrdiff_t>(FPrefixLast) + 1);
  FPrefixCounts.push_back(static_cast<uint32_t>(FCount));
  FLastWindow = (FCount - 1) / kFanout * kFanout;
  // For 40 ranges padded is 256: 16 groups, of which 3 to 15 repeat range 39's high half, and one
  // chunk.
  const std::size_t padded = (FCount + kChunk - 1) / kChunk * kChunk;
  // Copies of the last high half keep the arrays sorted, so the fixed steps may run into them.
  FGroups.reserve(padded / kFanout);
  for (std::size_t r = 0; r < padded; r += kFanout)
    FGroups.push_back(High(std::min(r, FCount - 1)));
  FChunks.reserve(padded / kChunk);
  for (std::size_t g = 0; g < FGroups.size(); g += kFanout) FChunks.push_back(FGroups[g]);
}

namespace {

std::vector<uint32_t> PrefixCountsOf(std::string_view data6) {
  std::vector<uint32_t> counts(TPrefixTable<uint64_t>::kCountSize);
  TPrefixTable<uint64_t>::Fill(
      counts.data(), data6.size() / format::kRecord6Size, [&](std::size_t r) {
        return static_cast<uint64_t>(ReadIpv6(data6.data() + r * format::kRecord6Size) >> 64);
      });
  return counts;
}

}  // namespace

TIpv6Table::TIpv6Table(std::string_view data6) : TIpv6Table(data6, PrefixCountsOf(data6)) {}

std::size_t TIpv6Table::FloorBefore(std::size_t lowest, std::size_t below,
                                    Uint128 address) const noexcept {
  // Starts ascend, so when the lowest exceeds address the rest do too.
  if (below == lowest || Start(lowest) > address) return below;
  return FloorSteps(lowest, below - lowest, address, [this](std::size_t r) { return Start(r); });
}

std::size_t TIpv6Table::MemoryBytes() const noexcept {
  return (FGroups.capacity() + FChunks.capacity()) * sizeof(uint64_t) +
         FPrefixCounts.capacity() * sizeof(uint32_t);
}

}  // namespace geodex
