/*
 * Checks the database builder in two ways: exact bytes for small or fixed sources, and round trips
 * for random ones. A round trip turns rows into a range map, builds the file, has VerifyDatabase
 * compare it with the map, and then compares lookups with NaiveCode or NaiveCode6, which work on
 * the source rows and so can also expose a mistake in the map. The later tests add an IPv6 map and
 * metadata, which makes a format 2 file whose leading part is the IPv4-only file.
 */
#include "builder/DatabaseBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "builder/Verifier.h"
#include "builder/WholeFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/Geodex.h"
#include "geodex/Ipv6Table.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::kTop;
using testing::Row;

std::string Binary(uint32_t address) { return geodex::testing::Address(address); }

TEST(DatabaseBuilder, LaysOutBlocksIndexAndTerminalRecordAsTheFormatSays) {
  // Four ranges, two records a block: blocks [0, 1.0.0.0] and [1.0.1.0], terminal 2.0.0.0.
  const TRangeMap map(
      {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(2, 0, 0, 0), kTop, "US")},
      kDefaultGapCode);
  const std::string expected = geodex::testing::MakeDatabase(
      {{0, "--"}, {Ip(1, 0, 0, 0), "AU"}, {Ip(1, 0, 1, 0), "--"}}, 2, {Ip(2, 0, 0, 0), "US"});
  EXPECT_EQ(BuildDatabase(map, 2), expected);
}

// The last range normally becomes the terminal record, which here would leave no record for a
// block. So the range stays in the block and the terminal repeats its code at the top address.
TEST(DatabaseBuilder, ASingleRangeGetsATerminalRecordAtTheTop) {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const std::string expected = geodex::testing::MakeDatabase({{0, "EU"}}, 64, {kTop, "EU"});
  EXPECT_EQ(BuildDatabase(map, kDefaultRecordsPerBlock), expected);
}

TEST(DatabaseBuilder, RefusesABlockSizeBelowOne) {
  const TRangeMap map({Row(0, 10, "AA")}, kDefaultGapCode);
  EXPECT_THROW(BuildDatabase(map, 0), Exception);
}

// The property the builder exists for: whatever the source, the file keeps every rule and the
// reader, in both loading modes, answers every address as the source table says.
TEST(DatabaseBuilder, EveryAddressAnswersAsTheSourceSaysOnRandomTables) {
  geodex::testing::TempDir dir;
  const std::string file = dir.File("random.dat");
  std::mt19937 random(7);
  const int32_t blockSizes[] = {1, 2, 3, 7, kDefaultRecordsPerBlock};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Up to 50 rows; as the round also picks the block size, round 52 has 3 rows and 3 records a
    // block.
    const std::vector<TSourceRow> rows = testing::RandomRows(random, 1 + round % 50);
    const TRangeMap map(rows, kDefaultGapCode);
    const int32_t perBlock = blockSizes[round % 5];
    WriteDatabase(file, map, perBlock);
    const std::string bytes = ReadWholeFile(file);
    // Checked before the lookups, and with ASSERT, since wrong answers from a file that breaks the
    // format would say little about the cause.
    const TVerifyResult verdict = VerifyDatabase(bytes, &map);
    ASSERT_TRUE(verdict.ok) << verdict.message;

    // The edges of the rows are where an off-by-one would show; random addresses alone would
    // rarely hit them.
    std::vector<uint32_t> addresses = testing::EdgeAddresses(rows);
    for (int i = 0; i < 200; ++i) addresses.push_back(static_cast<uint32_t>(random()));
    for (bool preload : {false, true}) {
      const std::unique_ptr<TGeodex> db = TGeodex::Create(file);
      if (preload) db->Preload();
      for (uint32_t address : addresses) {
        ASSERT_EQ(db->LookupBin(Binary(address)).ToStdString(), testing::NaiveCode(rows, address))
            << FormatAddress(address) << (preload ? " preloaded" : " dynamic") << ", " << perBlock
            << " records a block";
      }
    }
  }
}

