// TIpv6Table against a plain floor search (std::upper_bound) over the 128-bit starts, on
// random tables shaped to reach every way a lookup can go: /16s where no range starts,
// /16s with thousands of ranges (several chunks of 256 to search), long runs of ranges that
// share a high half across the 16- and 256-range boundaries, a first range above ::, a last
// range starting at the last address, and tables of every length against the padding.
#include "geodex/Ipv6Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "geodex/DatabaseFormat.h"

namespace geodex {
namespace {

constexpr Uint128 kOne = 1;

// Records as a checked extension holds them; record r's code is r in two bytes, so that a
// code names its range.
std::string Records(const std::vector<Uint128>& starts) {
  std::string bytes(starts.size() * format::kRecord6Size, '\0');
  for (std::size_t r = 0; r < starts.size(); ++r) {
    char* record = bytes.data() + r * format::kRecord6Size;
    WriteIpv6(record + format::kRecord6StartOffset, starts[r]);
    record[format::kRecord6CodeOffset] = static_cast<char>(r >> 8);
    record[format::kRecord6CodeOffset + 1] = static_cast<char>(r);
  }
  return bytes;
}

TIpv6Table TableOf(const std::string& records) { return TIpv6Table(records); }

struct TShape {
  const char* name;
  int denseRanges;  // in the dense /16s, with the runs below among them
  int runLength;    // ranges that share one high half, in each dense /16
  bool startsAtZero;
  bool lastStartsAtTop;
};

// Strictly ascending starts: a few dense /16s (two of them neighbours, one the last /16),
// a handful of lone ranges in otherwise empty /16s, and runs inside one /64.
std::vector<Uint128> RandomStarts(std::mt19937_64& random, const TShape& shape) {
  std::vector<Uint128> starts;
  if (shape.startsAtZero) starts.push_back(0);
  for (int i = 0; i < 6; ++i) starts.push_back(Uint128{random()} << 64 | random());
  for (uint64_t prefix : {uint64_t{0x2001}, uint64_t{0x2002}, uint64_t{0x2a0f}, uint64_t{0xffff}}) {
    // Within one /32, over a span of /64s narrow enough that some of them repeat.
    const uint64_t base = prefix << 48 | (random() & 0xffff) << 32;
    for (int i = 0; i < shape.denseRanges / 4; ++i) {
      starts.push_back(Uint128{base | (random() & 0xfffff)} << 64 | random());
    }
    const uint64_t runHigh = base | (random() & 0xffffffff);
    for (int i = 0; i < shape.runLength; ++i) starts.push_back(Uint128{runHigh} << 64 | random());
    // Bounds of the /16 itself.
    starts.push_back(Uint128{prefix << 48} << 64);
    starts.push_back((Uint128{prefix << 48 | 0xffffffffffff} << 64 | ~uint64_t{0}) - 3);
  }
  if (shape.lastStartsAtTop) starts.push_back(kIpv6Top);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (!shape.startsAtZero && starts.front() == 0) starts.erase(starts.begin());
  return starts;
}

std::vector<Uint128> KeysFor(std::mt19937_64& random, const std::vector<Uint128>& starts) {
  std::vector<Uint128> keys = {0, 1, kIpv6Top - 1, kIpv6Top};
  for (Uint128 start : starts) {
    keys.push_back(start);
    keys.push_back(start - 1);  // :: - 1 is the last address: a key as good as any
    keys.push_back(start + 1);
    // The same /64 at its ends: below and above every range that shares the high half.
    keys.push_back(start >> 64 << 64);
    keys.push_back(start | ~uint64_t{0});
  }
  for (int i = 0; i < 2000; ++i) {
    keys.push_back(Uint128{random()} << 64 | random());
    const Uint128 near = starts[random() % starts.size()];
    keys.push_back(near + (Uint128{random() % 4096} << 64) + random());
  }
  return keys;
}

TEST(Ipv6Table, FindsWhatAFloorSearchOverTheStartsFindsOnRandomTables) {
  const TShape shapes[] = {
      {"sparse", 8, 0, true, false},
      {"dense /16s, each a few chunks", 4000, 1, true, false},
      {"a run across groups", 1200, 40, false, false},
      {"a run across chunks", 3000, 700, true, true},
      {"runs alone", 0, 300, false, true},
  };
  std::mt19937_64 random(20261218);
  for (std::size_t round = 0; round < 25; ++round) {
    const TShape& shape = shapes[round % std::size(shapes)];
    std::vector<Uint128> starts = RandomStarts(random, shape);
    // Lengths of every kind against chunks of 256, whole chunks included, so that the padding
    // ends anywhere: ranges go from the middle, keeping the first and the last.
    std::size_t cut = round % 7 == 6 ? starts.size() % 256 : random() % 17;
    if (cut + 2 > starts.size()) cut = 0;
    const auto from =
        starts.begin() + 1 + static_cast<std::ptrdiff_t>(random() % (starts.size() - 1 - cut));
    starts.erase(from, from + static_cast<std::ptrdiff_t>(cut));
    SCOPED_TRACE(std::string(shape.name) + ", round " + std::to_string(round) + ", " +
                 std::to_string(starts.size()) + " ranges");
    const std::string records = Records(starts);
    const TIpv6Table table = TableOf(records);
    ASSERT_EQ(table.RangeCount(), starts.size());
    for (Uint128 key : KeysFor(random, starts)) {
      TIpv6Match match;
      const bool found = table.Find(key, match);
      const auto above = std::upper_bound(starts.begin(), starts.end(), key);
      ASSERT_EQ(found, above != starts.begin()) << FormatIpv6(key);
      if (!found) continue;
      const std::size_t range = static_cast<std::size_t>(above - starts.begin()) - 1;
      const std::size_t code = std::size_t{static_cast<unsigned char>(match.code[0])} << 8 |
                               static_cast<unsigned char>(match.code[1]);
      ASSERT_EQ(code, range % 65536) << FormatIpv6(key);
      ASSERT_EQ(match.first, starts[range]) << FormatIpv6(key);
      ASSERT_EQ(match.last, above == starts.end() ? kIpv6Top : *above - 1) << FormatIpv6(key);
    }
  }
}

TEST(Ipv6Table, ATableWithoutRangesAnswersNothing) {
  const TIpv6Table empty;
  TIpv6Match match;
  for (Uint128 key : {Uint128{0}, kOne << 125, kIpv6Top}) EXPECT_FALSE(empty.Find(key, match));
  EXPECT_EQ(empty.RangeCount(), 0u);
  EXPECT_EQ(empty.MemoryBytes(), 0u);
}

TEST(Ipv6Table, OneRangeHoldsEverythingFromItsStartUp) {
  const Uint128 start = kOne << 127 | 5;
  const std::string records = Records({start});
  const TIpv6Table table = TableOf(records);
  TIpv6Match match;
  EXPECT_FALSE(table.Find(start - 1, match));
  for (Uint128 key : {start, start + 1, kIpv6Top}) {
    ASSERT_TRUE(table.Find(key, match)) << FormatIpv6(key);
    EXPECT_EQ(match.first, start);
    EXPECT_EQ(match.last, kIpv6Top);
  }
  // Counted: the table's own arrays, the sampled high halves of one whole chunk (16 groups, 1
  // chunk) and the counts of the one bucket that holds a start; not the records, which the
  // file holds, nor counts for the buckets that hold no start.
  EXPECT_GE(table.MemoryBytes(), 16u * 8u + 8u + 2u * 4u);
  EXPECT_LT(table.MemoryBytes(), 18u + 65537u * 4u);
}

}  // namespace
}  // namespace geodex
