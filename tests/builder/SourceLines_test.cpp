// Reading sources from anywhere: files opened shared, named pipes, standard input, gzip.
#include "builder/SourceLines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "builder/WholeFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/Gzip.h"
#include "support/MemEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::tools {
namespace {

using geodex::testing::Gzip;
using geodex::testing::TempDir;
using geodex::testing::WriteFile;

// A source of a few MB, so that lines cross the reader's chunks; both families, CRLF now and
// then, no line feed at the end.
std::string BigSource() {
  std::string text = "start,end,code\n";
  for (uint32_t i = 0; i < 60000; ++i) {
    const std::string a = std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
    text += "10." + a + ".0,10." + a + ".255," + (i % 2 ? "AU" : "nz") + (i % 7 ? "\n" : "\r\n");
    text += "2001:db8:" + std::to_string(i % 10000) + "::," +
            "2001:db8:" + std::to_string(i % 10000) + "::ff,JP\n";
  }
  text += "11.0.0.0,11.0.0.255,ZZ";
  return text;
}

void ExpectSameTables(const TSourceTable& got, const TSourceTable& expected) {
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (std::size_t i = 0; i < got.rows.size(); ++i) {
    ASSERT_TRUE(
        got.rows[i].first == expected.rows[i].first && got.rows[i].last == expected.rows[i].last &&
        got.rows[i].code == expected.rows[i].code && got.rows[i].family == expected.rows[i].family)
        << "row " << i;
  }
  EXPECT_EQ(got.counts.read, expected.counts.read);
  EXPECT_EQ(got.counts.ignored, expected.counts.ignored);
  EXPECT_EQ(got.counts.usedIpv6, expected.counts.usedIpv6);
}

class SourceLinesTest : public ::testing::Test {
 protected:
  TempDir FDir;
};

TEST_F(SourceLinesTest, AFileAndItsGzipReadAsTheText) {
  const std::string text = BigSource();
  const TSourceTable expected = ParseSource("s", text, {});
  WriteFile(FDir.File("s.csv"), text);
  ExpectSameTables(LoadSource(FDir.File("s.csv"), {}), expected);
  WriteFile(FDir.File("s.csv.gz"), Gzip(text));
  ExpectSameTables(LoadSource(FDir.File("s.csv.gz"), {}), expected);
  // Two members back to back, as "cat a.gz b.gz" gives, read as one text.
  const std::size_t half = text.find('\n', text.size() / 2) + 1;
  WriteFile(FDir.File("two.gz"), Gzip(text.substr(0, half)) + Gzip(text.substr(half)));
  ExpectSameTables(LoadSource(FDir.File("two.gz"), {}), expected);
}

TEST_F(SourceLinesTest, ABrokenGzipStreamIsASourceError) {
  const std::string packed = Gzip(BigSource());
  // Every row reads, but the checksum in the trailer does not match them.
  std::string corrupt = packed;
  corrupt[corrupt.size() - 6] = static_cast<char>(corrupt[corrupt.size() - 6] ^ 0x55);
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"cut.gz", packed.substr(0, packed.size() - 100), "the gzip stream ends early"},
      {"magic-only.gz", "\x1f\x8b", "the gzip stream ends early"},
      {"corrupt.gz", corrupt, "not a valid gzip stream (incorrect data check)"},
      {"trailing.gz", packed + "junk", "not a valid gzip stream (incorrect header check)"},
  };
  for (const auto& c : cases) {
    WriteFile(FDir.File(c.name), c.bytes);
    try {
      LoadSource(FDir.File(c.name), {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ESourceError& e) {
      EXPECT_EQ(e.Message().rfind(FDir.File(c.name) + ": " + c.message, 0), 0u)
          << c.name << ": " << e.Message();
    }
  }
}

// A line without end costs no more memory than the bound, and only that line is lost.
TEST_F(SourceLinesTest, AnOverLongLineIsOneBadRow) {
  WriteFile(FDir.File("long.csv"), "1.0.0.0,1.0.0.255,AU\n" + std::string(10'000'000, '1') +
                                       "\n2.0.0.0,2.0.0.255,CN\n" + std::string(100'000, 'x'));
  try {
    LoadSource(FDir.File("long.csv"), {});
    FAIL() << "no error";
  } catch (const ESourceError& e) {
    EXPECT_EQ(e.Message(), FDir.File("long.csv") + ":2: line longer than 65,536 bytes");
  }
  TSourceOptions options;
  options.skipBadRows = true;
  const TSourceTable table = LoadSource(FDir.File("long.csv"), options);
  EXPECT_EQ(table.counts.read, 4);
  EXPECT_EQ(table.counts.used, 2);
  EXPECT_EQ(table.counts.skipped, 2);
}

// Two builds from one source at once: a source is opened shared, so other readers holding it
// (another build, a verify) do not stop it.
TEST_F(SourceLinesTest, ASourceIsOpenedShared) {
  const std::string path = FDir.File("s.csv");
  WriteFile(path, "1.0.0.0,1.0.0.255,AU\n");
  const auto other = TEnv::Default().OpenForReading(path, TShareMode::kShared);
  TSourceLines first(path);
  EXPECT_EQ(LoadSource(path, {}).rows.size(), 1u);
  std::string_view line;
  bool tooLong = false;
  ASSERT_TRUE(first.Next(line, tooLong));
  EXPECT_EQ(line, "1.0.0.0,1.0.0.255,AU");
}

// A read that fails part way is an error, never a source cut short without a word.
TEST_F(SourceLinesTest, AFailedReadIsAnErrorNotAShorterSource) {
  const std::string text = BigSource();
  WriteFile(FDir.File("s.csv"), text);
  WriteFile(FDir.File("s.csv.gz"), Gzip(text));
  for (const char* name : {"s.csv", "s.csv.gz"}) {
    geodex::testing::TFaultEnv env;
    env.FailNth(geodex::testing::TFaultKind::kRead, 2);
    TSourceOptions options;
    options.env = &env;
    try {
      LoadSource(FDir.File(name), options);
      ADD_FAILURE() << name << ": no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message().rfind("Cannot read \"" + FDir.File(name) + "\": ", 0), 0u)
          << e.Message();
    }
    EXPECT_TRUE(env.Fired(geodex::testing::TFaultKind::kRead)) << name;
  }
}

// The env decides what a name holds: a source can come from an in-memory file system.
TEST_F(SourceLinesTest, RegularFilesAreReadThroughTheEnv) {
  geodex::testing::TMemEnv env;
  env.PutFile("mem.csv.gz", Gzip("2001:db8::/32,DE\n"));
  TSourceOptions options;
  options.env = &env;
  const TSourceTable table = LoadSource("mem.csv.gz", options);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].family, TFamily::kIpv6);
}