// FNV-1a, 64 bits.
uint64_t Digest(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed: 0xc3
  // would otherwise reach the xor as 0xffffffffffffffc3. The product wraps modulo 2^64, which is
  // well defined for an unsigned type and part of the hash.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return hash;
}

// The bytes of a fixed source are pinned: a build on another machine, compiler or run, or a
// change of the builder that moves a byte, gives another digest. Overlaps, merges, gaps and
// several blocks are all in it. (The digest was taken from a build checked by the verifier and
// by lookups of every range.)
TEST(DatabaseBuilder, AFixedSourceGivesPinnedBytes) {
  const std::vector<TSourceRow> rows = {
      Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), "CN"),
      Row(Ip(1, 0, 4, 0), Ip(1, 0, 7, 255), "AU"), Row(Ip(2, 0, 0, 0), Ip(2, 255, 255, 255), "FR"),
      Row(Ip(2, 1, 0, 0), Ip(2, 1, 0, 255), "DE"), Row(Ip(3, 0, 0, 0), Ip(3, 0, 0, 255), "US"),
      Row(Ip(3, 0, 1, 0), Ip(3, 0, 1, 255), "US"), Row(Ip(200, 0, 0, 0), kTop, "ZZ"),
  };
  const TRangeMap map(rows, kDefaultGapCode);
  const std::string bytes = BuildDatabase(map, 2);
  const TVerifyResult verdict = VerifyDatabase(bytes, &map);
  ASSERT_TRUE(verdict.ok) << verdict.message;
  EXPECT_EQ(bytes.size(), 134u);
  EXPECT_EQ(Digest(bytes), 14755672814973173144u);
}

TEST(DatabaseBuilder, TheGapCodeIsAnsweredWhereNoRowReaches) {
  geodex::testing::TempDir dir;
  const std::string file = dir.File("gap.dat");
  WriteDatabase(file, TRangeMap({Row(Ip(9, 0, 0, 0), Ip(9, 0, 0, 0), "NL")}, MakeCode("ZZ")), 4);
  const std::unique_ptr<TGeodex> db = TGeodex::Create(file);
  EXPECT_EQ(db->LookupBin(Binary(0)).ToStdString(), "ZZ");
  EXPECT_EQ(db->LookupBin(Binary(Ip(9, 0, 0, 0))).ToStdString(), "NL");
  EXPECT_EQ(db->LookupBin(Binary(Ip(9, 0, 0, 1))).ToStdString(), "ZZ");
  EXPECT_EQ(db->LookupBin(Binary(kTop)).ToStdString(), "ZZ");
}

// The row counts are arbitrary and need not match the maps built with them. The sources try an
// empty name with size 0, a name with non-ASCII bytes, and a size of 2^40, which does not fit in
// 32 bits.
format::TMetadata SomeMetadata() {
  format::TMetadata metadata;
  metadata.buildTime = 1797552000;
  metadata.rows4 = 3;
  metadata.rows6 = 4;
  metadata.sources = {{"v4.csv", 120}, {"", 0}, {"dir/v6 \xc3\xa9.csv", 1LL << 40}};
  return metadata;
}

// The extension of a format 2 file, checked; fails the test when a rule is broken.
format::TExtension ExtensionOf(std::string_view file) {
  const auto violation = format::CheckFormat(file);
  // The streamed Message() is evaluated only when the expectation fails, so an empty violation is
  // not dereferenced. ASSERT would not compile here, as it returns void from a function that
  // returns a value.
  EXPECT_FALSE(violation.has_value()) << violation->Message();
  return format::LocateExtension(file);
}

