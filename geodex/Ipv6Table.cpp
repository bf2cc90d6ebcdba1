#include "geodex/Ipv6Table.h"

#include <algorithm>

#include "geodex/DatabaseFormat.h"

namespace geodex {
namespace {

constexpr int kPrefixBits = 16;
constexpr uint32_t kPrefixes = 1u << kPrefixBits;
// One sample a step: 17 k of them on the full data (138 KiB), which stay in cache; the
// 16 high halves a sample leads fill two cache lines.
constexpr uint32_t kSampleStep = 16;

uint32_t PrefixOf(Uint128 address) noexcept {
  return static_cast<uint32_t>(address >> (128 - kPrefixBits));
}

}  // namespace

TIpv6Table::TIpv6Table(const format::TExtension& extension) {
  // The data section's records are exactly the ranges, in order (rule 13, 14).
  const std::size_t records = extension.data6.size() / format::kRecord6Size;
  FHigh.reserve(records);
  FLow.reserve(records);
  FCodes.reserve(records * 2);
  for (std::size_t r = 0; r < records; ++r) {
    const char* record = extension.data6.data() + r * format::kRecord6Size;
    const Uint128 start = ReadIpv6(record + format::kRecord6StartOffset);
    FHigh.push_back(static_cast<uint64_t>(start >> 64));
    FLow.push_back(static_cast<uint64_t>(start));
    FCodes.push_back(record[format::kRecord6CodeOffset]);
    FCodes.push_back(record[format::kRecord6CodeOffset + 1]);
  }
  for (std::size_t r = 0; r < records; r += kSampleStep) FSamples.push_back(FHigh[r]);
  FPrefix.resize(kPrefixes + 1);
  std::size_t r = 0;
  for (uint32_t p = 0; p < kPrefixes; ++p) {
    while (r < records && (FHigh[r] >> 48) < p) ++r;
    FPrefix[p] = static_cast<uint32_t>(r);
  }
  FPrefix[kPrefixes] = static_cast<uint32_t>(records);
}

Uint128 TIpv6Table::Start(std::size_t range) const noexcept {
  return Uint128{FHigh[range]} << 64 | FLow[range];
}

bool TIpv6Table::Find(Uint128 address, TIpv6Match& match) const noexcept {
  if (FHigh.empty()) return false;
  const uint64_t high = static_cast<uint64_t>(address >> 64);
  const uint64_t low = static_cast<uint64_t>(address);
  const uint32_t prefix = PrefixOf(address);
  // The floor lies among the ranges of this prefix or is the last one before them.
  const uint32_t from = FPrefix[prefix];
  const uint32_t to = FPrefix[prefix + 1];
  const uint32_t lowest = from == 0 ? 0 : from - 1;
  // Only with no range before this prefix can the first candidate start above the address.
  if (from == 0 && address < Start(0)) return false;
  // The last range whose high half is not above the key's: the floor, or one of the ranges
  // with the key's high half that start above it. First among the samples that fall in
  // [lowest, to), then among the kSampleStep ranges the sample found leads.
  uint32_t window = lowest;
  uint32_t windowEnd = to;
  const uint32_t firstSample = (lowest + kSampleStep - 1) / kSampleStep;
  const uint32_t endSample = (to - 1) / kSampleStep + 1;
  if (firstSample < endSample) {
    if (FSamples[firstSample] <= high) {
      const uint64_t* sample = FSamples.data() + firstSample;
      for (uint32_t length = endSample - firstSample; length > 1;) {
        const uint32_t half = length / 2;
        sample = sample[half] <= high ? sample + half : sample;
        length -= half;
      }
      window = static_cast<uint32_t>(sample - FSamples.data()) * kSampleStep;
      windowEnd = std::min(window + kSampleStep, to);
    } else {
      windowEnd = firstSample * kSampleStep;
    }
  }
  // The window's low halves and codes are fetched while its high halves are searched, so
  // that a lookup waits on memory about once.
  __builtin_prefetch(FLow.data() + window);
  __builtin_prefetch(FCodes.data() + 2 * window);
  const uint64_t* base = FHigh.data() + window;
  for (uint32_t length = windowEnd - window; length > 1;) {
    const uint32_t half = length / 2;
    base = base[half] <= high ? base + half : base;
    length -= half;
  }
  std::size_t found = static_cast<std::size_t>(base - FHigh.data());
  while (FHigh[found] == high && FLow[found] > low) --found;  // stops at lowest at the latest
  match.code[0] = FCodes[2 * found];
  match.code[1] = FCodes[2 * found + 1];
  match.first = Start(found);
  match.last = found + 1 < FHigh.size() ? Start(found + 1) - 1 : kIpv6Top;
  return true;
}

std::size_t TIpv6Table::MemoryBytes() const noexcept {
  return (FHigh.capacity() + FLow.capacity() + FSamples.capacity()) * sizeof(uint64_t) +
         FCodes.capacity() + FPrefix.capacity() * sizeof(uint32_t);
}

}  // namespace geodex
