#include "builder/RangeMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>

#include "builder/DatabaseBuilder.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::kTop;
using testing::NoCountryRow;
using testing::Row;

struct TExpectedRange {
  uint32_t first;
  uint32_t last;
  std::string code;
};

void ExpectRanges(const TRangeMap& map, const std::vector<TExpectedRange>& expected) {
  ASSERT_EQ(map.Size(), expected.size());
  const std::vector<TRange> ranges = map.Ranges();
  ASSERT_EQ(ranges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("range " + std::to_string(i));
    EXPECT_EQ(map.First(i), expected[i].first);
    EXPECT_EQ(map.Last(i), expected[i].last);
    EXPECT_EQ(CodeView(map.Code(i)), expected[i].code);
    EXPECT_TRUE(ranges[i].first == map.First(i) && ranges[i].last == map.Last(i) &&
                ranges[i].code == map.Code(i));
  }
}

TEST(RangeMap, GapsAnswerTheGapCodeFromZeroToTheTop) {
  const TRangeMap map(
      {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(2, 0, 0, 0), Ip(2, 0, 0, 9), "FR")},
      MakeCode("ZZ"));
  ExpectRanges(map, {{0, Ip(0, 255, 255, 255), "ZZ"},
                     {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
                     {Ip(1, 0, 1, 0), Ip(1, 255, 255, 255), "ZZ"},
                     {Ip(2, 0, 0, 0), Ip(2, 0, 0, 9), "FR"},
                     {Ip(2, 0, 0, 10), kTop, "ZZ"}});
}

TEST(RangeMap, LaterRowWinsOverTheAddressesItShares) {
  // As in the public set: a wide row, then narrower rows inside it, one sticking out.
  const TRangeMap map(
      {Row(Ip(3, 2, 35, 0), Ip(3, 2, 35, 63), "DE"), Row(Ip(3, 2, 35, 40), Ip(3, 2, 35, 47), "TR"),
       Row(Ip(3, 2, 35, 60), Ip(3, 2, 36, 5), "GR")},
      kDefaultGapCode);
  // TR takes .40 to .47 and GR takes .60 onwards, so the one DE row of .0 to .63 is left as two
  // ranges, .0 to .39 and .48 to .59.
  ExpectRanges(map, {{0, Ip(3, 2, 34, 255), "--"},
                     {Ip(3, 2, 35, 0), Ip(3, 2, 35, 39), "DE"},
                     {Ip(3, 2, 35, 40), Ip(3, 2, 35, 47), "TR"},
                     {Ip(3, 2, 35, 48), Ip(3, 2, 35, 59), "DE"},
                     {Ip(3, 2, 35, 60), Ip(3, 2, 36, 5), "GR"},
                     {Ip(3, 2, 36, 6), kTop, "--"}});
}

TEST(RangeMap, AnEarlierRowDoesNotWinOverALaterOne) {
  // AA is the narrower row but comes first, so nothing of it is left: order decides, not width.
  const TRangeMap map(
      {Row(Ip(5, 0, 0, 10), Ip(5, 0, 0, 20), "AA"), Row(Ip(5, 0, 0, 0), Ip(5, 0, 0, 255), "BB")},
      kDefaultGapCode);
  ExpectRanges(map, {{0, Ip(4, 255, 255, 255), "--"},
                     {Ip(5, 0, 0, 0), Ip(5, 0, 0, 255), "BB"},
                     {Ip(5, 0, 1, 0), kTop, "--"}});
}

TEST(RangeMap, NeighboursWithTheSameCodeMergeAcrossRowsAndGaps) {
  // Four rows give two ranges, because the no-country row and the row that spells out "--" both
  // carry the gap code.
  const TRangeMap map(
      {Row(0, 99, "AA"), Row(100, 199, "AA"), NoCountryRow(200, 299), Row(300, kTop, "--")},
      kDefaultGapCode);
  ExpectRanges(map, {{0, 199, "AA"}, {200, kTop, "--"}});
}

