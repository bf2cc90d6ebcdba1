// The commands for shell and log work: lookup's csv and JSON answers with ranges, export's
// CIDR lists, enrich's appended codes, and the range splitting under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "builder/DatabaseBuilder.h"
#include "builder/MmdbSource.h"
#include "enrich/LogEnricher.h"
#include "geodex/AddressBlocks.h"
#include "geodex/Database.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::Row;
using testing::RunGeodex;

// One range, both ends included, with the blocks expected for it. An empty list does not mean that
// no blocks are expected: it marks the case checked by count and ends instead.
struct TBlocksCase {
  uint32_t first;
  uint32_t last;
  std::vector<std::string> blocks;
};

TEST(CidrBlocks, SplitsARangeIntoTheFewestAlignedBlocks) {
  const TBlocksCase cases[] = {
      {0, 0xffffffffu, {"0.0.0.0/0"}},
      {Ip(1, 2, 3, 4), Ip(1, 2, 3, 4), {"1.2.3.4/32"}},
      {Ip(1, 1, 1, 0), Ip(1, 1, 1, 255), {"1.1.1.0/24"}},
      {Ip(10, 0, 0, 1),
       Ip(10, 0, 0, 6),
       {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}},
      {Ip(6, 0, 0, 0),
       Ip(8, 10, 5, 255),
       {"6.0.0.0/7", "8.0.0.0/13", "8.8.0.0/15", "8.10.0.0/22", "8.10.4.0/23"}},
      {Ip(255, 255, 255, 254), 0xffffffffu, {"255.255.255.254/31"}},
      {Ip(128, 0, 0, 0), 0xffffffffu, {"128.0.0.0/1"}},
      {0, Ip(127, 255, 255, 254), {}},  // checked below: 31 blocks, the last a /32
  };
  for (const TBlocksCase& c : cases) {
    const std::vector<std::string> blocks = CidrBlocks(c.first, c.last);
    if (!c.blocks.empty()) {
      EXPECT_EQ(blocks, c.blocks) << FormatAddress(c.first) << " to " << FormatAddress(c.last);
    } else {
      // The range holds 2^31 - 1 addresses, one short of a /1, which is 2^30 + 2^29 + ... + 1: one
      // block of each length from /2 to /32, so 31. This is an ASSERT because front() and back()
      // need a block to be there.
      ASSERT_EQ(blocks.size(), 31u);
      EXPECT_EQ(blocks.front(), "0.0.0.0/2");
      EXPECT_EQ(blocks.back(), "127.255.255.254/32");
    }
  }
}

TEST(CidrBlocks, SplitsIpv6RangesUpToTheWholeSpace) {
  const Uint128 top = ~Uint128{0};
  // 2001:db8:: as a number: the 32 bits of the prefix moved to the top, with 96 zero bits below.
  const Uint128 doc = Uint128{0x20010db8} << 96;
  // The whole space holds 2^128 addresses, a size that does not fit in a Uint128, so this case
  // covers the edge where a computed block size wraps to zero.
  EXPECT_EQ(CidrBlocks(Uint128{0}, top), std::vector<std::string>{"::/0"});
  EXPECT_EQ(CidrBlocks(doc, doc | ((Uint128{1} << 96) - 1)),
            std::vector<std::string>{"2001:db8::/32"});
  // The outer parentheses keep the comma between the two strings from splitting the macro's
  // arguments. Block ::1 is odd and stands alone, while ::2 and ::3 make a /127.
  EXPECT_EQ(CidrBlocks(doc | 1, doc | 3),
            (std::vector<std::string>{"2001:db8::1/128", "2001:db8::2/127"}));
  // The range ends at the highest address, where stepping past the last block would wrap round to
  // zero.
  EXPECT_EQ(CidrBlocks(top - 1, top),
            std::vector<std::string>{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"});
}

// Two AU ranges with a JP one between and an AU neighbour range that the builder keeps
// apart from the first only by code; IPv6: an AU block and a JP one.
class ShellCommands : public ::testing::Test {
 protected:
  // Runs before each test, so each one gets database files of its own. Many expected texts below
  // depend on these rows: changing a bound or a code here changes the ranges, the CIDR lists and
  // the exported blocks.
  void SetUp() override {
    const TRangeMap map(
        {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), "JP"),
         Row(Ip(1, 0, 2, 0), Ip(1, 0, 4, 255), "AU"), Row(Ip(8, 8, 8, 0), Ip(8, 8, 8, 255), "US")},
        kDefaultGapCode);
    const Uint128 doc = Uint128{0x20010db8} << 96;
    // Each row spans 2^16 addresses, a /112: the first is 2001:db8:: to 2001:db8::ffff, and the
    // second starts right after it at 2001:db8::1:0.
    const TRangeMap6 map6(
        {testing::Row6(doc, doc | 0xffff, "AU"), testing::Row6(doc | 0x10000, doc | 0x1ffff, "JP")},
        kDefaultGapCode);
    FFile6 = FDir.File("both.dat");
    geodex::testing::WriteFile(FFile6, BuildDatabase(TDatabaseContent{map, &map6, {}}, 4));
    FFile4 = FDir.File("v4.dat");
    // The same IPv4 rows without any IPv6 part, for the tests of what a file without IPv6 ranges
    // answers or exports.
    geodex::testing::WriteFile(FFile4, BuildDatabase(map, 4));
  }
  geodex::testing::TempDir FDir;
  std::string FFile4;
  std::string FFile6;
};

