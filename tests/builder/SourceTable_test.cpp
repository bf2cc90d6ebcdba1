/*
 * Pins down how source text in CSV, quoted IP2Location or delegated statistics form turns into
 * address ranges with country codes, and which text is refused with which message. Samples are
 * held in memory and go through ParseSource. The resulting rows are compared by ExpectRows, the
 * counts field by field or as the sentence DescribeCounts makes of them. Format detection and the
 * dotted address parser are also called directly. Malformed rows form a parameterized suite in
 * which a TBadRowCase carries a line and the reason expected for it. Expected counts and line
 * numbers follow from the sample text, so a line added to a sample changes them too.
 */
#include "builder/SourceTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geodex/Ipv6Address.h"
#include "support/TestDatabase.h"

namespace geodex::tools {
namespace {

using geodex::testing::Ip;

// Turns a literal in an expected row into its number. The check is an EXPECT because a gtest
// ASSERT needs a function returning void. A mistyped literal therefore marks the test as failed,
// with its text, and the test runs on.
TAddress V6(std::string_view text) {
  TAddress value = 0;
  EXPECT_TRUE(ParseIpv6(text, value)) << text;
  return value;
}

constexpr TFamily k4 = TFamily::kIpv4;
constexpr TFamily k6 = TFamily::kIpv6;

struct TExpectedRow {
  TFamily family;
  TAddress first;
  TAddress last;
  std::string code;
  bool noCountry = false;
};

// Order counts: row i of the table is compared with entry i of the list, with no sorting or
// merging of overlapping ranges.
void ExpectRows(const TSourceTable& table, const std::vector<TExpectedRow>& expected) {
  // Guards the indexing below. On a mismatch it leaves this helper but not the calling test, which
  // goes on to its own checks.
  ASSERT_EQ(table.rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(table.rows[i].family, expected[i].family);
    // Compared inside EXPECT_TRUE and printed by FormatIpv6, so a failure shows the address that
    // was read as text. An IPv4 row's address appears in IPv6 notation as well; the family check
    // above tells them apart.
    EXPECT_TRUE(table.rows[i].first == expected[i].first) << FormatIpv6(table.rows[i].first);
    EXPECT_TRUE(table.rows[i].last == expected[i].last) << FormatIpv6(table.rows[i].last);
    EXPECT_EQ(CodeView(table.rows[i].code), expected[i].code);
    EXPECT_EQ(table.rows[i].noCountry, expected[i].noCountry);
  }
}

TEST(SourceTable, CsvTakesIpv4AndIpv6RowsAndIgnoresHeaderAndComments) {
  const std::string text =
      "\xEF\xBB\xBFip_range_start, ip_range_end, country_code\n"  // with a byte-order mark
      "# a comment\n"
      "1.0.0.0,1.0.0.255,AU\r\n"
      "\n"
      "2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"
      "::ffff:1.0.1.0,::ffff:1.0.1.255,cn\n"  // IPv4-mapped text stays IPv6
      "255.255.255.255,255.255.255.255,zz";   // last line without a line feed
  const TSourceTable table = ParseSource("t.csv", text, {});
  // The header, the comment and the blank line leave no row. The last row is a single address at
  // the very top of IPv4, where start equals end. Its ZZ is an ordinary code here, so noCountry
  // stays false: the default gap code is "--".
  ExpectRows(table, {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
                     {k6, V6("2001:200::"), V6("2001:200:ffff:ffff:ffff:ffff:ffff:ffff"), "JP"},
                     {k6, V6("::ffff:1.0.1.0"), V6("::ffff:1.0.1.255"), "CN"},
                     {k4, 0xffffffffu, 0xffffffffu, "ZZ"}});
  // A line is used, ignored or skipped, so the three add up to the lines read: 4 + 3 + 0 = 7. The
  // ignored ones are the header, the comment and the blank line; usedIpv6 is a part of used, not
  // an addition to it.
  EXPECT_EQ(table.counts.read, 7);
  EXPECT_EQ(table.counts.used, 4);
  EXPECT_EQ(table.counts.usedIpv6, 2);
  EXPECT_EQ(table.counts.ignored, 3);
  EXPECT_EQ(table.counts.skipped, 0);
  // Handed on one by one (a build's row store): the same rows in the same order, none kept.
  TSourceOptions options;
  // Declared before the callback that captures it by reference, and it must live as long as
  // options can still call that callback.
  TSourceTable handed;
  options.onRow = [&handed](const TSourceRow& row) { handed.rows.push_back(row); };
  const TSourceTable kept = ParseSource("t.csv", text, options);
  EXPECT_TRUE(kept.rows.empty());
  // The counts still come back in the returned table when rows go to onRow. Comparing the two
  // sentences checks the reported counts in one step.
  EXPECT_EQ(DescribeCounts(kept.counts), DescribeCounts(table.counts));
  ExpectRows(handed, {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
                      {k6, V6("2001:200::"), V6("2001:200:ffff:ffff:ffff:ffff:ffff:ffff"), "JP"},
                      {k6, V6("::ffff:1.0.1.0"), V6("::ffff:1.0.1.255"), "CN"},
                      {k4, 0xffffffffu, 0xffffffffu, "ZZ"}});
}

// Codes are stored in upper case: every letter, the ends of the alphabet and mixed case, with
// the bytes beside the letters ('@', '[', '`', '{') refused.
TEST(SourceTable, CodesOfEitherCaseAreStoredInUpperCase) {
  // Pairs of the code as written and the code as stored. The letters a, z, A and Z catch a range
  // check that is off by one at either end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"aa", "AA"}, {"az", "AZ"}, {"za", "ZA"}, {"zz", "ZZ"}, {"Ab", "AB"},
      {"mN", "MN"}, {"AZ", "AZ"}, {"aZ", "AZ"}, {"yb", "YB"}};
  for (const auto& [given, stored] : cases) {
    const TSourceTable table = ParseSource("t.csv", "1.0.0.0,1.0.0.255," + given + "\n", {});
    ASSERT_EQ(table.rows.size(), 1u) << given;
    EXPECT_EQ(CodeView(table.rows[0].code), stored) << given;
  }
  // Changing case by flipping bit 0x20 turns '`' (0x60) into '@' (0x40) and '{' (0x7b) into '['
  // (0x5b), so folding alone makes no letter of them and the range check has to refuse all four.
  // The bad byte stands first in two codes and second in the other two, so both positions are
  // tested.
  for (const std::string bad : {"@A", "A[", "`a", "a{"}) {
    EXPECT_THROW(ParseSource("t.csv", "1.0.0.0,1.0.0.255," + bad + "\n", {}), Exception) << bad;
  }
}

TEST(SourceTable, CsvTakesIpv4AndIpv6CidrBlocks) {
  const std::string text =
      "network,country_code\n"
      "1.0.0.0/24,AU\n"
      "0.0.0.0/0,ZZ\n"
      "9.9.9.9/32,US\n"
      "2001:db8::/32,DE\n"
      "::/0,ZZ\n"
      "2001:db8::1/128,FR\n";
  ExpectRows(ParseSource("cidr.csv", text, {}),
             {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
              {k4, 0, 0xffffffffu, "ZZ"},
              {k4, Ip(9, 9, 9, 9), Ip(9, 9, 9, 9), "US"},
              {k6, V6("2001:db8::"), V6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), "DE"},
              {k6, 0, kTopIpv6, "ZZ"},
              {k6, V6("2001:db8::1"), V6("2001:db8::1"), "FR"}});
}

