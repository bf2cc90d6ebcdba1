#include "geodex/Ipv6Table.h"

#include <algorithm>

#include "geodex/DatabaseFormat.h"

namespace geodex {

TIpv6Table::TIpv6Table(const format::TExtension& extension) {
  // The data section's records are exactly the ranges, in order (rule 13, 14).
  FCount = extension.data6.size() / format::kRecord6Size;
  if (FCount == 0) return;
  const std::size_t padded = (FCount + kChunk - 1) / kChunk * kChunk;
  FHigh.reserve(padded);
  FLow.reserve(padded);
  FCodes.reserve(FCount * 2);
  for (std::size_t r = 0; r < FCount; ++r) {
    const char* record = extension.data6.data() + r * format::kRecord6Size;
    const Uint128 start = ReadIpv6(record + format::kRecord6StartOffset);
    FHigh.push_back(static_cast<uint64_t>(start >> 64));
    FLow.push_back(static_cast<uint64_t>(start));
    FCodes.push_back(record[format::kRecord6CodeOffset]);
    FCodes.push_back(record[format::kRecord6CodeOffset + 1]);
  }
  // Copies of the last start keep the arrays sorted, so the fixed steps may run into them;
  // Find takes the last range for any of them.
  FHigh.resize(padded, FHigh.back());
  FLow.resize(padded, FLow.back());
  FGroups.reserve(padded / kFanout);
  for (std::size_t r = 0; r < padded; r += kFanout) FGroups.push_back(FHigh[r]);
  FChunks.reserve(padded / kChunk);
  for (std::size_t r = 0; r < padded; r += kChunk) FChunks.push_back(FHigh[r]);
  FPrefixCounts.resize(TPrefix::kCountSize);
  TPrefix::Fill(FPrefixCounts.data(), FCount, [&](std::size_t r) { return FHigh[r]; });
}

std::size_t TIpv6Table::FloorBefore(std::size_t lowest, std::size_t below,
                                    Uint128 address) const noexcept {
  if (below == lowest || Start(lowest) > address) return below;
  return FloorSteps(lowest, below - lowest, address, [this](std::size_t r) { return Start(r); });
}

std::size_t TIpv6Table::MemoryBytes() const noexcept {
  return (FHigh.capacity() + FLow.capacity() + FGroups.capacity() + FChunks.capacity()) *
             sizeof(uint64_t) +
         FCodes.capacity() + FPrefixCounts.capacity() * sizeof(uint32_t);
}

}  // namespace geodex