// Options stand between the command and the database path. The expected output repeats the address
// as it was typed, not in a normalised form.
struct TLookupCase {
  std::vector<std::string> options;
  std::string address;
  std::string out;
};

TEST_F(ShellCommands, LookupWritesEachFormatWithAndWithoutTheRange) {
  const TLookupCase cases[] = {
      {{}, "1.0.0.7", "1.0.0.7\tAU\n"},
      {{"--format", "tsv"}, "1.0.0.7", "1.0.0.7\tAU\n"},
      {{"--format", "csv"}, "1.0.1.7", "1.0.1.7,JP\n"},
      {{"--format", "json"}, "1.0.0.7", "{\"address\":\"1.0.0.7\",\"code\":\"AU\"}\n"},
      {{"--range"}, "1.0.3.9", "1.0.3.9\tAU\t1.0.2.0\t1.0.4.255\t1.0.2.0/23 1.0.4.0/24\n"},
      {{"--format", "csv", "--range"},
       "1.0.3.9",
       "1.0.3.9,AU,1.0.2.0,1.0.4.255,1.0.2.0/23 1.0.4.0/24\n"},
      {{"--format", "json", "--range"},
       "1.0.3.9",
       R"({"address":"1.0.3.9","code":"AU","first":"1.0.2.0","last":"1.0.4.255","cidr":["1.0.2.0/23","1.0.4.0/24"]})"
       "\n"},
      {{"--format", "json", "--range"},
       "2001:DB8::1:5",
       R"({"address":"2001:DB8::1:5","code":"JP","first":"2001:db8::1:0","last":"2001:db8::1:ffff","cidr":["2001:db8::1:0/112"]})"
       "\n"},
      {{"--format", "csv"}, "::ffff:1.0.1.1", "::ffff:1.0.1.1,JP\n"},
  };
  for (const TLookupCase& c : cases) {
    std::vector<std::string> args = {"lookup"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(FFile6);
    // As an argument and as a line of standard input after an empty one, with a CRLF end.
    testing::TRun run = RunGeodex(
        [&] {
          // The address goes onto a copy, since args is used again below without it, which makes
          // the tool read standard input.
          std::vector<std::string> withAddress = args;
          withAddress.push_back(c.address);
          return withAddress;
        }(),
        "");
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, c.out) << c.address;
    // The expected output is the same as for the argument, so the empty line must give no row and
    // the carriage return must not show up in the repeated address.
    run = RunGeodex(args, "\n" + c.address + "\r\n");
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, c.out) << c.address;
  }
}

