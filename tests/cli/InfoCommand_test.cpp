// geodex info: the format, size, ranges and metadata of a database, and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "builder/DatabaseBuilder.h"
#include "builder/WholeFile.h"
#include "geodex/Database.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::kTop;
using testing::Row;
using testing::RunGeodex;

class InfoCommand : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = FDir.File("info.dat");
    geodex::testing::WriteFile(path, bytes);
    return path;
  }
  geodex::testing::TempDir FDir;
  const TRangeMap FMap{{Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU")}, kDefaultGapCode};
};

TEST_F(InfoCommand, ShowsTheMetadataOfAFormat2File) {
  const TRangeMap6 map6({testing::Row6(5, kIpv6Top, "JP")}, kDefaultGapCode);
  format::TMetadata metadata;
  metadata.buildTime = 1797607800;  // 2026-12-18 15:30:00 UTC
  metadata.rows4 = 1;
  metadata.rows6 = 1234567;
  metadata.sources = {{"v4.csv", 120}, {"new\nline.csv", 1LL << 40}};
  const std::string bytes = BuildDatabase(TDatabaseContent{FMap, &map6, metadata}, 2);
  const std::string file = Write(bytes);
  const testing::TRun run = RunGeodex({"info", file});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, file + ": format 2 (IPv4 and IPv6), " + std::to_string(bytes.size()) +
                         " bytes\n"
                         "built: 2026-12-18 15:30:00 UTC\n"
                         "IPv4: 3 ranges, from 1 source rows\n"
                         "IPv6: 2 ranges, from 1,234,567 source rows\n"
                         "source: v4.csv, 120 bytes\n"
                         "source: new\\x0aline.csv, 1,099,511,627,776 bytes\n");
}

// Any build time a file can hold is shown as its civil date, without overflow at either end
// of the 64-bit range and with the right year far from ours.
TEST_F(InfoCommand, ShowsEveryBuildTimeAsItsDate) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {951782400, "2000-02-29 00:00:00"},
      {-62135596800, "0001-01-01 00:00:00"},
      {-62135596801, "0000-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {1000000000000, "33658-09-27 01:46:40"},
      {INT64_MAX, "292277026596-12-04 15:30:07"},
      {INT64_MIN, "-292277022657-01-27 08:29:52"},
  };
  const TRangeMap6 map6({testing::Row6(5, kIpv6Top, "JP")}, kDefaultGapCode);
  for (const auto& [seconds, shown] : cases) {
    format::TMetadata metadata;
    metadata.buildTime = seconds;
    const std::string file = Write(BuildDatabase(TDatabaseContent{FMap, &map6, metadata}, 2));
    const testing::TRun run = RunGeodex({"info", file});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("built: " + std::string(shown) + " UTC\n"), std::string::npos)
        << seconds << ": " << run.out;
  }
}

// Names reach a terminal by the one rule: a C1 control (CSI, 0x9b) whether raw or in UTF-8,
// escape sequences and line ends, in the database's own name as in its sources'.
TEST_F(InfoCommand, ShowsNoControlByteOfAName) {
  const TRangeMap6 map6({testing::Row6(5, kIpv6Top, "JP")}, kDefaultGapCode);
  format::TMetadata metadata;
  metadata.sources = {{"a\x9b"
                       "2J.csv",
                       1},
                      {"b\xc2\x9b"
                       "2J.csv",
                       2},
                      {"c\x1b[2J\\.csv", 3}};
  const std::string bytes = BuildDatabase(TDatabaseContent{FMap, &map6, metadata}, 2);
  const std::string file = FDir.File(
      "in\x9b"
      "fo.dat");
  geodex::testing::WriteFile(file, bytes);
  const testing::TRun run = RunGeodex({"info", file});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out.find(file), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in\\x9bfo.dat: format 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("source: a\\x9b2J.csv, 1 bytes\n"
                         "source: b\\xc2\\x9b2J.csv, 2 bytes\n"
                         "source: c\\x1b[2J\\.csv, 3 bytes\n"),
            std::string::npos)
      << run.out;
  for (const char c : run.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
  }
  // Messages too: a missing file's name comes out escaped.
  const testing::TRun missing = RunGeodex({"info", FDir.File("gone\x9b.dat")});
  EXPECT_EQ(missing.status, kExitDatabaseError);
  EXPECT_EQ(missing.err.find('\x9b'), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("gone\\x9b.dat"), std::string::npos) << missing.err;
}

TEST_F(InfoCommand, SaysAFormat1FileHasNoMetadata) {
  const std::string file = Write(BuildDatabase(FMap, 2));
  const testing::TRun run = RunGeodex({"info", file});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  // 8 header bytes, one 12-byte index entry, three 6-byte records.
  EXPECT_EQ(run.out, file + ": format 1 (IPv4 alone, no metadata), 38 bytes\nIPv4: 3 ranges\n");
}