TEST(DatabaseBuilder, WithIPv6TheIPv4PartIsTheIPv4OnlyFileAndTGeodexAnswersFromIt) {
  std::mt19937 random(5);
  const std::vector<TSourceRow> rows = testing::RandomRows(random, 40);
  const TRangeMap map(rows, kDefaultGapCode);
  const TRangeMap6 map6(testing::RandomRows6(random, 40), kDefaultGapCode);
  const std::string ipv4Only = BuildDatabase(map, 3);
  const std::string both = BuildDatabase(TDatabaseContent{map, &map6, SomeMetadata()}, 3);
  ASSERT_GT(both.size(), ipv4Only.size());
  EXPECT_EQ(both.substr(0, ipv4Only.size()), ipv4Only);
  EXPECT_EQ(both.substr(ipv4Only.size(), 8), "GEODEX+6");

  // The test program's reader never looks past the IPv4 data, in either mode.
  geodex::testing::TempDir dir;
  const std::string file = dir.File("both.dat");
  geodex::testing::WriteFile(file, both);
  for (bool preload : {false, true}) {
    const std::unique_ptr<TGeodex> db = TGeodex::Create(file);
    if (preload) db->Preload();
    for (uint32_t address : testing::EdgeAddresses(rows)) {
      ASSERT_EQ(db->LookupBin(Binary(address)).ToStdString(), testing::NaiveCode(rows, address))
          << FormatAddress(address) << (preload ? " preloaded" : " dynamic");
    }
  }
}

TEST(DatabaseBuilder, IPv6SectionsAnswerEveryAddressAsTheSourceSaysOnRandomTables) {
  geodex::testing::TempDir dir;
  const std::string file = dir.File("random6.dat");
  std::mt19937 random(17);
  const int32_t blockSizes[] = {1, 2, 3, 7, kDefaultRecordsPerBlock};
  // The IPv4 side stays the same in each round, so a difference between rounds comes from the IPv6
  // part or the block size.
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<TRow6> rows = testing::RandomRows6(random, 1 + round % 50);
    const TRangeMap6 map6(rows, kDefaultGapCode);
    const TBuildReport report =
        WriteDatabase(file, TDatabaseContent{map, &map6, SomeMetadata()}, blockSizes[round % 5]);
    EXPECT_EQ(report.ranges6, static_cast<int64_t>(map6.Size()));
    const std::string bytes = ReadWholeFile(file);
    const TVerifyResult verdict = VerifyDatabase(bytes, &map, &map6);
    ASSERT_TRUE(verdict.ok) << verdict.message;
    EXPECT_EQ(verdict.formatVersion, 2);
    EXPECT_EQ(verdict.blocks6, report.blocks6);
    const TIpv6Table table(ExtensionOf(bytes).data6);
    for (Uint128 address : testing::EdgeAddresses6(rows)) {
      TIpv6Match match;
      ASSERT_TRUE(table.Find(address, match));
      // The code is two characters; the length is passed so that no terminating zero is needed.
      ASSERT_EQ(std::string(match.code, 2), testing::NaiveCode6(rows, address))
          << FormatIpv6(address);
      // The matched range holds the address and answers alike from end to end.
      ASSERT_TRUE(match.first <= address && address <= match.last) << FormatIpv6(address);
      for (Uint128 end : {match.first, match.last}) {
        ASSERT_EQ(testing::NaiveCode6(rows, end), std::string(match.code, 2)) << FormatIpv6(end);
      }
    }
  }
}

TEST(DatabaseBuilder, TheMetadataReadsBackWithTheRangeCountsOfTheFile) {
  const TRangeMap map({Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU")}, kDefaultGapCode);
  const TRangeMap6 map6({testing::Row6(5, kIpv6Top, "JP")}, kDefaultGapCode);
  const std::string file = BuildDatabase(TDatabaseContent{map, &map6, SomeMetadata()}, 2);
  const format::TMetadata read = ExtensionOf(file).metadata;
  const format::TMetadata expected = SomeMetadata();
  EXPECT_EQ(read.buildTime, expected.buildTime);
  // The row counts come back as given, although the maps were made from one row each, while the
  // range counts are taken from the data: 0 to 4 and 5 to the top make two IPv6 ranges.
  EXPECT_EQ(read.rows4, 3);
  EXPECT_EQ(read.rows6, 4);
  EXPECT_EQ(read.ranges4, 3);  // the last of the three ranges is the terminal record
  EXPECT_EQ(read.ranges6, 2);
  ASSERT_EQ(read.sources.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.sources[i].name, expected.sources[i].name);
    EXPECT_EQ(read.sources[i].size, expected.sources[i].size);
  }
}

}  // namespace
}  // namespace geodex::tools
