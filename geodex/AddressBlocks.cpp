#include "geodex/AddressBlocks.h"

#include <cstddef>

#include "geodex/StrictAddress.h"

namespace geodex {
namespace {

// The block size of the largest block that starts at first and ends at or before last:
// a power of two no larger than first's alignment.
template <typename TAddress>
int BlockBits(TAddress first, TAddress last) {
  constexpr int kWidth = static_cast<int>(sizeof(TAddress) * 8);
  int bits = 0;
  while (bits < kWidth && ((first >> bits) & 1u) == 0) ++bits;
  const TAddress span = last - first;  // the block's size minus one must not exceed this
  while (bits > 0) {
    const TAddress mask = bits == kWidth ? ~TAddress{0} : (TAddress{1} << bits) - 1;
    if (mask <= span) break;
    --bits;
  }
  return bits;
}

template <typename TAddress, typename TText>
std::vector<std::string> Split(TAddress first, TAddress last, TText text) {
  constexpr int kWidth = static_cast<int>(sizeof(TAddress) * 8);
  std::vector<std::string> blocks;
  for (;;) {
    const int bits = BlockBits(first, last);
    blocks.push_back(text(first) + "/" + std::to_string(kWidth - bits));
    if (bits == kWidth) break;
    const TAddress blockLast = first + ((TAddress{1} << bits) - 1);
    if (blockLast == last) break;
    first = blockLast + 1;
  }
  return blocks;
}

}  // namespace

std::vector<std::string> CidrBlocks(uint32_t first, uint32_t last) {
  return Split(first, last, FormatAddress);
}

std::vector<std::string> CidrBlocks(Uint128 first, Uint128 last) {
  return Split(first, last, FormatIpv6);
}

}  // namespace geodex
