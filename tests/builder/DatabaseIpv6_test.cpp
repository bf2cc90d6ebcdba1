// geodex::Database on format 2 files: both families answered by number, key and text, the
// IPv4-mapped addresses answered as IPv4, the metadata, and format 1 files asked for IPv6.
#include <gtest/gtest.h>

#include <random>

#include "builder/DatabaseBuilder.h"
#include "geodex/Database.h"
#include "geodex/GeodexError.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::kTop;
using testing::Row;
using testing::Row6;

// The 16-byte form of an address that LookupBin takes. The length is passed explicitly because
// addresses contain zero bytes, which would end a C string early.
std::string Key6(Uint128 address) {
  char bytes[16];
  WriteIpv6(bytes, address);
  return std::string(bytes, 16);
}

TEST(DatabaseIpv6, AnswersBothFamiliesAsTheSourceSaysOnRandomTables) {
  std::mt19937 random(29);
  // Small sizes spread even short tables over several blocks, so searches across block limits are
  // exercised along with searches inside one block.
  const int32_t blockSizes[] = {1, 2, 5, kDefaultRecordsPerBlock};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<TSourceRow> rows = testing::RandomRows(random, 1 + round % 30);
    const std::vector<TRow6> rows6 = testing::RandomRows6(random, 1 + round % 40);
    const TRangeMap map(rows, kDefaultGapCode);
    const TRangeMap6 map6(rows6, kDefaultGapCode);
    const auto db = Database::FromBytes(
        BuildDatabase(TDatabaseContent{map, &map6, {}}, blockSizes[round % 4]), "random");
    ASSERT_EQ(db->FormatVersion(), 2);
    for (Uint128 address : testing::EdgeAddresses6(rows6)) {
      if (IsIpv4Mapped(address)) continue;  // answered as IPv4, below
      const std::string expected = testing::NaiveCode6(rows6, address);
      Match6 match;
      ASSERT_TRUE(db->Find(address, match));
      ASSERT_EQ(match.code.View(), expected) << FormatIpv6(address);
      ASSERT_TRUE(match.first <= address && address <= match.last);
      // Together with the check of the last address this shows that the range does not run into a
      // neighbour with another code.
      ASSERT_EQ(testing::NaiveCode6(rows6, match.first), expected);
      ASSERT_EQ(testing::NaiveCode6(rows6, match.last), expected);
      // The address just below must answer differently, or the range was cut short. Two starts are
      // exempt: 0, where subtracting 1 would wrap round to the top, and the first address after
      // the IPv4-mapped block, where ranges are cut on purpose.
      if (match.first > 0 && !IsIpv4Mapped(match.first - 1)) {
        ASSERT_NE(testing::NaiveCode6(rows6, match.first - 1), expected) << "range not whole";
      }
      // Two closed ranges overlap when each starts no later than the other ends; the match and the
      // mapped block must not.
      ASSERT_FALSE(match.first <= kIpv4MappedLast && kIpv4MappedFirst <= match.last)
          << FormatIpv6(match.first) << " to " << FormatIpv6(match.last)
          << " reaches into the IPv4-mapped block";
      // The number, the binary key and the text form are three ways to the same answer, so they
      // are compared for each address.
      ASSERT_EQ(db->Lookup6(address).View(), expected);
      ASSERT_EQ(db->LookupBin(Key6(address)).View(), expected);
      ASSERT_EQ(db->Lookup(FormatIpv6(address)).View(), expected);
    }
    for (uint32_t address : testing::EdgeAddresses(rows)) {
      const std::string expected = testing::NaiveCode(rows, address);
      ASSERT_EQ(db->Lookup(address).View(), expected);
      ASSERT_EQ(db->Lookup6(MapIpv4(address)).View(), expected) << FormatAddress(address);
      Match6 mapped;
      Match plain;
      ASSERT_TRUE(db->Find(MapIpv4(address), mapped));
      ASSERT_TRUE(db->Find(address, plain));
      // A mapped address gets the limits of the plain IPv4 range, carried over into the mapped
      // block, and nothing beyond them.
      ASSERT_TRUE(mapped.first == MapIpv4(plain.first) && mapped.last == MapIpv4(plain.last));
    }
  }
}