TEST(SourceTable, AFirstRowStartingAtTheUnspecifiedAddressIsNoHeader) {
  // This is the sole line of the source, so taking it for a header would leave no range and raise
  // an error. The start holds no digit at all, and its value is 0, yet it is an address.
  ExpectRows(ParseSource("s.csv", "::,::1,ZZ\n", {}), {{k6, 0, 1, "ZZ"}});
}

// The first row written in integers decides their family for the whole source.
TEST(SourceTable, IntegerAddressesTakeTheirFamilyFromTheFirstIntegerRow) {
  const std::string ipv4 = "16777216,16777471,AU\n16777472, 16777727 ,CN\n";
  ExpectRows(ParseSource("v4.csv", ipv4, {}), {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
                                               {k4, Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), "CN"}});
  // IP2Location LITE DB1, IPv6 edition: the IPv4 space as ::ffff:0:0/96, all IPv6 rows.
  const std::string ipv6 =
      "\"0\",\"281470681743359\",\"-\",\"-\"\n"
      "\"281470698520576\",\"281470698520831\",\"US\",\"United States of America\"\n"
      "\"42540528726795050063891204319802818560\",\"42540528806023212578155541913346768895\","
      "\"AU\",\"Australia\"\n"
      "\"340282366920938463463374607431768211455\",\"340282366920938463463374607431768211455\","
      "\"-\",\"-\"\n";
  ExpectRows(ParseSource("db1-ipv6.csv", ipv6, {}),
             {{k6, 0, V6("::fffe:ffff:ffff"), "--", true},
              {k6, V6("::ffff:1.0.0.0"), V6("::ffff:1.0.0.255"), "US"},
              {k6, V6("2001:200::"), V6("2001:200:ffff:ffff:ffff:ffff:ffff:ffff"), "AU"},
              {k6, kTopIpv6, kTopIpv6, "--", true}});
  // In an IPv4 source, a wider integer is an error, not an IPv6 row.
  try {
    ParseSource("v4.csv", ipv4 + "16777728,4294967296,AU\n", {});
    FAIL() << "no error";
  } catch (const ESourceError& e) {
    EXPECT_EQ(e.Message(), "v4.csv:3: address '4294967296' is above 255.255.255.255");
  }
}