// JSON Lines holds a line for each address read, an error object where there is no answer, so
// that a consumer can join its lines with the input's.
TEST_F(ShellCommands, JsonLookupReportsBadLinesInPlaceAndAnswersTheRest) {
  const testing::TRun run =
      RunGeodex({"lookup", "--format", "json", FFile4}, "8.8.8.8\n\"x\\\n2001:db8::1\n1.0.0.1\n");
  // Two good answers do not hide the bad lines: the status still reports them, though the run goes
  // on to the last line.
  EXPECT_EQ(run.status, kExitBadAddress);
  EXPECT_EQ(run.err,
            "geodex lookup: line 2: '\"x\\\\' is not a dotted IPv4 address\n"
            "geodex lookup: line 3: '2001:db8::1' has no range: the file holds no IPv6 range\n");
  std::vector<nlohmann::json> answers;
  std::size_t at = 0;
  while (at < run.out.size()) {
    const std::size_t end = run.out.find('\n', at);
    // Each line is parsed by itself, and parse throws on text that is not one whole JSON value, so
    // an object broken over two lines would fail the test.
    answers.push_back(nlohmann::json::parse(run.out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"address", "8.8.8.8"}, {"code", "US"}}));
  // The second input line is a quote, an x and one backslash. Once parsed, the address holds
  // exactly those three characters, while the error text shows the backslash doubled, as the
  // message on standard error does.
  EXPECT_EQ(answers[1], (nlohmann::json{{"address", "\"x\\"},
                                        {"error", "'\"x\\\\' is not a dotted IPv4 address"}}));
  EXPECT_EQ(
      answers[2],
      (nlohmann::json{{"address", "2001:db8::1"},
                      {"error", "'2001:db8::1' has no range: the file holds no IPv6 range"}}));
  EXPECT_EQ(answers[3], (nlohmann::json{{"address", "1.0.0.1"}, {"code", "AU"}}));
}

TEST_F(ShellCommands, LookupRefusesABadFormatOrThreadCountAndTakesThreadsWithEveryFormat) {
  EXPECT_EQ(RunGeodex({"lookup", "--format", "xml", FFile4, "1.0.0.1"}).status, kExitUsage);
  // 1 to 256 threads: the bounds are taken, the numbers beside them refused.
  for (const char* threads : {"0", "257", "-1", "x"}) {
    const testing::TRun run = RunGeodex({"lookup", "--threads", threads, FFile4}, "1.0.0.1\n");
    EXPECT_EQ(run.status, kExitUsage) << threads;
    EXPECT_NE(run.err.find("is not a count from 1 to 256"), std::string::npos) << run.err;
  }
  for (const char* threads : {"1", "256"}) {
    // The input has a single line, so this also covers far more threads than there are lines to
    // share out.
    EXPECT_EQ(RunGeodex({"lookup", "--threads", threads, FFile4}, "1.0.0.1\n").out,
              "1.0.0.1\tAU\n");
  }
  EXPECT_EQ(
      RunGeodex({"lookup", "--format", "csv", "--range", "--threads", "4", FFile4}, "1.0.3.9\n")
          .out,
      "1.0.3.9,AU,1.0.2.0,1.0.4.255,1.0.2.0/23 1.0.4.0/24\n");
}

// One export: the code as typed, whether to read the file with both families, and the exact block
// list expected.
struct TExportCase {
  std::string country;
  bool ipv6;
  std::string out;
};

TEST_F(ShellCommands, ExportWritesACountrysBlocksIpv4ThenIpv6) {
  // The two AU ranges stay apart because JP lies between them, and the second needs a /23 and a
  // /24. The code is taken in lower case too. A code without ranges, such as FR, is no error: the
  // output is empty and the status is still success.
  const TExportCase cases[] = {
      {"AU", false, "1.0.0.0/24\n1.0.2.0/23\n1.0.4.0/24\n"},
      {"au", true, "1.0.0.0/24\n1.0.2.0/23\n1.0.4.0/24\n2001:db8::/112\n"},
      {"JP", true, "1.0.1.0/24\n2001:db8::1:0/112\n"},
      {"US", true, "8.8.8.0/24\n"},
      {"FR", true, ""},
  };
  for (const TExportCase& c : cases) {
    const testing::TRun run =
        RunGeodex({"export", "--country", c.country, c.ipv6 ? FFile6 : FFile4});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.out, c.out) << c.country;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ShellCommands, ExportOfTheGapCodeCoversTheRestOfTheIpv4Space) {
  // Here "--" is the value of --country, the gap's code, and must not be taken as the end of the
  // options.
  const testing::TRun run = RunGeodex({"export", "--country", "--", FFile4});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  // 0.0.0.0 to 0.255.255.255, then 1.0.5.0 to 8.8.7.255 and 8.8.9.0 to the top.
  EXPECT_EQ(run.out.substr(0, 21), "0.0.0.0/8\n1.0.5.0/24\n");
  EXPECT_NE(run.out.find("\n8.8.9.0/24\n"), std::string::npos);
  // The last 13 characters are the final line with the line feeds on both sides of it. Being last,
  // it also shows that no IPv6 block follows.
  EXPECT_EQ(run.out.substr(run.out.size() - 13), "\n128.0.0.0/1\n");
}

