/*
 * Checks how source text in three formats (plain CSV, quoted IP2Location rows and delegated
 * statistics) becomes rows of first address, last address and code. The tests give text to
 * ParseSource and compare the rows, the line counts or the exact error message; a few call
 * DetectFormat and ParseDottedAddress directly. By default a bad row stops the parse with an
 * ESourceError, and with skipBadRows it is reported and passed over.
 */
#include "tools/SourceTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestDatabase.h"

namespace geodex::tools {
namespace {

using geodex::testing::Ip;

struct TExpectedRow {
  uint32_t first;
  uint32_t last;
  std::string code;
  bool noCountry;
};

void ExpectRows(const TSourceTable& table, const std::vector<TExpectedRow>& expected) {
  // Stops before the loop could index past the shorter list. ASSERT_EQ leaves only this helper, so
  // the calling test still goes on to its own checks.
  ASSERT_EQ(table.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Adds the row number to a failure, which the value comparisons alone don't show.
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(table.rows[i].first, expected[i].first);
    EXPECT_EQ(table.rows[i].last, expected[i].last);
    EXPECT_EQ(CodeView(table.rows[i].code), expected[i].code);
    EXPECT_EQ(table.rows[i].noCountry, expected[i].noCountry);
  }
}

TEST(SourceTable, CsvTakesDottedAndIntegerAddressesAndIgnoresHeaderCommentsAndIpv6) {
  const std::string text =
      "ip_range_start, ip_range_end, country_code\n"
      "# a comment\n"
      "1.0.0.0,1.0.0.255,AU\r\n"
      "\n"
      "16777472, 16777727 ,CN\n"
      "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"
      "255.255.255.255,255.255.255.255,ZZ";  // last line without a line feed
  const TSourceTable table = ParseSource("t.csv", text, {});
  ExpectRows(table, {{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU", false},
                     {Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), "CN", false},
                     {0xffffffffu, 0xffffffffu, "ZZ", false}});
  // Every line counts as read, even blank ones. The four ignored are the header, the comment, the
  // blank line and the IPv6 row, so used, ignored and skipped add up to read.
  EXPECT_EQ(table.counts.read, 7);
  EXPECT_EQ(table.counts.used, 3);
  EXPECT_EQ(table.counts.ignored, 4);
  EXPECT_EQ(table.counts.skipped, 0);
}

TEST(SourceTable, Ip2LocationLiteDb1WithQuotedCommasAndNoCountryRows) {
  const std::string text =
      "\"0\",\"16777215\",\"-\",\"-\"\n"
      "\"16777216\",\"16777471\",\"US\",\"United States of America\"\n"
      "\"16777472\",\"16778239\",\"BQ\",\"Bonaire, Sint Eustatius and Saba\"\n";
  const TSourceTable table = ParseSource("db1.csv", text, {});
  // A "-" code makes a row without a country, stored as "--". The commas inside the quoted name
  // must not split the field; 16778239 is 16777216 + 1023, or 1.0.3.255.
  ExpectRows(table, {{0, Ip(0, 255, 255, 255), "--", true},
                     {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "US", false},
                     {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), "BQ", false}});
}

TEST(SourceTable, DelegatedStatisticsTakeAssignedIpv4RowsOnly) {
  const std::string text =
      "2|apnic|20240101|4|19830613|20231229|+1000\n"
      "apnic|*|asn|*|1|summary\n"
      "apnic|*|ipv4|*|3|summary\n"
      "apnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
      "apnic|CN|ipv4|1.0.1.0|768|20110414|allocated|A92E1062|e-stats\n"
      "apnic|JP|ipv6|2001:200::|35|19990813|allocated\n"
      "apnic|JP|asn|173|1|20020801|allocated\n"
      "ripencc||ipv4|2.0.0.0|1024||available\n"
      "arin|ZZ|ipv4|3.0.0.0|100||reserved\n"
      "afrinic|ZA|ipv4|255.255.255.0|256|20000101|assigned\n";
  const TSourceTable table = ParseSource("delegated-apnic", text, {});
  ExpectRows(table, {{Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU", false},
                     {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), "CN", false},
                     {Ip(255, 255, 255, 0), 0xffffffffu, "ZA", false}});
  EXPECT_EQ(table.counts.read, 10);
  EXPECT_EQ(table.counts.used, 3);
  // The version line, two summaries, the ipv6 and asn rows, and the available and reserved rows.
  EXPECT_EQ(table.counts.ignored, 7);
}

TEST(SourceTable, FormatIsToldFromTheFirstRow) {
  // Comments and blank lines before the first row are passed over and don't influence the choice.
  EXPECT_EQ(DetectFormat("# c\n\n1.0.0.0,1.0.0.255,AU\n"), TSourceFormat::kCsv);
  EXPECT_EQ(DetectFormat("\"0\",\"1\",\"-\",\"-\"\n"), TSourceFormat::kIp2Location);
  EXPECT_EQ(DetectFormat("2|ripencc|20240101|1|0|0|+0100\n"), TSourceFormat::kDelegated);
}

// One bad line and the message it must cause; reason leaves out the "src.txt:2: " prefix, which
// the test adds.
struct TBadRowCase {
  std::string name;
  TSourceFormat format;
  std::string line;
  std::string reason;
};

// Lets GoogleTest print the short name of a case instead of its raw bytes.
void PrintTo(const TBadRowCase& c, std::ostream* os) { *os << c.name; }

class SourceTableBadRow : public ::testing::TestWithParam<TBadRowCase> {};

// The bad row sits on line 2, after a good one, so the line number is checked too.
TEST_P(SourceTableBadRow, IsAnErrorNamingFileLineAndReason) {
  const TBadRowCase& c = GetParam();
  const std::string good = c.format == TSourceFormat::kDelegated
                               ? "apnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
                               : "1.0.0.0,1.0.0.255,AU\n";
  TSourceOptions options;
  // Set outright, so that these cases don't depend on format detection.
  options.format = c.format;
  try {
    ParseSource("src.txt", good + c.line + "\n", options);
    FAIL() << "no error for " << c.line;
  } catch (const ESourceError& e) {
    EXPECT_EQ(e.Message(), "src.txt:2: " + c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceTableBadRow,
    ::testing::Values(
        TBadRowCase{"MissingField", TSourceFormat::kCsv, "1.0.1.0,1.0.1.255",
                    "missing fields: 3 expected (start,end,code), 2 found"},
        TBadRowCase{"UnparsableAddress", TSourceFormat::kCsv, "1.0.x.0,1.0.1.255,AU",
                    "'1.0.x.0' is not a dotted IPv4 address"},
        TBadRowCase{"ThreeParts", TSourceFormat::kCsv, "1.0.1,1.0.1.255,AU",
                    "'1.0.1' is not a dotted IPv4 address"},
        TBadRowCase{"PartAbove255", TSourceFormat::kCsv, "1.0.256.0,1.0.1.255,AU",
                    "'1.0.256.0' has a part above 255"},
        TBadRowCase{"IntegerAboveTop", TSourceFormat::kCsv, "16777216,4294967296,AU",
                    "address 4294967296 is above 255.255.255.255"},
        TBadRowCase{"StartAboveEnd", TSourceFormat::kCsv, "1.0.2.0,1.0.1.255,AU",
                    "start 1.0.2.0 is above end 1.0.1.255"},
        TBadRowCase{"CodeOfOneByte", TSourceFormat::kCsv, "1.0.1.0,1.0.1.255,A",
                    "country code 'A' is not two bytes"},
        TBadRowCase{"CodeOfThreeBytes", TSourceFormat::kIp2Location,
                    "\"16777472\",\"16777727\",\"AUS\",\"Australia\"",
                    "country code 'AUS' is not two bytes"},
        TBadRowCase{"DelegatedMissingField", TSourceFormat::kDelegated, "apnic|AU|ipv4|1.0.1.0",
                    "missing fields: 7 expected (registry|cc|type|start|count|date|status), 4 "
                    "found"},
        TBadRowCase{"DelegatedZeroCount", TSourceFormat::kDelegated,
                    "apnic|AU|ipv4|1.0.1.0|0|20110811|assigned",
                    "count '0' is not a positive integer"},
        TBadRowCase{"DelegatedPastTop", TSourceFormat::kDelegated,
                    "apnic|AU|ipv4|255.255.255.0|512|20110811|assigned",
                    "range of 512 addresses from 255.255.255.0 ends above 255.255.255.255"}),
    [](const ::testing::TestParamInfo<TBadRowCase>& info) { return info.param.name; });

TEST(SourceTable, SkippingBadRowsReportsEachAndCountsEveryLine) {
  const std::string text =
      "1.0.0.0,1.0.0.255,AU\n"
      "1.0.1.0,1.0.1.255\n"
      "::1,::1,XX\n"
      "1.0.2.0,1.0.2.255,AUS\n"
      "1.0.3.0,1.0.3.255,CN\n";
  TSourceOptions options;
  // With this set, ParseSource hands the message to onBadRow and goes on with the next line
  // instead of throwing.
  options.skipBadRows = true;
  std::vector<std::string> reported;
  options.onBadRow = [&](const std::string& message) { reported.push_back(message); };
  const TSourceTable table = ParseSource("s.csv", text, options);
  EXPECT_EQ(table.counts.read, 5);
  EXPECT_EQ(table.counts.used, 2);
  EXPECT_EQ(table.counts.ignored, 1);
  EXPECT_EQ(table.counts.skipped, 2);
  ASSERT_EQ(reported.size(), 2u);
  // rfind from position 0 finds only a match at the very start, so this tests the prefix and
  // leaves the reason open.
  EXPECT_EQ(reported[0].rfind("s.csv:2: ", 0), 0u) << reported[0];
  EXPECT_EQ(reported[1].rfind("s.csv:4: ", 0), 0u) << reported[1];
}

TEST(SourceTable, ASourceWithoutAnyRowIsAnError) {
  EXPECT_THROW(ParseSource("empty.csv", "# nothing\n", {}), ESourceError);
}

TEST(SourceTable, DottedAddressParserIsStrict) {
  uint32_t address = 0;
  std::string reason;
  EXPECT_TRUE(ParseDottedAddress("0.0.0.0", address, reason));
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(ParseDottedAddress("255.255.255.255", address, reason));
  EXPECT_EQ(address, 0xffffffffu);
  EXPECT_TRUE(ParseDottedAddress("010.001.0.9", address, reason));
  // Leading zeros don't mean octal: "010" is 10, not 8.
  EXPECT_EQ(address, Ip(10, 1, 0, 9));
  // A part has at most three digits, so "0004" is refused although its value is small, and nothing
  // may stand before or after the address.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1..2.3", "1.2.3.4 x", "1.2.3.0004", " 1.2.3.4",
                          "1.2.3.-4", "256.0.0.0"}) {
    EXPECT_FALSE(ParseDottedAddress(bad, address, reason)) << bad;
  }
}

}  // namespace
}  // namespace geodex::tools