TEST(SourceTable, Ip2LocationLiteDb1WithQuotedCommasAndNoCountryRows) {
  // The comma inside "Bonaire, Sint Eustatius and Saba" belongs to the quoted name and must not
  // split it. The BQ row spans 768 addresses: 16777472 + 767 = 16778239, which is 1.0.3.255.
  const std::string text =
      "\"0\",\"16777215\",\"-\",\"-\"\n"
      "\"16777216\",\"16777471\",\"US\",\"United States of America\"\n"
      "\"16777472\",\"16778239\",\"BQ\",\"Bonaire, Sint Eustatius and Saba\"\n";
  ExpectRows(ParseSource("db1.csv", text, {}), {{k4, 0, Ip(0, 255, 255, 255), "--", true},
                                                {k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "US"},
                                                {k4, Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), "BQ"}});
}

TEST(SourceTable, DelegatedStatisticsTakeAssignedIpv4AndIpv6Rows) {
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
      "2.3|arin|1702328401|83015|19700101|20231211|-0500\n"  // a second file's version line
      "afrinic|ZA|ipv4|255.255.255.0|256|20000101|assigned\n";
  const TSourceTable table = ParseSource("delegated-apnic", text, {});
  ExpectRows(table, {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"},
                     {k4, Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), "CN"},
                     {k6, V6("2001:200::"), V6("2001:200:1fff:ffff:ffff:ffff:ffff:ffff"), "JP"},
                     {k4, Ip(255, 255, 255, 0), 0xffffffffu, "ZA"}});
  EXPECT_EQ(table.counts.read, 11);
  // Two version lines, two summaries, the asn record, and the available and reserved rows make 7.
  // Rows without an assigned or allocated status are passed over without being counted as bad.
  EXPECT_EQ(table.counts.ignored, 7);
  EXPECT_EQ(table.counts.versionLines, 2);
  // The version lines are named inside the ignored figure, so 4 used and 7 ignored still add up to
  // 11.
  EXPECT_EQ(DescribeCounts(table.counts),
            "11 lines read, 4 rows used (3 IPv4, 1 IPv6), 7 ignored (2 delegated version lines), "
            "0 bad rows skipped");
}

TEST(SourceTable, FormatIsToldFromTheFirstRow) {
  // Comments and blank lines are stepped over before a row decides the format.
  EXPECT_EQ(DetectFormat("# c\n\n1.0.0.0,1.0.0.255,AU\n"), TSourceFormat::kCsv);
  // The byte-order mark stands before the opening quote, so it has to be removed before the first
  // character of the row can tell the format.
  EXPECT_EQ(DetectFormat("\xEF\xBB\xBF\"0\",\"1\",\"-\",\"-\"\n"), TSourceFormat::kIp2Location);
  EXPECT_EQ(DetectFormat("2|ripencc|20240101|1|0|0|+0100\n"), TSourceFormat::kDelegated);
}

