/*
 * Checks that a table of rows, in which a later row beats an earlier one, becomes ranges in
 * address order that cover the whole space, gaps included, with no two neighbours of the same
 * code. Small tables are compared range by range through ExpectRanges. Random tables are checked
 * for these rules and then, address by address, against an answer taken from the rows themselves.
 * The last test covers the step before the map, where AddIpv6Row shares a row out between the two
 * families.
 */
#include "builder/RangeMap.h"

#include <gtest/gtest.h>

#include <random>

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

// The sizes must match before the loop, which indexes both lists with one counter. ASSERT_EQ
// returns from this helper only, so the calling test goes on after a mismatch.
void ExpectRanges(const TRangeMap& map, const std::vector<TExpectedRange>& expected) {
  ASSERT_EQ(map.Ranges().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("range " + std::to_string(i));
    EXPECT_EQ(map.Ranges()[i].first, expected[i].first);
    EXPECT_EQ(map.Ranges()[i].last, expected[i].last);
    EXPECT_EQ(CodeView(map.Ranges()[i].code), expected[i].code);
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
    // Tables hold 1 to 60 rows: round 59 gives 60, and round 60 starts again at 1.
    const std::vector<TSourceRow> rows = testing::RandomRows(random, 1 + round % 60);
    const TRangeMap map(rows, kDefaultGapCode);
    const std::vector<TRange>& ranges = map.Ranges();
    // A start at 0, an end at the top and each range starting one past the last leave no address
    // without a range.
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
    const std::vector<TRange6>& ranges = map.Ranges();
    // ASSERT_TRUE on a comparison does not print the 128-bit values when it fails.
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

}  // namespace
}  // namespace geodex::tools