// An MMDB export read back as a source gives a database that answers as the first: both
// families, the gap, each format version.
TEST_F(ShellCommands, ExportToMmdbReadsBackAsTheSameDatabase) {
  if (!MmdbSourcesSupported()) GTEST_SKIP() << "built without libmaxminddb";
  for (const std::string& file : {FFile4, FFile6}) {
    const std::string mmdb = FDir.File("out.mmdb");
    // The second turn writes to the same out.mmdb as the first, so it also exercises replacing an
    // existing export.
    const testing::TRun run = RunGeodex({"export", "--format", "mmdb", file, mmdb});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find(mmdb + ": "), std::string::npos) << run.out;
    // Taken for a database, the file says what it is and what to do with it.
    const testing::TRun lookup = RunGeodex({"lookup", mmdb, "1.1.1.1"});
    EXPECT_EQ(lookup.status, kExitDatabaseError);
    EXPECT_NE(lookup.err.find("it is an MMDB file, not a geodex database; `geodex build` reads it"),
              std::string::npos)
        << lookup.err;
    const std::string again = FDir.File("again.dat");
    ASSERT_EQ(RunGeodex({"build", mmdb, again}).status, kExitOk);
    const auto original = Database::Open(file);
    const auto readBack = Database::Open(again);
    for (const char* address :
         {"0.0.0.0", "1.0.0.0", "1.0.0.255", "1.0.1.0", "1.0.4.255", "1.0.5.0", "8.8.8.8",
          "255.255.255.255", "::ffff:1.0.1.1", "2001:db8::", "2001:db8::ffff", "2001:db8::1:0",
          "2001:db8::2:0", "2400::"}) {
      const std::string_view text(address);
      // Text with a colon is skipped for a format 1 original, except when its first seven
      // characters are "::ffff:", since such an address is answered from the IPv4 ranges.
      if (text.find(':') != std::string_view::npos && original->FormatVersion() == 1 &&
          text.substr(0, 7) != "::ffff:") {
        continue;  // a format 1 file answers no IPv6
      }
      EXPECT_EQ(readBack->Lookup(text).View(), original->Lookup(text).View()) << address;
    }
  }
}