// A code equal to the gap code is a "no country" row, whatever the gap code is.
TEST(SourceTable, TheGapCodeMakesANoCountryRow) {
  TSourceOptions options;
  ExpectRows(ParseSource("s.csv", "1.0.0.0,1.0.0.255,--\n", options),
             {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "--", true}});
  // The same options object is reused, so from here on "--" is no longer the gap code. ZZ was an
  // ordinary code under the default and now sets noCountry.
  options.gapCode = {'Z', 'Z'};
  ExpectRows(ParseSource("s.csv", "1.0.0.0,1.0.0.255,ZZ\n", options),
             {{k4, Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "ZZ", true}});
  // A hyphen is no letter, so "--" gets through by being equal to the gap code and in no other
  // way. With the gap code set to ZZ it is an error like other malformed codes.
  EXPECT_THROW(ParseSource("s.csv", "1.0.0.0,1.0.0.255,--\n", options), ESourceError);
}

// One malformed line and the message it must give. The name becomes part of the gtest test name,
// so it has to be unique and made of letters and digits. The reason is the message without its
// "src.txt:2: " prefix. The format is handed to the parser explicitly, so detection plays no part.
struct TBadRowCase {
  std::string name;
  TSourceFormat format;
  std::string line;
  std::string reason;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// TBadRowCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const TBadRowCase& c, std::ostream* os) { *os << c.name; }

class SourceTableBadRow : public ::testing::TestWithParam<TBadRowCase> {};

// The bad row sits on line 2, after a good one, so the line number is checked too.
TEST_P(SourceTableBadRow, IsAnErrorNamingFileLineAndReason) {
  const TBadRowCase& c = GetParam();
  const std::string good = c.format == TSourceFormat::kDelegated
                               ? "apnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
                               : "1.0.0.0,1.0.0.255,AU\n";
  TSourceOptions options;
  options.format = c.format;
  try {
    ParseSource("src.txt", good + c.line + "\n", options);
    FAIL() << "no error for " << c.line;
  } catch (const ESourceError& e) {
    // The whole message is compared, so a change of wording in the parser has to be made in the
    // cases too.
    EXPECT_EQ(e.Message(), "src.txt:2: " + c.reason);
  }
}

// Longer than any quote, shorter than the line bound.
const std::string kLongField(60'000, '7');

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
        TBadRowCase{"IntegerAboveIpv6", TSourceFormat::kCsv,
                    "1,340282366920938463463374607431768211456,AU",
                    "address '340282366920938463463374607431768211456' is above the top IPv6 "
                    "address"},
        TBadRowCase{"StartAboveEnd", TSourceFormat::kCsv, "1.0.2.0,1.0.1.255,AU",
                    "start 1.0.2.0 is above end 1.0.1.255"},
        TBadRowCase{"Ipv6StartAboveEnd", TSourceFormat::kCsv, "2001:db8::1,2001:db8::,AU",
                    "start 2001:db8::1 is above end 2001:db8::"},
        TBadRowCase{"MixedFamilies", TSourceFormat::kCsv, "1.0.0.0,::ffff:1.0.0.255,AU",
                    "start '1.0.0.0' is IPv4 but end '::ffff:1.0.0.255' is IPv6"},
        TBadRowCase{"Ipv6TwoDoubleColons", TSourceFormat::kCsv, "2001::db8::,2001::db9::,AU",
                    "'2001::db8::' is not an IPv6 address"},
        TBadRowCase{"Ipv6FiveHexDigits", TSourceFormat::kCsv, "2001:0db80::,2001:db9::,AU",
                    "'2001:0db80::' is not an IPv6 address"},
        TBadRowCase{"Ipv6Zone", TSourceFormat::kCsv, "fe80::1%eth0,fe80::2,AU",
                    "'fe80::1%eth0' is not an IPv6 address"},
        TBadRowCase{"Ipv6Brackets", TSourceFormat::kCsv, "[2001:db8::],2001:db9::,AU",
                    "'[2001:db8::]' is not an IPv6 address"},
        TBadRowCase{"Ipv6NineGroups", TSourceFormat::kCsv, "1:2:3:4:5:6:7:8:9,1:2:3:4:5:6:7:9,AU",
                    "'1:2:3:4:5:6:7:8:9' is not an IPv6 address"},
        TBadRowCase{"CidrHostBitsSet", TSourceFormat::kCsv, "1.0.0.1/24,AU",
                    "'1.0.0.1/24' has address bits set past its prefix length"},
        TBadRowCase{"CidrIpv6HostBitsSet", TSourceFormat::kCsv, "2001:db8::1/64,AU",
                    "'2001:db8::1/64' has address bits set past its prefix length"},
        TBadRowCase{"CidrLengthTooLong", TSourceFormat::kCsv, "1.0.0.0/33,AU",
                    "prefix length '33' is not a number from 0 to 32"},
        TBadRowCase{"CidrLengthLeadingZero", TSourceFormat::kCsv, "2001:db8::/032,AU",
                    "prefix length '032' is not a number from 0 to 128"},
        TBadRowCase{"CidrIntegerNetwork", TSourceFormat::kCsv, "16777216/24,AU",
                    "'16777216' is not a dotted or IPv6 network"},
        TBadRowCase{"CodeOfOneByte", TSourceFormat::kCsv, "1.0.1.0,1.0.1.255,A",
                    "country code 'A' is not two letters"},
        TBadRowCase{"CodeNotAscii", TSourceFormat::kCsv, "1.0.1.0,1.0.1.255,\xC3\x84",
                    "country code '\\xc3\\x84' is not two letters"},
        TBadRowCase{"CodeWithComma", TSourceFormat::kIp2Location,
                    "\"16777472\",\"16777727\",\"A,\",\"Australia\"",
                    "country code 'A,' is not two letters"},
        TBadRowCase{"CodeWithDigit", TSourceFormat::kCsv, "1.0.1.0,1.0.1.255,A1",
                    "country code 'A1' is not two letters"},
        TBadRowCase{"CodeOfThreeBytes", TSourceFormat::kIp2Location,
                    "\"16777472\",\"16777727\",\"AUS\",\"Australia\"",
                    "country code 'AUS' is not two letters"},
        TBadRowCase{"TextAfterClosingQuote", TSourceFormat::kIp2Location,
                    "\"16777472\",\"16777727\",\"AU\"junk,\"Australia\"",
                    "field 3 '\"AU\"junk' has text after its closing quote"},
        TBadRowCase{"NoClosingQuote", TSourceFormat::kIp2Location, "\"16777472\",\"16777727",
                    "field 2 '\"16777727' has no closing quote"},
        TBadRowCase{"LongFieldQuotedShort", TSourceFormat::kCsv, kLongField + ",1.0.1.255,AU",
                    "address '7777777777777777777777777777777777777777...' is "
                    "above the top IPv6 address"},
        TBadRowCase{"ControlBytesEscaped", TSourceFormat::kCsv,
                    std::string("1.0.1.0,1.0.1.255,\x1b[2J\0", 23),
                    "country code '\\x1b[2J\\x00' is not two letters"},
        TBadRowCase{"LineTooLong", TSourceFormat::kCsv,
                    "1.0.1.0,1.0.1.255,AU," + std::string(70000, 'x'),
                    "line longer than 65,536 bytes"},
        TBadRowCase{"DelegatedMissingField", TSourceFormat::kDelegated, "apnic|AU|ipv4|1.0.1.0",
                    "missing fields: 7 expected (registry|cc|type|start|value|date|status), 4 "
                    "found"},
        TBadRowCase{"DelegatedZeroCount", TSourceFormat::kDelegated,
                    "apnic|AU|ipv4|1.0.1.0|0|20110811|assigned",
                    "count '0' is not a positive integer"},
        TBadRowCase{"DelegatedPastTop", TSourceFormat::kDelegated,
                    "apnic|AU|ipv4|255.255.255.0|512|20110811|assigned",
                    "range of 512 addresses from 255.255.255.0 ends above 255.255.255.255"},
        TBadRowCase{"DelegatedDigitNoVersionLine", TSourceFormat::kDelegated,
                    "1.0.1.0|AU|ipv4|1.0.1.0|256|20110811|assigned",
                    "registry '1.0.1.0' starts with a digit, and the line is no version line"},
        TBadRowCase{"DelegatedUnknownType", TSourceFormat::kDelegated,
                    "apnic|AU|ipv5|1.0.1.0|256|20110811|assigned",
                    "record type 'ipv5' is none of ipv4, ipv6 and asn"},
        TBadRowCase{"DelegatedIpv6PrefixTooLong", TSourceFormat::kDelegated,
                    "apnic|JP|ipv6|2001:200::|129|19990813|allocated",
                    "prefix length '129' is not a number from 0 to 128"},
        TBadRowCase{"DelegatedIpv6NotAligned", TSourceFormat::kDelegated,
                    "apnic|JP|ipv6|2001:200::1|35|19990813|allocated",
                    "'2001:200::1/35' has address bits set past its prefix length"},
        TBadRowCase{"DelegatedIpv6BadText", TSourceFormat::kDelegated,
                    "apnic|JP|ipv6|2001:200:::|35|19990813|allocated",
                    "'2001:200:::' is not an IPv6 address"}),
    [](const ::testing::TestParamInfo<TBadRowCase>& param) { return param.param.name; });

