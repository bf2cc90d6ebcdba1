#include "geodex/Ipv6Table.h"

#include "geodex/DatabaseFormat.h"

namespace geodex {
namespace {

constexpr int kPrefixBits = 16;
constexpr uint32_t kPrefixes = 1u << kPrefixBits;

uint32_t PrefixOf(Uint128 address) noexcept {
  return static_cast<uint32_t>(address >> (128 - kPrefixBits));
}

}  // namespace

TIpv6Table::TIpv6Table(const format::TExtension& extension) {
  // The data section's records are exactly the ranges, in order (rule 13, 14).
  const std::size_t records = extension.data6.size() / format::kRecord6Size;
  FStarts.reserve(records);
  FCodes.reserve(records * 2);
  for (std::size_t r = 0; r < records; ++r) {
    const char* record = extension.data6.data() + r * format::kRecord6Size;
    FStarts.push_back(ReadIpv6(record + format::kRecord6StartOffset));
    FCodes.push_back(record[format::kRecord6CodeOffset]);
    FCodes.push_back(record[format::kRecord6CodeOffset + 1]);
  }
  FPrefix.resize(kPrefixes + 1);
  std::size_t r = 0;
  for (uint32_t p = 0; p < kPrefixes; ++p) {
    while (r < records && PrefixOf(FStarts[r]) < p) ++r;
    FPrefix[p] = static_cast<uint32_t>(r);
  }
  FPrefix[kPrefixes] = static_cast<uint32_t>(records);
}

bool TIpv6Table::Find(Uint128 address, TIpv6Match& match) const noexcept {
  if (FStarts.empty()) return false;
  const uint32_t prefix = PrefixOf(address);
  // The floor lies among the ranges of this prefix or is the last one before them.
  const uint32_t from = FPrefix[prefix];
  const uint32_t to = FPrefix[prefix + 1];
  const uint32_t lowest = from == 0 ? 0 : from - 1;
  if (address < FStarts[lowest]) return false;
  const Uint128* base = FStarts.data() + lowest;
  uint32_t length = to - lowest;  // at least 1: FStarts[lowest] <= address
  while (length > 1) {
    const uint32_t half = length / 2;
    base = base[half] <= address ? base + half : base;
    length -= half;
  }
  const std::size_t found = static_cast<std::size_t>(base - FStarts.data());
  match.code[0] = FCodes[2 * found];
  match.code[1] = FCodes[2 * found + 1];
  match.first = *base;
  match.last = found + 1 < FStarts.size() ? FStarts[found + 1] - 1 : kIpv6Top;
  return true;
}

std::size_t TIpv6Table::MemoryBytes() const noexcept {
  return FStarts.capacity() * sizeof(Uint128) + FCodes.capacity() + FPrefix.capacity() * 4;
}

}  // namespace geodex