TEST_F(ShellCommands, ExportToMmdbRefusesABadCommandLineAndKeepsAnEarlierFile) {
  const std::string mmdb = FDir.File("out.mmdb");
  // In order: no target path, an unknown format, an unknown schema, --country together with MMDB,
  // a bad gap code, --schema without MMDB, and a target that is the database being read.
  const std::vector<std::string> bad[] = {
      {"export", "--format", "mmdb", FFile6},
      {"export", "--format", "xml", FFile6, mmdb},
      {"export", "--format", "mmdb", "--schema", "flat", FFile6, mmdb},
      {"export", "--format", "mmdb", "--country", "AU", FFile6, mmdb},
      {"export", "--format", "mmdb", "--gap-code", "-", FFile6, mmdb},
      {"export", "--country", "AU", "--schema", "both", FFile6},
      {"export", "--format", "mmdb", FFile6, FFile6},
  };
  for (const std::vector<std::string>& args : bad) {
    const testing::TRun run = RunGeodex(args);
    EXPECT_EQ(run.status, kExitUsage) << args.size() << run.err;
  }
  // A target that cannot be replaced: a folder, left as it was.
  std::filesystem::create_directory(FDir.File("folder.mmdb"));
  const testing::TRun run =
      RunGeodex({"export", "--format", "mmdb", FFile6, FDir.File("folder.mmdb")});
  // The command line itself is good, so the status is that of a failed write and not of wrong
  // usage.
  EXPECT_EQ(run.status, kExitWriteError);
  EXPECT_NE(run.err.find("folder.mmdb"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(FDir.File("folder.mmdb")));
}

TEST_F(ShellCommands, ExportRefusesABadCommandLineOrDatabase) {
  // In order: neither a country nor a format, a code of three letters, and no database path.
  EXPECT_EQ(RunGeodex({"export", FFile4}).status, kExitUsage);
  EXPECT_EQ(RunGeodex({"export", "--country", "AUS", FFile4}).status, kExitUsage);
  EXPECT_EQ(RunGeodex({"export", "--country", "AU"}).status, kExitUsage);
  const testing::TRun missing = RunGeodex({"export", "--country", "AU", FDir.File("none.dat")});
  EXPECT_EQ(missing.status, kExitDatabaseError);
  EXPECT_EQ(missing.out, "");
}

// The count of lines without a usable address decides the expected standard error: nothing at all
// for 0, otherwise the closing report.
struct TEnrichCase {
  std::vector<std::string> options;
  std::string in;
  std::string out;
  int64_t unusable;
};

TEST_F(ShellCommands, EnrichAppendsTheCodeOfEachLinesAddress) {
  const TEnrichCase cases[] = {
      {{},
       "1.0.0.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /\"\n",
       "1.0.0.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /\" AU\n",
       0},
      {{}, "from 8.8.8.8:53 and 1.0.0.1\n", "from 8.8.8.8:53 and 1.0.0.1 US\n", 0},
      {{}, "peer [2001:db8::1:2]:443 up\r\n", "peer [2001:db8::1:2]:443 up JP\r\n", 0},
      {{},
       "at 12:30:01 deadbeef 300.1.1.1 1.0.2.3.\n",
       "at 12:30:01 deadbeef 300.1.1.1 1.0.2.3. AU\n",
       0},
      {{}, "no address\n\nlast 1.0.1.1", "no address --\n --\nlast 1.0.1.1 JP\n", 2},
      {{}, "1.2.3.4.5 1.0.1.1.7 1::2::3\n", "1.2.3.4.5 1.0.1.1.7 1::2::3 --\n", 1},
      {{}, "ip=1.0.1.1 x\n", "ip=1.0.1.1 x JP\n", 0},
      {{"--field", "3"},
       "  a b   1.0.0.1 8.8.8.8\nx y\n",
       "  a b   1.0.0.1 8.8.8.8 AU\nx y --\n",
       1},
      {{"--field", "2"}, "a 1.0.0.1x\n", "a 1.0.0.1x --\n", 1},
      {{"--field", "2", "--delimiter", ","},
       "t,\"8.8.8.8\",z\nt,[2001:db8::5],z\nt,,1.0.0.1\n",
       "t,\"8.8.8.8\",z,US\nt,[2001:db8::5],z,AU\nt,,1.0.0.1,--\n",
       1},
      {{"--field", "1", "--delimiter", "\t"}, "1.0.1.0\tx\n", "1.0.1.0\tx\tJP\n", 0},
  };
  for (const TEnrichCase& c : cases) {
    std::vector<std::string> args = {"enrich"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(FFile6);
    // Whole and in pieces of 3 bytes, so that lines cross the reads.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{3}}) {
      const testing::TRun run = RunGeodex(args, c.in, false, [piece](TToolIO& io) {
        // The capture copies the old reader before the assignment replaces it; a lambda that
        // called io.read instead would call itself without end.
        io.read = [read = io.read, piece](std::span<char> buffer) {
          return read(buffer.first(std::min(piece, buffer.size())));
        };
      });
      EXPECT_EQ(run.status, kExitOk) << run.err;
      EXPECT_EQ(run.out, c.out) << c.in;
      EXPECT_EQ(run.err, c.unusable == 0
                             ? std::string()
                             : "geodex enrich: " + std::to_string(c.unusable) + " of " +
                                   std::to_string(std::count(c.out.begin(), c.out.end(), '\n')) +
                                   " lines without a usable address\n")
          << c.in;
    }
  }
}

TEST_F(ShellCommands, EnrichPassesALineLongerThanItsBufferThroughWhole) {
  // More than twice the buffer, so the line cannot be held whole at any moment. It comes once in
  // the middle, where the next line must still be answered, and once at the end without a line
  // feed.
  const std::string longLine(kEnrichBufferBytes * 2 + 5, 'x');
  const testing::TRun run =
      RunGeodex({"enrich", FFile4}, "1.0.0.1\n" + longLine + "\n8.8.8.8\n" + longLine);
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "1.0.0.1 AU\n" + longLine + " --\n8.8.8.8 US\n" + longLine + " --\n");
  EXPECT_EQ(run.err, "geodex enrich: 2 of 4 lines without a usable address\n");
}

