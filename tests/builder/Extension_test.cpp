// The extension's rules, as the verifier reports them: each broken file is a sound format 2
// file with one change, named after the check it trips.
#include <gtest/gtest.h>

#include "builder/DatabaseBuilder.h"
#include "builder/Verifier.h"
#include "geodex/DatabaseFormat.h"
#include "support/BrokenFiles.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using geodex::testing::BrokenFileName;
using geodex::testing::ExpectBrokenAsStated;
using geodex::testing::TBrokenFile;
using testing::kTop;
using testing::Row;

// IPv4: 32 bytes (one block, terminal). Extension at 32: header to 60, metadata (no source)
// to 104, IPv6 index (two entries) to 152, IPv6 data (records at 152, 170, 188) to 206.
constexpr int64_t kExt = 32;
// The header is an 8-byte marker and five 32-bit fields, 28 bytes: version at +8, whole size at
// +12, then the sizes of the metadata, index and data at +16, +20 and +24.
constexpr int64_t kMeta = kExt + 28;
constexpr int64_t kIndex6 = kMeta + 44;
// Two entries of 24 bytes: a 16-byte start, the block's offset in the data at +16 and its record
// count at +20.
constexpr int64_t kData6 = kIndex6 + 48;

// One row from 100 to 200 makes three IPv6 ranges, starting at 0, 100 and 201. With one record a
// block the first two fill two blocks and the third is the terminal record.
std::string SoundFile() {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const TRangeMap6 map6({testing::Row6(100, 200, "JP")}, kDefaultGapCode);
  return BuildDatabase(TDatabaseContent{map, &map6, {}}, 1);
}

// Takes the file by value and changes the copy, so kSound stays as it was and calls can be nested.
std::string With32(std::string file, int64_t offset, int32_t value) {
  format::WriteInt32(file.data() + offset, value);
  return file;
}

// The metadata grown by four bytes after its last source, both sizes that hold it made to fit.
std::string WithMetadataTail(std::string file) {
  file.insert(static_cast<std::size_t>(kIndex6), "tail");
  // 174 becomes 178 here and 44 becomes 48 below. Were only one of them raised, the sizes would no
  // longer add up and that rule would trip instead.
  format::WriteInt32(file.data() + kExt + 12, format::ReadInt32(file.data() + kExt + 12) + 4);
  format::WriteInt32(file.data() + kExt + 16, format::ReadInt32(file.data() + kExt + 16) + 4);
  return file;
}

// IPv6 entry 1 and its block's first record moved onto entry 0's start.
std::string WithEqualIpv6EntryStarts(std::string file) {
  // Byte 15 is the low byte of a start, 100 for entry 1 and 0 for entry 0. Changing the index
  // alone would make the entry differ from its block, which is another fault than the one wanted.
  file[static_cast<std::size_t>(kIndex6 + 24 + 15)] = file[static_cast<std::size_t>(kIndex6 + 15)];
  file[static_cast<std::size_t>(kData6 + 18 + 15)] = file[static_cast<std::size_t>(kData6 + 15)];
  return file;
}

std::string WithByte(std::string file, int64_t offset, char value) {
  file[static_cast<std::size_t>(offset)] = value;
  return file;
}

class ExtensionBroken : public ::testing::TestWithParam<TBrokenFile> {};

TEST(Extension, TheSoundFileIsWhatTheCasesAssume) {
  const std::string file = SoundFile();
  ASSERT_EQ(file.size(), 206u);
  const TVerifyResult result = VerifyDatabase(file, nullptr);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.formatVersion, 2);
  EXPECT_EQ(result.blocks6, 2);
  EXPECT_EQ(result.records6, 3);
}

TEST_P(ExtensionBroken, ReportsTheRuleAndTheOffsetWhereItShows) {
  ExpectBrokenAsStated(GetParam());
}

const std::string kSound = SoundFile();