// A gap around ::ffff:0:0/96 is two ranges: below the block and above it.
TEST(DatabaseIpv6, ARangeStopsAtTheEdgesOfTheIPv4MappedBlock) {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  Uint128 documentation = 0;
  ASSERT_TRUE(ParseIpv6("2001:db8::", documentation));
  // The one row lies far above the mapped block, so the gap below it would span the block if
  // nothing split it.
  const TRangeMap6 map6({Row6(documentation, documentation + 0xffff, "JP")}, kDefaultGapCode);
  const auto db = Database::FromBytes(BuildDatabase(TDatabaseContent{map, &map6, {}}, 2), "gap");
  // Two addresses for each piece, an inner or outer limit each time: both must report the same
  // first and last address.
  const struct {
    Uint128 address;
    Uint128 first;
    Uint128 last;
  } cases[] = {{0, 0, kIpv4MappedFirst - 1},
               {kIpv4MappedFirst - 1, 0, kIpv4MappedFirst - 1},
               {kIpv4MappedLast + 1, kIpv4MappedLast + 1, documentation - 1},
               {documentation - 1, kIpv4MappedLast + 1, documentation - 1}};
  for (const auto& c : cases) {
    Match6 match;
    ASSERT_TRUE(db->Find(c.address, match)) << FormatIpv6(c.address);
    EXPECT_EQ(match.code.View(), "--");
    // Compared as text, so a failure shows readable addresses.
    EXPECT_EQ(FormatIpv6(match.first), FormatIpv6(c.first)) << FormatIpv6(c.address);
    EXPECT_EQ(FormatIpv6(match.last), FormatIpv6(c.last)) << FormatIpv6(c.address);
  }
  Match6 mapped;
  // The mapped block lies in the middle of the IPv6 gap, yet the answer must be the IPv4 code EU
  // and not the gap code.
  ASSERT_TRUE(db->Find(kIpv4MappedFirst + 5, mapped));
  EXPECT_EQ(mapped.code.View(), "EU");
  EXPECT_EQ(FormatIpv6(mapped.first), "::ffff:0.0.0.0");
  EXPECT_TRUE(IsIpv4Mapped(mapped.last)) << FormatIpv6(mapped.last);
}

TEST(DatabaseIpv6, IPv4MappedRowsOfTheSourceAnswerTheMappedAddresses) {
  std::vector<TSourceRow> rows = {Row(0, kTop, "EU")};
  std::vector<TRow6> rows6;
  AddIpv6Row(Row6(MapIpv4(Ip(10, 0, 0, 0)), MapIpv4(Ip(10, 255, 255, 255)), "NL"), rows, rows6);
  // Shifted by 96 bits the constant is 2001:db8::, and the row ends one below 2001:db9::, so that
  // address is the first to get the gap code.
  AddIpv6Row(Row6(Uint128{0x20010db8} << 96, (Uint128{0x20010db9} << 96) - 1, "DE"), rows, rows6);
  const TRangeMap map(rows, kDefaultGapCode);
  const TRangeMap6 map6(rows6, kDefaultGapCode);
  const auto db = Database::FromBytes(BuildDatabase(TDatabaseContent{map, &map6, {}}, 4), "m");
  EXPECT_EQ(db->Lookup("::ffff:10.1.2.3").View(), "NL");
  EXPECT_EQ(db->Lookup("10.1.2.3").View(), "NL");
  EXPECT_EQ(db->Lookup("::ffff:11.0.0.0").View(), "EU");
  EXPECT_EQ(db->Lookup("2001:db8:ffff::1").View(), "DE");
  EXPECT_EQ(db->Lookup("2001:db9::").View(), "--");
  // ::a.b.c.d, the deprecated IPv4-compatible form, is an IPv6 address like any other.
  EXPECT_EQ(db->Lookup("::10.1.2.3").View(), "--");
}