TEST(SourceTable, SkippingBadRowsReportsEachAndCountsEveryLine) {
  const std::string text =
      "1.0.0.0,1.0.0.255,AU\n"
      "1.0.1.0,1.0.1.255\n"
      "::1,::1,XX\n"
      "1.0.2.0,1.0.2.255,AUS\n"
      "1.0.3.0,::ffff:1.0.3.255,CN\n"
      "1.0.4.0,1.0.4.255,CN\n";
  TSourceOptions options;
  options.skipBadRows = true;
  std::vector<std::string> reported;
  // Called with the same "file:line: " form of message that would otherwise be thrown. The vector
  // is captured by reference and so must outlive the parse.
  options.onBadRow = [&](const std::string& message) { reported.push_back(message); };
  const TSourceTable table = ParseSource("s.csv", text, options);
  EXPECT_EQ(table.counts.read, 6);
  EXPECT_EQ(table.counts.used, 3);
  EXPECT_EQ(table.counts.usedIpv6, 1);
  EXPECT_EQ(table.counts.ignored, 0);
  EXPECT_EQ(table.counts.skipped, 3);
  // The row mixing families is one of the 3 skipped, not a fourth bad row.
  EXPECT_EQ(table.counts.mixedFamilies, 1);
  ASSERT_EQ(reported.size(), 3u);
  // Finding the prefix with rfind from position 0 is a starts-with test. File and line number are
  // checked here; the wording of the reasons is left to the bad-row suite.
  EXPECT_EQ(reported[0].rfind("s.csv:2: ", 0), 0u) << reported[0];
  EXPECT_EQ(reported[1].rfind("s.csv:4: ", 0), 0u) << reported[1];
  EXPECT_EQ(reported[2].rfind("s.csv:5: ", 0), 0u) << reported[2];
  EXPECT_EQ(DescribeCounts(table.counts),
            "6 lines read, 3 rows used (2 IPv4, 1 IPv6), 0 ignored, 3 bad rows skipped (1 mixing "
            "address families)");
}