TEST_F(InfoCommand, RefusesAnInvalidOrMissingDatabase) {
  std::string bytes = BuildDatabase(FMap, 2) + "GEODEX+5";
  const testing::TRun broken = RunGeodex({"info", Write(bytes)});
  EXPECT_EQ(broken.status, kExitDatabaseError);
  EXPECT_NE(broken.err.find("rule 7"), std::string::npos) << broken.err;
  EXPECT_TRUE(broken.out.empty());
  EXPECT_EQ(RunGeodex({"info", FDir.File("missing.dat")}).status, kExitDatabaseError);
  EXPECT_EQ(RunGeodex({"info"}).status, kExitUsage);
}

// From a source of both families, geodex build writes format 2; the IPv4-mapped row answers
// the IPv4 address it names, over the IPv4 row before it.
TEST_F(InfoCommand, BuildWritesFormat2FromIPv6RowsAndPinsItsTimeWithSourceDateEpoch) {
  const std::string source = FDir.File("both.csv");
  geodex::testing::WriteFile(source,
                             "1.0.0.0,1.0.0.255,AU\n"
                             "2001:db8::,2001:db8::ffff,DE\n"
                             "::ffff:1.0.0.128,::ffff:1.0.0.255,NZ\n");
  ASSERT_EQ(setenv("SOURCE_DATE_EPOCH", "1797607800", 1), 0);
  const testing::TRun first = RunGeodex({"build", source, FDir.File("a.dat")});
  const testing::TRun second = RunGeodex({"build", source, FDir.File("b.dat")});
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(first.status, kExitOk) << first.err;
  ASSERT_EQ(second.status, kExitOk) << second.err;
  EXPECT_NE(first.out.find(" IPv6 ranges in "), std::string::npos) << first.out;
  const std::string a = ReadWholeFile(FDir.File("a.dat"));
  EXPECT_TRUE(a == ReadWholeFile(FDir.File("b.dat")));

  const auto db = Database::FromBytes(a, "a.dat");
  EXPECT_EQ(db->Lookup("1.0.0.127").View(), "AU");
  EXPECT_EQ(db->Lookup("1.0.0.128").View(), "NZ");
  EXPECT_EQ(db->Lookup("::ffff:1.0.0.200").View(), "NZ");
  EXPECT_EQ(db->Lookup("2001:db8::ff").View(), "DE");
  EXPECT_EQ(db->Lookup("2001:db8::1:0").View(), "--");

  // verify compares both families with such a source, and each alone with one of a family.
  const testing::TRun verified = RunGeodex({"verify", "--source", source, FDir.File("a.dat")});
  EXPECT_EQ(verified.status, kExitOk) << verified.out << verified.err;
  const std::string other = FDir.File("other6.csv");
  geodex::testing::WriteFile(other, "2001:db8::,2001:db8::fffe,DE\n");
  const testing::TRun differs = RunGeodex({"verify", "--source", other, FDir.File("a.dat")});
  EXPECT_EQ(differs.status, kExitVerifyFailed);
  EXPECT_NE(differs.out.find("2001:db8::ffff answers DE, the source gives --"), std::string::npos)
      << differs.out;

  const testing::TRun info = RunGeodex({"info", FDir.File("a.dat")});
  EXPECT_NE(info.out.find("built: 2026-12-18 15:30:00 UTC\n"
                          "IPv4: 4 ranges, from 1 source rows\n"
                          "IPv6: 3 ranges, from 2 source rows\n"
                          "source: " +
                          source + ", 87 bytes\n"),
            std::string::npos)
      << info.out;
}

// SOURCE_DATE_EPOCH is a count of seconds or the build stops before writing anything; a
// count beyond the years of a calendar of four digits is kept and shown as it is.
TEST_F(InfoCommand, BuildRefusesAMalformedSourceDateEpoch) {
  const std::string source = FDir.File("both.csv");
  geodex::testing::WriteFile(source, "1.0.0.0,1.0.0.255,AU\n2001:db8::,2001:db8::ffff,DE\n");
  for (const char* value : {"1e9", "-5", "9223372036854775808", "+5", " 5", "5 ", "0x10", "five"}) {
    ASSERT_EQ(setenv("SOURCE_DATE_EPOCH", value, 1), 0);
    const testing::TRun run = RunGeodex({"build", source, FDir.File("bad.dat")});
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(run.status, kExitUsage) << value << ": " << run.err;
    EXPECT_NE(run.err.find("SOURCE_DATE_EPOCH '" + std::string(value) + "'"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(FDir.File("bad.dat"))) << value;
  }
  ASSERT_EQ(setenv("SOURCE_DATE_EPOCH", "9223372036854775807", 1), 0);
  const testing::TRun top = RunGeodex({"build", source, FDir.File("top.dat")});
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(top.status, kExitOk) << top.err;
  const testing::TRun info = RunGeodex({"info", FDir.File("top.dat")});
  EXPECT_NE(info.out.find("built: 292277026596-12-04 15:30:07 UTC\n"), std::string::npos)
      << info.out;
}

}  // namespace
}  // namespace geodex::tools
