/*
 * Feeds VerifyDatabase small database files built byte by byte and checks its verdict, the rule
 * number and the byte offset it reports. SoundFile supplies the valid image; the parameterized
 * suite states broken images beside the rule and offset expected of each. The last tests also pass
 * a TRangeMap, so that a well-formed file is compared with the source's answers, address by
 * address where they differ. Expected offsets are worked out by hand from the layout: an 8-byte
 * header, 12-byte index entries, 6-byte records.
 */
#include "builder/Verifier.h"

#include <gtest/gtest.h>

#include "support/BrokenFiles.h"
#include "support/TestDatabase.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using geodex::testing::BrokenFileName;
using geodex::testing::ExpectBrokenAsStated;
using geodex::testing::IndexEntry;
using geodex::testing::MakeRaw;
using geodex::testing::Record;
using geodex::testing::TBrokenFile;
using testing::Ip;
using testing::kTop;
using testing::Row;

// A sound file: two blocks of two records and a terminal record.
//   offset 0 header, 8 index (two entries), 32 data: records at 32, 38 | 44, 50 | terminal 56
std::string SoundFile() {
  // The sizes are 2 entries * 12 = 24 and 5 records * 6 = 30. An entry holds a start address, an
  // offset counted from the start of the data, and a length in bytes, so the second block's 12
  // means file offset 32 + 12 = 44. The blocks cover 24 of the 30 bytes; the terminal record
  // belongs to neither. Offsets 38, 50 and 56 in the tests below depend on this layout.
  return MakeRaw(24, 30,
                 IndexEntry(0, 0, 12) + IndexEntry(Ip(2, 0, 0, 0), 12, 12) + Record(0, "--") +
                     Record(Ip(1, 0, 0, 0), "AU") + Record(Ip(2, 0, 0, 0), "--") +
                     Record(Ip(3, 0, 0, 0), "US") + Record(Ip(4, 0, 0, 0), "--"));
}

TEST(Verifier, ASoundFilePasses) {
  // With a null source only the file's own structure is checked.
  const TVerifyResult result = VerifyDatabase(SoundFile(), nullptr);
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.blocks, 2);
  // The terminal record counts although it lies in no block: 2 + 2 + 1.
  EXPECT_EQ(result.records, 5);
}

// Each value becomes a test of its own, so the case names must be unique and made of characters
// gtest accepts in a test name.
class VerifierBroken : public ::testing::TestWithParam<TBrokenFile> {};

TEST_P(VerifierBroken, ReportsTheRuleAndTheOffsetWhereItShows) { ExpectBrokenAsStated(GetParam()); }

// Joins the records in the order given, without sorting or checking them, so that a case can state
// descending or equal starts.
std::string Records(std::initializer_list<std::pair<uint32_t, const char*>> records) {
  std::string out;
  for (const auto& [start, code] : records) out += Record(start, code);
  return out;
}

// Each case gives a name, the file's bytes, the rule and the offset. The offset points at the
// field that shows the break: in EmptyBlock the second entry's length, 8 + 12 + 8 = 28; in
// BlocksNotBackToBack that entry's data offset, 8 + 12 + 4 = 24. For a file cut short it is the
// length that is left, 50. A case should break no earlier rule by accident, or the number expected
// here would differ.
INSTANTIATE_TEST_SUITE_P(
    Rules, VerifierBroken,
    ::testing::Values(
        TBrokenFile{"ShorterThanHeader", std::string("\0\0\0", 3), 1, 0},
        TBrokenFile{"NegativeIndexSize", MakeRaw(-12, 6, Record(0, "--")), 1, 0},
        TBrokenFile{"NegativeDataSize", MakeRaw(12, -6, IndexEntry(0, 0, 6)), 1, 4},
        TBrokenFile{"SizesPast2GiB", MakeRaw(0x7ffffff0, 0x7ffffff0, ""), 1, 0},
        TBrokenFile{"FileShorterThanHeaderSays", SoundFile().substr(0, 50), 1, 50},
        TBrokenFile{"IndexNotWholeEntries",
                    MakeRaw(13, 12, IndexEntry(0, 0, 6) + "x" + Records({{0, "--"}, {9, "AA"}})), 2,
                    0},
        TBrokenFile{"EntryStartDiffersFromBlock",
                    MakeRaw(12, 12, IndexEntry(5, 0, 6) + Records({{0, "--"}, {9, "AA"}})), 3, 8},
        TBrokenFile{"EntriesDoNotAscend",
                    MakeRaw(24, 18,
                            IndexEntry(Ip(2, 0, 0, 0), 0, 6) + IndexEntry(Ip(1, 0, 0, 0), 6, 6) +
                                Records({{Ip(2, 0, 0, 0), "AA"},
                                         {Ip(1, 0, 0, 0), "BB"},
                                         {Ip(3, 0, 0, 0), "CC"}})),
                    3, 20},
        // Equal starts break the index's order before they break the records'.
        TBrokenFile{"EntriesWithEqualStarts",
                    MakeRaw(24, 18,
                            IndexEntry(0, 0, 6) + IndexEntry(0, 6, 6) +
                                Records({{0, "AA"}, {0, "BB"}, {9, "CC"}})),
                    3, 20},
        TBrokenFile{
            "EmptyBlock",
            MakeRaw(24, 12,
                    IndexEntry(0, 0, 6) + IndexEntry(9, 6, 0) + Records({{0, "--"}, {9, "AA"}})),
            4, 28},
        TBrokenFile{
            "RecordsDoNotAscend",
            MakeRaw(12, 18,
                    IndexEntry(0, 0, 12) +
                        Records({{0, "--"}, {Ip(2, 0, 0, 0), "AA"}, {Ip(1, 0, 0, 0), "BB"}})),
            5, 8 + 12 + 12},
        TBrokenFile{"TerminalNotAbove",
                    MakeRaw(12, 12,
                            IndexEntry(Ip(1, 0, 0, 0), 0, 6) +
                                Records({{Ip(1, 0, 0, 0), "--"}, {Ip(1, 0, 0, 0), "AA"}})),
                    5, 8 + 12 + 6},
        TBrokenFile{"BlockNotWholeRecords",
                    MakeRaw(12, 12, IndexEntry(0, 0, 5) + Records({{0, "--"}, {9, "AA"}})), 6, 16},
        TBrokenFile{"BlocksNotBackToBack",
                    MakeRaw(24, 24,
                            IndexEntry(0, 0, 6) + IndexEntry(9, 12, 6) +
                                Records({{0, "--"}, {5, "AA"}, {9, "BB"}, {12, "CC"}})),
                    6, 24},
        TBrokenFile{"NoTerminalRecord", MakeRaw(12, 6, IndexEntry(0, 0, 6) + Records({{0, "--"}})),
                    6, 16},
        TBrokenFile{
            "BytesAfterTheTerminalRecord",
            MakeRaw(12, 18, IndexEntry(0, 0, 6) + Records({{0, "--"}, {9, "AA"}, {12, "BB"}})), 6,
            4},
        // Without a block no address has an answer, whatever the data section holds.
        TBrokenFile{"NoDataAtAll", MakeRaw(0, 0, ""), 2, 0},
        TBrokenFile{"NoBlockOnlyATerminalRecord", MakeRaw(0, 6, Records({{0, "--"}})), 2, 0}),
    BrokenFileName);