TEST(DatabaseIpv6, AFormat1FileAnswersMappedAddressesAndNoOtherIPv6) {
  const TRangeMap map({Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU")}, kDefaultGapCode);
  const auto db = Database::FromBytes(BuildDatabase(map, 4), "v4.dat");
  EXPECT_EQ(db->FormatVersion(), 1);
  EXPECT_EQ(db->RangeCount6(), 0);
  EXPECT_TRUE(db->Metadata().sources.empty());
  EXPECT_EQ(db->Lookup("::ffff:1.0.0.7").View(), "AU");
  Match6 match;
  // Find reports a missing range by returning false, while Lookup below throws for the same
  // reason.
  EXPECT_FALSE(db->Find(Uint128{1}, match));
  try {
    db->Lookup("2001:db8::1");
    FAIL() << "answered an IPv6 address from a file without IPv6 ranges";
  } catch (const ENoRangeError& e) {
    // The message has to quote the address asked for and give the reason; the exact wording around
    // them is left open.
    EXPECT_NE(e.Message().find("2001:db8::1"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("no IPv6 range"), std::string::npos) << e.Message();
  }
}

TEST(DatabaseIpv6, RefusesTextAndKeysOfNeitherFamily) {
  // Both families are covered completely, so a refusal below can only be due to the form of the
  // input and not to a missing range.
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const TRangeMap6 map6({Row6(0, kIpv6Top, "JP")}, kDefaultGapCode);
  const auto db = Database::FromBytes(BuildDatabase(TDatabaseContent{map, &map6, {}}, 4), "d");
  // A second "::", a zone suffix, brackets and a leading zero are all rejected. The message names
  // the family the text looks like: IPv6 for those with colons, IPv4 for the dotted one.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"1::2::3", "Invalid IPv6 address \"1::2::3\""},
               {"::1%eth0", "Invalid IPv6 address \"::1%eth0\""},
               {"[::1]", "Invalid IPv6 address \"[::1]\""},
               {"1.2.3.04", "Invalid IPv4 address \"1.2.3.04\""}};
  for (const auto& c : cases) {
    try {
      db->Lookup(c.text);
      ADD_FAILURE() << c.text << " was answered";
    } catch (const EAddressError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Eight bytes are neither an IPv4 key of 4 nor an IPv6 key of 16.
  EXPECT_THROW(db->LookupBin(std::string(8, '\0')), EAddressError);
  // Sixteen bytes of 0x20 are the valid address 2020:2020:2020:2020:2020:2020:2020:2020, although
  // they look like blank text.
  EXPECT_EQ(db->LookupBin(std::string(16, '\x20')).View(), "JP");
}

TEST(DatabaseIpv6, ABrokenExtensionIsRefusedWithItsRuleAndOffset) {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const TRangeMap6 map6({Row6(100, 200, "JP")}, kDefaultGapCode);
  std::string bytes = BuildDatabase(TDatabaseContent{map, &map6, {}}, 1);
  // The last byte is the second character of the terminal's code, so "--" becomes "-,". The file
  // must still open, which shows that the refusal below comes from the version and not from this
  // change.
  bytes.back() ^= 1;  // still ascending; the terminal's code is free
  EXPECT_NO_THROW(Database::FromBytes(bytes, "ok"));
  // The IPv4 part takes 32 bytes and the marker 8, so this is offset 40. The low byte of the
  // version is stored first, which turns 2 into 3.
  bytes[32 + 8] = 3;  // the format version
  try {
    Database::FromBytes(bytes, "v3.dat");
    FAIL() << "opened an unknown format version";
  } catch (const EGeodexError& e) {
    EXPECT_NE(e.Message().find("offset 40: rule 7: format version 3"), std::string::npos)
        << e.Message();
  }
}

}  // namespace
}  // namespace geodex::tools