TEST(RangeMap, RowsAtBothEndsOfTheSpace) {
  // CC wipes out the single-address rows at both ends, then DD takes back the last two addresses.
  // These ends are where "first - 1" and "last + 1" would wrap.
  const TRangeMap map(
      {Row(0, 0, "AA"), Row(kTop, kTop, "BB"), Row(0, kTop, "CC"), Row(kTop - 1, kTop, "DD")},
      kDefaultGapCode);
  ExpectRanges(map, {{0, kTop - 2, "CC"}, {kTop - 1, kTop, "DD"}});
}

TEST(RangeMap, AgreesWithTheRowsTakenOneByOneOnRandomTables) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 200; ++round) {
    const std::vector<TSourceRow> rows = testing::RandomRows(random, 1 + round % 60);
    const TRangeMap map(rows, kDefaultGapCode);
    const std::vector<TRange> ranges = map.Ranges();
    ASSERT_EQ(ranges.front().first, 0u);
    ASSERT_EQ(ranges.back().last, kTop);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      ASSERT_EQ(ranges[i].first, ranges[i - 1].last + 1);
      ASSERT_NE(ranges[i].code, ranges[i - 1].code) << "unmerged neighbours at " << i;
    }
    for (uint32_t address : testing::EdgeAddresses(rows)) {
      ASSERT_EQ(CodeView(map.CodeOf(address)), testing::NaiveCode(rows, address))
          << "round " << round << ", address " << FormatAddress(address);
    }
  }
}

// The IPv6 map is the same code over 128-bit addresses; the windows reach the top of the
// space, where "last + 1" wraps.
TEST(RangeMap6, AgreesWithTheRowsTakenOneByOneOnRandomTables) {
  std::mt19937 random(61);
  for (int round = 0; round < 200; ++round) {
    const std::vector<TRow6> rows = testing::RandomRows6(random, 1 + round % 60);
    const TRangeMap6 map(rows, kDefaultGapCode);
    const std::vector<TRange6> ranges = map.Ranges();
    ASSERT_TRUE(ranges.front().first == 0);
    ASSERT_TRUE(ranges.back().last == kIpv6Top);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      ASSERT_TRUE(ranges[i].first == ranges[i - 1].last + 1);
      ASSERT_NE(ranges[i].code, ranges[i - 1].code) << "unmerged neighbours at " << i;
    }
    for (Uint128 address : testing::EdgeAddresses6(rows)) {
      ASSERT_EQ(CodeView(map.CodeOf(address)), testing::NaiveCode6(rows, address))
          << "round " << round << ", address " << FormatIpv6(address);
    }
  }
}