TEST(Verifier, WithASourceReportsTheFirstAddressThatAnswersOtherwise) {
  const TRangeMap same({Row(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "AU"),
                        Row(Ip(3, 0, 0, 0), Ip(3, 255, 255, 255), "US")},
                       kDefaultGapCode);
  EXPECT_TRUE(VerifyDatabase(SoundFile(), &same).ok);

  const TRangeMap other(
      {Row(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "AU"), Row(Ip(3, 0, 0, 0), Ip(3, 0, 0, 0), "US"),
       Row(Ip(3, 0, 0, 1), Ip(3, 255, 255, 255), "CA")},
      kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(SoundFile(), &other);
  ASSERT_FALSE(result.ok);
  // Rule 0 marks a difference from the source, as opposed to a broken rule of the format.
  EXPECT_EQ(result.rule, 0);
  // The offset is that of the record that answers, the fourth: header 8, index 24, three records
  // of 6 before it, which makes 50.
  EXPECT_EQ(result.offset, 8 + 24 + 18);
  EXPECT_EQ(result.message, "offset 50: 3.0.0.1 answers US, the source gives CA");
}

// The last address of a record's range is compared too: a source range of that one address.
TEST(Verifier, WithASourceADifferenceAtTheLastAddressOfARecordIsFound) {
  const TRangeMap other({Row(Ip(1, 0, 0, 0), Ip(1, 255, 255, 254), "AU"),
                         Row(Ip(1, 255, 255, 255), Ip(1, 255, 255, 255), "CA"),
                         Row(Ip(3, 0, 0, 0), Ip(3, 255, 255, 255), "US")},
                        kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(SoundFile(), &other);
  ASSERT_FALSE(result.ok);
  // The AU record starts at 8 + 24 + 6 = 38 and answers up to the address before 2.0.0.0.
  EXPECT_EQ(result.message, "offset 38: 1.255.255.255 answers AU, the source gives CA");
}

TEST(Verifier, WithASourceAddressesBelowTheFirstRecordHaveNoAnswer) {
  const std::string file = MakeRaw(12, 12, IndexEntry(5, 0, 6) + Records({{5, "AA"}, {9, "--"}}));
  // The file is well-formed although its first record starts at 5, so the failure below can come
  // only from the comparison with the source.
  ASSERT_TRUE(VerifyDatabase(file, nullptr).ok);
  // From 5 upward both sides agree, AA for 5 to 8 and the gap code after that, which leaves 0 to 4
  // as the sole difference.
  const TRangeMap map({Row(5, 8, "AA")}, kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(file, &map);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("0.0.0.0 to 0.0.0.4 have no range"), std::string::npos)
      << result.message;
}

TEST(Verifier, TheTerminalRecordAnswersToTheTop) {
  const TRangeMap map(
      {Row(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "AU"),
       Row(Ip(3, 0, 0, 0), Ip(3, 255, 255, 255), "US"), Row(Ip(4, 0, 0, 0), kTop - 1, "ZZ")},
      kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(SoundFile(), &map);
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.offset, 8 + 24 + 24);
  EXPECT_EQ(result.message, "offset 56: 4.0.0.0 answers --, the source gives ZZ");
}

}  // namespace
}  // namespace geodex::tools