TEST_F(SourceLinesTest, ANamedPipeIsReadToItsEnd) {
  const std::string path = FDir.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(path) << "1.0.0.0,1.0.0.255,AU\n2001:db8::/32,DE\n"; });
  const TSourceTable table = LoadSource(path, {});
  writer.join();
  EXPECT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.counts.usedIpv6, 1);
}

TEST_F(SourceLinesTest, AFolderOrAMissingFileCannotBeOpened) {
  for (const std::string& name : {FDir.Path().string(), FDir.File("missing.csv")}) {
    try {
      LoadSource(name, {});
      ADD_FAILURE() << name << ": no error";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message().rfind("Cannot open file \"" + name + "\". ", 0), 0u) << e.Message();
    }
  }
}

// Later sources win: their rows come after the earlier ones'.
TEST_F(SourceLinesTest, SeveralSourcesReadInOrder) {
  WriteFile(FDir.File("a.csv"), "1.0.0.0,1.0.0.255,AU\n2001:db8::/32,DE\n");
  WriteFile(FDir.File("b.csv.gz"), Gzip("# fix\n1.0.0.128/25,NZ\n"));
  const TSourceTable table = LoadSources({FDir.File("a.csv"), FDir.File("b.csv.gz")}, {});
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(CodeView(table.rows[2].code), "NZ");
  ASSERT_EQ(table.files.size(), 2u);
  EXPECT_EQ(table.files[1].name, FDir.File("b.csv.gz"));
  EXPECT_EQ(table.files[1].counts.ignored, 1);
  EXPECT_EQ(table.files[0].size, 38);
  EXPECT_EQ(table.files[1].size,
            static_cast<int64_t>(std::filesystem::file_size(FDir.File("b.csv.gz"))));
  EXPECT_EQ(table.counts.read, 4);
  EXPECT_EQ(table.counts.used, 3);
  const TRangeMap map(table.rows, kDefaultGapCode);
  EXPECT_EQ(CodeView(map.CodeOf(0x0100007f)), "AU");
  EXPECT_EQ(CodeView(map.CodeOf(0x01000080)), "NZ");
  EXPECT_THROW(LoadSources({"-", FDir.File("a.csv"), "-"}, {}), ESourceError);
}

// Standard input, plain or gzip, gives the database the file gives.
// A database without its metadata, which names the sources as given ("-" for standard input).
std::string WithoutMetadata(const std::string& file) {
  using namespace geodex::format;
  const int64_t extension = kHeaderSize + ReadInt32(file.data() + kIndexSizeOffset) +
                            ReadInt32(file.data() + kDataSizeOffset);
  if (static_cast<int64_t>(file.size()) == extension) return file;
  const int64_t metadataSize = ReadInt32(file.data() + extension + kMetadataSizeOffset);
  return file.substr(0, static_cast<std::size_t>(extension + kExtensionSizeOffset)) +
         file.substr(static_cast<std::size_t>(extension + kIndex6SizeOffset),
                     static_cast<std::size_t>(kExtensionHeaderSize - kIndex6SizeOffset)) +
         file.substr(static_cast<std::size_t>(extension + kExtensionHeaderSize + metadataSize));
}