TEST_F(ShellCommands, EnrichReadsFilesInTurnAndStopsAtOneMissing) {
  const std::string first = FDir.File("a.log");
  const std::string second = FDir.File("b.log");
  geodex::testing::WriteFile(first, "1.0.0.1 a");  // no line feed at its end
  geodex::testing::WriteFile(second, "b 8.8.8.8\n");
  // "-" puts standard input between the two files. The missing line feed of the first file is
  // supplied, so that the next source starts on a line of its own.
  testing::TRun run = RunGeodex({"enrich", FFile4, first, "-", second}, "c 1.0.1.1\n");
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "1.0.0.1 a AU\nc 1.0.1.1 JP\nb 8.8.8.8 US\n");
  run = RunGeodex({"enrich", FFile4, first, FDir.File("none.log"), second});
  EXPECT_EQ(run.status, kExitDatabaseError);
  // What was written before the missing file stays, and the file after it is not read: there is no
  // line for 8.8.8.8.
  EXPECT_EQ(run.out, "1.0.0.1 a AU\n");
  EXPECT_NE(run.err.find("none.log"), std::string::npos);
}

TEST_F(ShellCommands, EnrichRefusesABadCommandLine) {
  // A line feed or carriage return as the delimiter would break lines, since the delimiter is also
  // written before the appended code. A quote is refused with CSV quoting, where the same
  // character would both quote and split.
  const std::vector<std::vector<std::string>> bad = {
      {"enrich"},
      {"enrich", "--field", "0", FFile4},
      {"enrich", "--field", "x", FFile4},
      {"enrich", "--delimiter", "ab", FFile4},
      {"enrich", "--delimiter", "", FFile4},
      {"enrich", "--delimiter", "\n", FFile4},
      {"enrich", "--delimiter", "\r", FFile4},
      {"enrich", "--quoting", "x", FFile4},
      {"enrich", "--threads", "0", FFile4},
      {"enrich", "--threads", "257", FFile4},
      {"enrich", "--quoting", "csv", "--delimiter", "\"", FFile4}};
  for (const std::vector<std::string>& args : bad) {
    EXPECT_EQ(RunGeodex(args).status, kExitUsage) << args.back();
  }
  // The bounds themselves are taken.
  const testing::TRun top = RunGeodex({"enrich", "--threads", "256", FFile4}, "1.0.0.1\n");
  EXPECT_EQ(top.status, kExitOk) << top.err;
  EXPECT_EQ(top.out, "1.0.0.1 AU\n");
}

TEST_F(ShellCommands, EnrichShowsProgressOnATerminalOnly) {
  std::string log;
  // 300,000 lines of 8 bytes make 2.4 MB of input, enough for the progress line to appear.
  for (int i = 0; i < 300000; ++i) log += "1.0.0.1\n";
  const testing::TRun quiet = RunGeodex({"enrich", FFile4}, log, false);
  // Every line has an address, so there is no closing report either and standard error can be
  // compared with the empty string.
  EXPECT_EQ(quiet.err, "");
  const testing::TRun shown = RunGeodex({"enrich", FFile4}, log, true);
  EXPECT_NE(shown.err.find(" lines"), std::string::npos);
  EXPECT_EQ(shown.out, quiet.out);
}

// 9 MiB of lines: two refreshes of the megabytes read, cleared before the report of a bad line
// and at the end, so that every message starts a line of its own.
TEST_F(ShellCommands, LookupShowsProgressOnATerminalOnly) {
  std::string input;
  while (input.size() < (std::size_t{9} << 20)) input += "1.0.0.1\n";
  // The bad line comes last, after both refreshes, so its message has a progress line to clear
  // away.
  input += "not-an-address\n";
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> args = {"lookup", "--threads", std::to_string(threads), FFile4};
    const testing::TRun quiet = RunGeodex(args, input, false);
    // Standard error is not empty here, as the bad line is reported in both runs; only the
    // progress text must be missing.
    EXPECT_EQ(quiet.err.find("MB"), std::string::npos) << quiet.err;
    const testing::TRun shown = RunGeodex(args, input, true);
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_EQ(shown.status, quiet.status);
    // A carriage return and the terminal's erase-to-end-of-line sequence stand before each
    // refresh, so that a new number overwrites the old one.
    EXPECT_NE(shown.err.find("\r\x1b[Kread 4 MB"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\r\x1b[Kread 8 MB"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\r\x1b[Kgeodex lookup: line "), std::string::npos) << shown.err;
    // The last refresh is cleared before anything else is written.
    const std::size_t last = shown.err.find(" MB", shown.err.rfind("\x1b[Kread ")) + 3;
    EXPECT_EQ(shown.err.substr(last, 4), "\r\x1b[K") << shown.err;
  }
}

}  // namespace
}  // namespace geodex::tools