// Each case gives a name, the file, the expected rule number and the offset reported. A change
// that would upset an earlier check is balanced: index and data sizes 40 and 62 still add up to
// 102, as 48 and 54 do, so what remains is that 40 is no multiple of 24. The IPv4 count of 1 is
// wrong because the single range is stored as a record plus a terminal. A source count of 1 fails
// at +44, where the metadata ends.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExtensionBroken,
    ::testing::Values(
        TBrokenFile{"BytesAfterIPv4DataShorterThanAHeader", kSound.substr(0, kExt + 6), 7, kExt},
        TBrokenFile{"NotTheMarker", WithByte(kSound, kExt + 7, '4'), 7, kExt},
        TBrokenFile{"UnknownFormatVersion", With32(kSound, kExt + 8, 3), 7, kExt + 8},
        TBrokenFile{"NegativeMetadataSize", With32(kSound, kExt + 16, -1), 8, kExt + 16},
        TBrokenFile{"ExtensionSizeNotItsParts", With32(kSound, kExt + 12, 175), 8, kExt + 12},
        // Parts that overflow a 32-bit sum (the fuzzers found it; UBSan aborts on it).
        TBrokenFile{"PartsNearTheLargestSize",
                    With32(With32(kSound, kExt + 16, 0x7ffffff0), kExt + 20, 0x7ffffff0), 8,
                    kExt + 12},
        TBrokenFile{"BytesAfterTheExtension", kSound + "x", 8, 206},
        TBrokenFile{"FileEndsInsideTheExtension", kSound.substr(0, 205), 8, 205},
        TBrokenFile{"NegativeRowCount", With32(kSound, kMeta + 12, -1), 9, kMeta + 8},
        TBrokenFile{"SourceRunsPastTheMetadata", With32(kSound, kMeta + 40, 1), 9, kMeta + 44},
        TBrokenFile{"MetadataWithBytesAfterItsLastSource", WithMetadataTail(kSound), 9, kMeta + 44},
        TBrokenFile{"IPv6EntriesWithEqualStarts", WithEqualIpv6EntryStarts(kSound), 11,
                    kIndex6 + 24},
        TBrokenFile{"IPv6RangeCountNotTheRecords", With32(kSound, kMeta + 32, 7), 9, kMeta + 32},
        TBrokenFile{"IPv4RangeCountNotTheRecords", With32(kSound, kMeta + 24, 1), 9, kMeta + 24},
        TBrokenFile{"IPv6IndexNotWholeEntries",
                    With32(With32(kSound, kExt + 20, 40), kExt + 24, 62), 10, kIndex6},
        TBrokenFile{"IPv6EntryStartDiffersFromBlock", WithByte(kSound, kIndex6 + 24 + 15, 9), 11,
                    kIndex6 + 24},
        TBrokenFile{"EmptyIPv6Block", With32(kSound, kIndex6 + 20, 0), 12, kIndex6 + 20},
        TBrokenFile{"IPv6BlocksNotBackToBack", With32(kSound, kIndex6 + 24 + 16, 36), 13,
                    kIndex6 + 24 + 16},
        TBrokenFile{"IPv6RecordsDoNotAscend", WithByte(kSound, kData6 + 36 + 15, 100), 14,
                    kData6 + 36}),
    BrokenFileName);

TEST(Extension, AnIPv6DifferenceAtTheLastAddressOfARecordIsFound) {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const TRangeMap6 other({testing::Row6(100, 199, "JP"), testing::Row6(200, 200, "KR")},
                         kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(kSound, &map, &other);
  ASSERT_FALSE(result.ok);
  // The file and the map differ at 200 (::c8) alone, the last address of the record that starts at
  // 100, so comparing at record starts would miss it. The offset, 170, is that of the record
  // giving the answer.
  EXPECT_EQ(result.message,
            "offset " + std::to_string(kData6 + 18) + ": ::c8 answers JP, the source gives KR");
}

TEST(Extension, AnIPv6MapAgainstAFormat1FileIsADifference) {
  const TRangeMap map({Row(0, kTop, "EU")}, kDefaultGapCode);
  const TRangeMap6 map6({testing::Row6(100, 200, "JP")}, kDefaultGapCode);
  const TVerifyResult result = VerifyDatabase(BuildDatabase(map, 1), &map, &map6);
  EXPECT_FALSE(result.ok);
  // Rule 0 goes with a file that breaks no format rule and only disagrees with the map.
  EXPECT_EQ(result.rule, 0);
  // One address longer than in the file, where 201 (::c9) falls in the gap and answers --.
  const TRangeMap6 other({testing::Row6(100, 201, "JP")}, kDefaultGapCode);
  const TVerifyResult differs = VerifyDatabase(kSound, &map, &other);
  EXPECT_FALSE(differs.ok);
  EXPECT_NE(differs.message.find("::c9 answers --, the source gives JP"), std::string::npos)
      << differs.message;
}

}  // namespace
}  // namespace geodex::tools