TEST_F(SourceLinesTest, TheToolBuildsFromStandardInput) {
  const std::string text = BigSource();
  WriteFile(FDir.File("s.csv"), text);
  WriteFile(FDir.File("s.csv.gz"), Gzip(text));
  const std::string tool = GEODEX_TOOL;
  for (const std::string& command :
       {"'" + tool + "' build '" + FDir.File("s.csv") + "' '" + FDir.File("file.dat") + "'",
        "'" + tool + "' build - '" + FDir.File("stdin.dat") + "' < '" + FDir.File("s.csv") + "'",
        "cat '" + FDir.File("s.csv.gz") + "' | '" + tool + "' build - '" + FDir.File("gz.dat") +
            "'"}) {
    const int status = std::system((command + " >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  const std::string built = WithoutMetadata(ReadWholeFile(FDir.File("file.dat")));
  EXPECT_TRUE(WithoutMetadata(ReadWholeFile(FDir.File("stdin.dat"))) == built);
  EXPECT_TRUE(WithoutMetadata(ReadWholeFile(FDir.File("gz.dat"))) == built);
}

// The rows of a later source win; each source gets its own summary line.
TEST_F(SourceLinesTest, TheToolBuildsFromSeveralSources) {
  WriteFile(FDir.File("a.csv"), "1.0.0.0,1.0.0.255,AU\n");
  WriteFile(FDir.File("b.csv.gz"), Gzip("1.0.0.128/25,nz\n"));
  const std::string tool = GEODEX_TOOL;
  const std::string command =
      "'" + tool + "' build '" + FDir.File("a.csv") + "' '" + FDir.File("b.csv.gz") + "' '" +
      FDir.File("db.dat") + "' >'" + FDir.File("build.txt") + "' && '" + tool + "' lookup '" +
      FDir.File("db.dat") + "' 1.0.0.127 1.0.0.128 >'" + FDir.File("lookup.txt") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  EXPECT_EQ(ReadWholeFile(FDir.File("lookup.txt")), "1.0.0.127\tAU\n1.0.0.128\tNZ\n");
  const std::string summary = ReadWholeFile(FDir.File("build.txt"));
  EXPECT_NE(summary.find(FDir.File("a.csv") + ": 1 lines read, 1 rows used (1 IPv4, 0 IPv6)"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(FDir.File("b.csv.gz") + ": 1 lines read, 1 rows used (1 IPv4, 0 IPv6)"),
            std::string::npos)
      << summary;
}

// verify --source sorts a source's rows into families as build does: a row of IPv4-mapped
// addresses is checked against the IPv4 ranges, the other IPv6 rows against the IPv6 ones.
TEST_F(SourceLinesTest, TheToolVerifiesADatabaseAgainstASourceOfBothFamilies) {
  WriteFile(FDir.File("s.csv"),
            "1.0.0.0,1.0.0.255,AU\n::ffff:2.0.0.0,::ffff:2.0.0.255,DE\n2001:db8::/32,FR\n");
  WriteFile(FDir.File("other.csv"),
            "1.0.0.0,1.0.0.255,AU\n::ffff:2.0.0.0,::ffff:2.0.0.255,DE\n"
            "2001:db8::/32,NL\n");
  const std::string tool = GEODEX_TOOL;
  auto run = [&](const std::string& arguments) {
    const int status = std::system(("'" + tool + "' " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("build '" + FDir.File("s.csv") + "' '" + FDir.File("db.dat") + "'"), 0);
  EXPECT_EQ(run("verify --source '" + FDir.File("s.csv") + "' '" + FDir.File("db.dat") + "'"), 0);
  EXPECT_EQ(run("verify --source '" + FDir.File("other.csv") + "' '" + FDir.File("db.dat") + "'"),
            1);
}

// The test program's data holds the IPv4 answers the database gives, those of IPv4-mapped
// rows included: the records are (address, code) pairs, a row's first address among them.
TEST_F(SourceLinesTest, TheToolWritesTestDataThatAnswersAsTheDatabase) {
  WriteFile(FDir.File("s.csv"), "1.0.0.0,1.0.0.255,AU\n::ffff:2.0.0.0,::ffff:2.0.0.255,DE\n");
  const std::string command = "'" GEODEX_TOOL "' testdata --random 0 '" + FDir.File("s.csv") +
                              "' '" + FDir.File("test.dat") + "' >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string records = ReadWholeFile(FDir.File("test.dat"));
  EXPECT_NE(records.find(std::string{'\x02', '\0', '\0', '\0', 'D', 'E'}), std::string::npos);
  EXPECT_NE(records.find(std::string("\x01\xff\xff\xff--", 6)), std::string::npos);
}

}  // namespace
}  // namespace geodex::tools