TEST(RangeMap6, IPv4MappedPartsOfRowsBecomeIPv4RowsInTheirPlace) {
  std::vector<TSourceRow> ipv4 = {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU")};
  std::vector<TRow6> ipv6;
  AddIpv6Row(testing::Row6(MapIpv4(Ip(1, 0, 0, 128)), MapIpv4(Ip(1, 0, 0, 200)), "NZ"), ipv4, ipv6);
  // A row across both ends of the mapped block keeps its outer parts as IPv6.
  AddIpv6Row(testing::Row6(kIpv4MappedFirst - 2, kIpv4MappedLast + 3, "EU"), ipv4, ipv6);
  AddIpv6Row(testing::Row6(1, 2, "JP"), ipv4, ipv6);
  // The list began with one row; NZ and the middle part of EU were appended, while JP lies outside
  // the mapped block and adds nothing here.
  ASSERT_EQ(ipv4.size(), 3u);
  EXPECT_EQ(ipv4[1].first, Ip(1, 0, 0, 128));
  EXPECT_EQ(ipv4[1].last, Ip(1, 0, 0, 200));
  EXPECT_EQ(ipv4[2].first, 0u);
  EXPECT_EQ(ipv4[2].last, kTop);
  ASSERT_EQ(ipv6.size(), 3u);
  EXPECT_TRUE(ipv6[0].first == kIpv4MappedFirst - 2 && ipv6[0].last == kIpv4MappedFirst - 1);
  EXPECT_TRUE(ipv6[1].first == kIpv4MappedLast + 1 && ipv6[1].last == kIpv4MappedLast + 3);
  EXPECT_TRUE(ipv6[2].first == 1 && ipv6[2].last == 2);
  // The later mapped rows win over the IPv4 row before them.
  EXPECT_EQ(CodeView(TRangeMap(ipv4, kDefaultGapCode).CodeOf(Ip(1, 0, 0, 0))), "EU");
}

// Where a row at or across the edges of ::ffff:0:0/96 answers: a row that ends just below
// the block (::fffe:ffff:ffff) or starts just above it (::1:0:0:0) keeps no IPv4 part, a row
// that ends on the block's last address (::ffff:ffff:ffff) keeps no IPv6 part. The row store
// a build reads into splits as AddIpv6Row does.
TEST(RangeMap6, RowsAtTheEdgesOfTheMappedBlockSplitThere) {
  struct TCase {
    Uint128 first;
    Uint128 last;
    std::optional<std::pair<uint32_t, uint32_t>> ipv4;
    std::vector<std::pair<Uint128, Uint128>> ipv6;
  };
  const Uint128 below = kIpv4MappedFirst - 1;  // ::fffe:ffff:ffff
  const Uint128 above = kIpv4MappedLast + 1;   // ::1:0:0:0
  const TCase cases[] = {
      {below - 9, below, std::nullopt, {{below - 9, below}}},
      {below - 9, kIpv4MappedFirst, std::pair{0u, 0u}, {{below - 9, below}}},
      {MapIpv4(Ip(255, 255, 255, 0)), kIpv4MappedLast, std::pair{Ip(255, 255, 255, 0), kTop}, {}},
      {kIpv4MappedFirst, kIpv4MappedLast, std::pair{0u, kTop}, {}},
      {kIpv4MappedLast, above, std::pair{kTop, kTop}, {{above, above}}},
      {above, above + 9, std::nullopt, {{above, above + 9}}},
      {0, kIpv6Top, std::pair{0u, kTop}, {{0, below}, {above, kIpv6Top}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(FormatIpv6(c.first) + " to " + FormatIpv6(c.last));
    std::vector<TSourceRow> ipv4;
    std::vector<TRow6> ipv6;
    AddIpv6Row(testing::Row6(c.first, c.last, "JP"), ipv4, ipv6);
    TRowStore store;
    store.Add(TSourceRow{c.first, c.last, MakeCode("JP"), false, TFamily::kIpv6});
    ASSERT_EQ(ipv4.size(), c.ipv4 ? 1u : 0u);
    ASSERT_EQ(store.ipv4.size(), ipv4.size());
    if (c.ipv4) {
      EXPECT_EQ(ipv4[0].first, c.ipv4->first);
      EXPECT_EQ(ipv4[0].last, c.ipv4->second);
      EXPECT_EQ(store.ipv4[0].first, c.ipv4->first);
      EXPECT_EQ(store.ipv4[0].last, c.ipv4->second);
    }
    ASSERT_EQ(ipv6.size(), c.ipv6.size());
    ASSERT_EQ(store.ipv6.size(), c.ipv6.size());
    for (std::size_t i = 0; i < c.ipv6.size(); ++i) {
      EXPECT_TRUE(ipv6[i].first == c.ipv6[i].first && ipv6[i].last == c.ipv6[i].second) << i;
      EXPECT_TRUE(store.ipv6[i].first == c.ipv6[i].first && store.ipv6[i].last == c.ipv6[i].second)
          << i;
    }
  }
  // Through the maps: each edge answers from its own side.
  TRowStore store;
  store.Add(TSourceRow{1 << 16, below, MakeCode("EU"), false, TFamily::kIpv6});
  store.Add(TSourceRow{MapIpv4(Ip(255, 255, 255, 0)), kIpv4MappedLast, MakeCode("JP"), false,
                       TFamily::kIpv6});
  store.Add(TSourceRow{above, (Uint128{1} << 64) - 1, MakeCode("KR"), false, TFamily::kIpv6});
  const TRangeMap map(std::move(store.ipv4), kDefaultGapCode);
  const TRangeMap6 map6(std::move(store.ipv6), std::move(store.ipv6Nets), kDefaultGapCode);
  EXPECT_EQ(CodeView(map6.CodeOf(below)), "EU");
  EXPECT_EQ(CodeView(map6.CodeOf(kIpv4MappedFirst)), "--");
  EXPECT_EQ(CodeView(map6.CodeOf(kIpv4MappedLast)), "--");
  EXPECT_EQ(CodeView(map6.CodeOf(above)), "KR");
  EXPECT_EQ(CodeView(map.CodeOf(Ip(255, 255, 254, 255))), "--");
  EXPECT_EQ(CodeView(map.CodeOf(kTop)), "JP");
  ASSERT_EQ(map.Size(), 2u);
  ASSERT_EQ(map6.Size(), 5u);  // --, EU, -- (the mapped block), KR, --
  EXPECT_TRUE(map6.Last(1) == below && map6.Last(2) == kIpv4MappedLast);
}

// A source table of both families, interleaved: IPv4 rows crowded into a few windows, IPv6
// rows near ::, at and across the edges of ::ffff:0:0/96 (so that their mapped parts land
// among the IPv4 rows) and near the top, and whole /64s around them.
std::vector<TSourceRow> RandomMixedRows(std::mt19937& random, int count) {
  const std::vector<TSourceRow> rows4 = testing::RandomRows(random, count);
  const std::vector<TRow6> rows6 = testing::RandomRows6(random, count);
  const Uint128 edges[] = {kIpv4MappedFirst - 1, kIpv4MappedLast, kIpv4MappedLast + 1};
  std::vector<TSourceRow> rows;
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (random() % 2 == 0) {
      rows.push_back(rows4[at]);
      continue;
    }
    TSourceRow row{rows6[at].first, rows6[at].last, rows6[at].code, rows6[at].noCountry,
                   TFamily::kIpv6};
    if (random() % 3 == 0) {  // whole /64s, over the rows within them: a store's nets
      row.first = row.first >> 64 << 64;
      row.last = row.last | ~uint64_t{0};
    } else if (random() % 4 == 0) {  // ending or starting exactly at an edge
      const Uint128 edge = edges[random() % 3];
      const Uint128 length = random() % 300;
      if (edge == kIpv4MappedLast + 1) {
        row.first = edge;
        row.last = edge + length;
      } else {
        row.first = edge - length;
        row.last = edge;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

void ExpectSameRanges(const auto& lean, const auto& plain) {
  ASSERT_EQ(lean.size(), plain.size());
  for (std::size_t i = 0; i < lean.size(); ++i) {
    ASSERT_TRUE(lean[i].first == plain[i].first && lean[i].last == plain[i].last &&
                lean[i].code == plain[i].code)
        << "range " << i;
  }
}

// The build's lean path (a row store, sorted in place and swept) against the plain one (the
// rows split by SplitFamilies and resolved from the last): the same ranges, and the same
// database, on tables that overlap, nest and touch; now and then sorted by address, as real
// sources are, and now and then with another gap code. Both keep ranges as starts and codes,
// so the lean maps also answer every edge address as the rows taken one by one do.
TEST(RangeMap, TheRowStoreGivesTheSameMapsAsThePlainRows) {
  std::mt19937 random(77);
  std::size_t nets = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<TSourceRow> rows = RandomMixedRows(random, 1 + (round % 30) * (round % 7 + 1));
    if (round % 5 == 0) {
      std::stable_sort(rows.begin(), rows.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const TCountryCode gapCode = round % 3 == 0 ? MakeCode("ZZ") : kDefaultGapCode;
    const TFamilyRows families = SplitFamilies(rows);
    const TRangeMap plain(families.ipv4, gapCode);
    const TRangeMap6 plain6(families.ipv6, gapCode);
    TRowStore store;
    for (const TSourceRow& row : rows) store.Add(row);
    nets += store.ipv6Nets.size();
    const TRangeMap lean(std::move(store.ipv4), gapCode);
    const TRangeMap6 lean6(std::move(store.ipv6), std::move(store.ipv6Nets), gapCode);
    ExpectSameRanges(lean.Ranges(), plain.Ranges());
    ExpectSameRanges(lean6.Ranges(), plain6.Ranges());
    ASSERT_EQ(BuildDatabase({lean, &lean6, {}}, 4), BuildDatabase({plain, &plain6, {}}, 4));
    const std::string gap(CodeView(gapCode));
    for (uint32_t address : testing::EdgeAddresses(families.ipv4)) {
      ASSERT_EQ(CodeView(lean.CodeOf(address)), testing::NaiveCode(families.ipv4, address, gap))
          << FormatAddress(address);
    }
    for (Uint128 address : testing::EdgeAddresses6(families.ipv6)) {
      ASSERT_EQ(CodeView(lean6.CodeOf(address)), testing::NaiveCode6(families.ipv6, address, gap))
          << FormatIpv6(address);
    }
  }
  EXPECT_GT(nets, 300u);  // the nets were swept among the rows
}

// IPv6 rows on /64 bounds are held by their top halves, any other whole; both keep one
// order of places, so a later row of either kind wins.
TEST(RangeMap6, TheRowStoreHoldsRowsOnSixtyFourBitBoundsByTheirTopHalves) {
  const Uint128 db8 = Uint128{0x20010db8} << 96;
  const Uint128 low = ~uint64_t{0};
  TRowStore store;
  store.Add(TSourceRow{db8, db8 | ((Uint128{1} << 96) - 1), MakeCode("AU"), false,
                       TFamily::kIpv6});                                           // a /32
  store.Add(TSourceRow{db8 | 5, db8 | 9, MakeCode("NZ"), false, TFamily::kIpv6});  // inside
  store.Add(TSourceRow{db8, db8 | low, MakeCode("JP"), false, TFamily::kIpv6});    // its /64
  store.Add(TSourceRow{db8 | 1, db8 | low, MakeCode("KR"), false, TFamily::kIpv6});
  ASSERT_EQ(store.ipv6Nets.size(), 2u);
  ASSERT_EQ(store.ipv6.size(), 2u);
  EXPECT_EQ(store.ipv6Nets[1].first, static_cast<uint64_t>(db8 >> 64));
  EXPECT_EQ(store.ipv6Nets[1].last, static_cast<uint64_t>(db8 >> 64));
  EXPECT_EQ(store.ipv6Nets[1].place, 2u);
  const TRangeMap6 map(std::move(store.ipv6), std::move(store.ipv6Nets), kDefaultGapCode);
  EXPECT_EQ(CodeView(map.CodeOf(db8)), "JP");
  EXPECT_EQ(CodeView(map.CodeOf(db8 | 7)), "KR");
  EXPECT_EQ(CodeView(map.CodeOf((db8 | low) + 1)), "AU");
  EXPECT_EQ(CodeView(map.CodeOf(db8 - 1)), "--");
  EXPECT_EQ(map.Size(), 5u);  // --, JP, KR, AU, --
}

// Deep nesting keeps many rows waiting at once, and rows that start together must still
// yield to the later one.
TEST(RangeMap, TheRowStoreResolvesNestedAndCoincidentRows) {
  std::vector<TSourceRow> rows;
  for (uint32_t i = 0; i < 500; ++i) rows.push_back(Row(i, 1999 - i, i % 2 == 0 ? "AA" : "BB"));
  for (uint32_t i = 0; i < 500; ++i) rows.push_back(Row(3000, 3000 + (i * 7919) % 500, "CC"));
  rows.push_back(Row(3000, 3000, "DD"));
  rows.push_back(NoCountryRow(1000, 1000));
  TRowStore store;
  for (const TSourceRow& row : rows) store.Add(row);
  const TRangeMap lean(std::move(store.ipv4), kDefaultGapCode);
  ExpectSameRanges(lean.Ranges(), TRangeMap(rows, kDefaultGapCode).Ranges());
  EXPECT_EQ(CodeView(lean.CodeOf(999)), "BB");
  EXPECT_EQ(CodeView(lean.CodeOf(1000)), "--");
  EXPECT_EQ(CodeView(lean.CodeOf(3000)), "DD");
  EXPECT_EQ(CodeView(lean.CodeOf(3001)), "CC");
}

}  // namespace
}  // namespace geodex::tools