TEST(SourceTable, ASourceWithoutAnyRowIsAnError) {
  try {
    // A comment and a header are both legitimate lines, yet together they give no range. The error
    // concerns the source as a whole, so its message carries no line number.
    ParseSource("empty.csv", "# nothing\nstart,end,code\n", {});
    FAIL() << "no error";
  } catch (const ESourceError& e) {
    EXPECT_EQ(e.Message(), "empty.csv: no address range found");
  }
}

TEST(SourceTable, DottedAddressParserIsStrict) {
  uint32_t address = 0;
  std::string reason;
  // A lone 0 is a valid part and does not count as a leading zero.
  EXPECT_TRUE(ParseDottedAddress("0.0.0.0", address, reason));
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(ParseDottedAddress("255.255.255.255", address, reason));
  EXPECT_EQ(address, 0xffffffffu);
  // Covers the empty string, too few parts, a trailing dot, an empty part, text after the address,
  // a four-digit part, a leading space, a sign, a part above 255 and leading zeros. Trimming is
  // left to the caller: the parser itself refuses the space.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1..2.3", "1.2.3.4 x", "1.2.3.0004", " 1.2.3.4",
                          "1.2.3.-4", "256.0.0.0", "010.001.0.9"}) {
    EXPECT_FALSE(ParseDottedAddress(bad, address, reason)) << bad;
  }
  // Some address parsers read 010 as octal 8 and others as 10, so a leading zero is refused rather
  // than given either meaning. The result is not looked at here because this call is about the
  // reason text.
  ParseDottedAddress("010.1.0.9", address, reason);
  EXPECT_EQ(reason, "'010.1.0.9' has a part with a leading zero");
}

}  // namespace
}  // namespace geodex::tools
