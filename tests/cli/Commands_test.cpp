/*
 * Runs the tool's commands on a tiny source and checks exit status, standard output and standard
 * error together. The fixture writes the source and builds a database from it before each test
 * that uses it, so lookup and verify read what the build command itself produced. Most
 * expectations follow from that one source: its rows fix the ranges, the answers and the byte
 * offsets that verify names. Tests of usage, help and version need no files and go without the
 * fixture. The last test leaves RunGeodex aside and starts the executable through a shell.
 */
#include "cli/Commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "builder/WholeFile.h"
#include "geodex/Geodex.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;

using testing::RunGeodex;
using testing::TRun;

constexpr const char* kSource =
    "1.0.0.0,1.0.0.255,AU\n"
    "8.8.8.0,8.8.8.255,US\n"
    "8.8.8.8,8.8.8.8,XX\n";

class CommandsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test goes on with a missing
  // database.
  void SetUp() override {
    geodex::testing::WriteFile(FSource, kSource);
    const TRun build = RunGeodex({"build", FSource, FDatabase});
    ASSERT_EQ(build.status, kExitOk) << build.err;
  }

  // Must stay declared before the two paths, whose initialisers call it; members are initialised
  // in order of declaration.
  geodex::testing::TempDir FDir;
  const std::string FSource = FDir.File("source.csv");
  const std::string FDatabase = FDir.File("geodex.dat");
};

TEST_F(CommandsTest, BuildSummarisesSourceAndDatabaseAndShowsNoProgressOffATerminal) {
  const TRun run = RunGeodex({"build", FSource, FDir.File("again.dat")});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(
      run.out.find("3 lines read, 3 rows used (3 IPv4, 0 IPv6), 0 ignored, 0 bad rows skipped"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("7 ranges in 1 blocks of up to 4096 records"), std::string::npos)
      << run.out;
  // The same source must give the same bytes as the build in SetUp, whatever the name of the
  // target.
  EXPECT_EQ(ReadWholeFile(FDir.File("again.dat")), ReadWholeFile(FDatabase));

  // The last argument makes the tool believe that it writes to a terminal, which turns progress
  // on. Carriage return and "\x1b[K" go back to the start of the line and erase it, so each report
  // replaces the one before. The summary still goes to standard output.
  const TRun shown = RunGeodex({"build", FSource, FDir.File("again.dat")}, "", true);
  EXPECT_EQ(shown.status, kExitOk);
  EXPECT_NE(shown.err.find("\r\x1b[Kwriting "), std::string::npos) << shown.err;
  EXPECT_NE(shown.out.find("7 ranges in 1 blocks"), std::string::npos) << shown.out;
}

struct TLookupCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // characters GoogleTest accepts there, such as letters and digits.
  std::string name;
  std::vector<std::string> addresses;  // after the database; none: standard input
  std::string input;
  int status;
  std::string out;
  std::string err;  // a part of standard error; empty: none at all
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TLookupCase& c, std::ostream* os) { *os << c.name; }

class LookupCommand : public CommandsTest, public ::testing::WithParamInterface<TLookupCase> {};

TEST_P(LookupCommand, AnswersEachAddressAndTellsBadOnesApart) {
  const TLookupCase& c = GetParam();
  std::vector<std::string> args = {"lookup", FDatabase};
  args.insert(args.end(), c.addresses.begin(), c.addresses.end());
  const TRun run = RunGeodex(args, c.input);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, c.out);
  // Standard output is compared whole, but standard error only has to contain the expected part.
  // An empty expectation therefore needs its own branch: find("") succeeds on any text and would
  // let unexpected messages pass.
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// The input cases fix how lines are read: a carriage return before the newline is dropped, empty
// lines give neither answer nor message, and blanks around an address are not trimmed. A bad
// address sets the final status but the rest are still answered, in input order. Messages for
// standard input carry a line number counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupCommand,
    ::testing::Values(
        TLookupCase{"Arguments",
                    {"1.0.0.1", "8.8.8.8", "8.8.8.9", "0.0.0.0", "255.255.255.255"},
                    "",
                    kExitOk,
                    "1.0.0.1\tAU\n8.8.8.8\tXX\n8.8.8.9\tUS\n0.0.0.0\t--\n255.255.255.255\t--\n",
                    ""},
        TLookupCase{"StandardInputSkipsEmptyLines",
                    {},
                    "1.0.0.255\r\n\n\r\n8.8.8.7\n",
                    kExitOk,
                    "1.0.0.255\tAU\n8.8.8.7\tUS\n",
                    ""},
        TLookupCase{"BlanksAndLeadingZerosAreNoAddress",
                    {},
                    "  8.8.8.7 \n01.0.0.1\n1.0.0.01\n8.8.8.7\n",
                    kExitBadAddress,
                    "8.8.8.7\tUS\n",
                    "geodex lookup: line 1: '  8.8.8.7 ' is not a dotted IPv4 address\n"
                    "geodex lookup: line 2: '01.0.0.1' has a part with a leading zero\n"
                    "geodex lookup: line 3: '1.0.0.01' has a part with a leading zero\n"},
        TLookupCase{"BadLineDoesNotStopTheBatch",
                    {},
                    "1.0.0.1\n1.2.3\n8.8.8.8\n",
                    kExitBadAddress,
                    "1.0.0.1\tAU\n8.8.8.8\tXX\n",
                    "geodex lookup: line 2: '1.2.3' is not a dotted IPv4 address"},
        TLookupCase{"BadArgument",
                    {"300.0.0.1", "1.0.0.1"},
                    "",
                    kExitBadAddress,
                    "1.0.0.1\tAU\n",
                    "'300.0.0.1' has a part above 255"}),
    [](const ::testing::TestParamInfo<TLookupCase>& param) { return param.param.name; });

TEST_F(CommandsTest, LookupOnADatabaseThatCannotBeOpenedOrIsInvalid) {
  const TRun missing = RunGeodex({"lookup", FDir.File("missing.dat"), "1.0.0.1"});
  EXPECT_EQ(missing.status, kExitDatabaseError);
  EXPECT_NE(missing.err.find("Cannot open file"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  const std::string broken = FDir.File("broken.dat");
  // Thirty bytes end inside the second record: the records start at byte 20 and take 6 bytes each,
  // so that one would fill bytes 26 to 31. The message gives offset 30, where the file stops.
  geodex::testing::WriteFile(broken, ReadWholeFile(FDatabase).substr(0, 30));
  const TRun invalid = RunGeodex({"lookup", broken, "1.0.0.1"});
  EXPECT_EQ(invalid.status, kExitDatabaseError);
  EXPECT_NE(invalid.err.find("Invalid database file \"" + broken + "\": offset 30: rule 1"),
            std::string::npos)
      << invalid.err;
  EXPECT_EQ(invalid.out, "");
}

TEST_F(CommandsTest, LookupAndVerifyReadADatabaseThatAnotherReaderHolds) {
  // A TGeodex in dynamic mode holds its file exclusively against other TGeodex objects.
  const std::unique_ptr<TGeodex> holder = TGeodex::Create(FDatabase);
  const TRun lookup = RunGeodex({"lookup", FDatabase, "8.8.8.8"});
  EXPECT_EQ(lookup.status, kExitOk) << lookup.err;
  EXPECT_EQ(lookup.out, "8.8.8.8\tXX\n");
  const TRun verify = RunGeodex({"verify", FDatabase});
  EXPECT_EQ(verify.status, kExitOk) << verify.err;
  // The holder must still answer after both commands have come and gone, so their reading has not
  // disturbed its hold on the file.
  EXPECT_EQ(holder->LookupBin(geodex::testing::Address(Ip(1, 0, 0, 9))).View(), "AU");
}

TEST_F(CommandsTest, LookupBelowTheFirstRangeHasNoAnswer) {
  const std::string file = FDir.File("from5.dat");
  geodex::testing::WriteFile(
      file, geodex::testing::MakeDatabase({{Ip(5, 0, 0, 0), "AA"}}, 4, {Ip(6, 0, 0, 0), "--"}));
  const TRun run = RunGeodex({"lookup", file, "4.0.0.0", "5.0.0.0"});
  EXPECT_EQ(run.status, kExitNoRange);
  EXPECT_EQ(run.out, "5.0.0.0\tAA\n");
  EXPECT_NE(run.err.find("'4.0.0.0' lies below the database's first range"), std::string::npos)
      << run.err;
}

TEST_F(CommandsTest, BuildStopsAtABadRowNamingFileAndLineAndLeavesTheDatabaseAlone) {
  // Read before the failing build, so that the comparison afterwards shows the target untouched,
  // not merely valid.
  const std::string before = ReadWholeFile(FDatabase);
  const std::string bad = FDir.File("bad.csv");
  geodex::testing::WriteFile(bad, "1.0.0.0,1.0.0.255,AU\n2.0.0.0,1.0.0.0,FR\n");
  const TRun run = RunGeodex({"build", bad, FDatabase});
  EXPECT_EQ(run.status, kExitSourceError);
  EXPECT_EQ(run.err, "geodex build: " + bad + ":2: start 2.0.0.0 is above end 1.0.0.0\n");
  EXPECT_EQ(ReadWholeFile(FDatabase), before);

  // With the option the same source succeeds: the bad row is reported on standard error, counted
  // in the summary and left out, and the target is replaced.
  const TRun skipping = RunGeodex({"build", "--skip-bad-rows", bad, FDatabase});
  EXPECT_EQ(skipping.status, kExitOk) << skipping.err;
  EXPECT_NE(skipping.err.find("skipped " + bad + ":2: start 2.0.0.0 is above end 1.0.0.0"),
            std::string::npos)
      << skipping.err;
  EXPECT_NE(skipping.out.find(
                "2 lines read, 1 rows used (1 IPv4, 0 IPv6), 0 ignored, 1 bad rows skipped"),
            std::string::npos)
      << skipping.out;
}

TEST_F(CommandsTest, BuildOptionsReachTheDatabase) {
  const TRun build =
      RunGeodex({"build", "--gap-code=ZZ", "--records-per-block", "2", FSource, FDatabase});
  ASSERT_EQ(build.status, kExitOk) << build.err;
  EXPECT_NE(build.out.find("7 ranges in 3 blocks of up to 2 records"), std::string::npos)
      << build.out;
  EXPECT_EQ(RunGeodex({"lookup", FDatabase, "9.9.9.9"}).out, "9.9.9.9\tZZ\n");
}

TEST_F(CommandsTest, TestDataHoldsRowEdgesEndsAndSeededRandomAddressesWithTheSourceAnswers) {
  const std::string file = FDir.File("test.dat");
  const TRun run = RunGeodex({"testdata", "--random", "1000", "--seed", "42", FSource, file});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::string bytes = ReadWholeFile(file);
  // An entry is 6 bytes: four of address, high byte first, and two of code. Two entries for each
  // of the 3 rows, 2 for the ends and 1000 random ones make 1008 entries, or 6048 bytes.
  ASSERT_EQ(bytes.size(), 6u * (3 * 2 + 2 + 1000));

  const std::vector<TSourceRow> rows = ParseSource("s", kSource, {}).rows;
  const std::string expectedFirst = geodex::testing::Address(Ip(1, 0, 0, 0)) + "AU" +
                                    geodex::testing::Address(Ip(0, 255, 255, 255)) + "--";
  EXPECT_EQ(bytes.substr(0, 12), expectedFirst);
  for (std::size_t at = 0; at < bytes.size(); at += 6) {
    // The cast to unsigned char comes first because plain char may be signed: a byte of 0xff would
    // otherwise widen to 0xffffffff and spoil the other three parts.
    const uint32_t address = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1]))
                                 << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    // The expected code is worked out from the parsed rows, not from a database, so the file is
    // checked against the source itself.
    ASSERT_EQ(bytes.substr(at + 4, 2), testing::NaiveCode(rows, address)) << FormatAddress(address);
  }

  const std::string again = FDir.File("again.dat");
  // The same seed must repeat the file byte for byte, also when the options are spelled with "=";
  // another seed must change it.
  ASSERT_EQ(RunGeodex({"testdata", "--random=1000", "--seed=42", FSource, again}).status, kExitOk);
  EXPECT_EQ(ReadWholeFile(again), bytes);
  ASSERT_EQ(RunGeodex({"testdata", "--random=1000", "--seed=43", FSource, again}).status, kExitOk);
  EXPECT_NE(ReadWholeFile(again), bytes);
}

// As with cmp, a file that was checked and found to differ or to be broken has another status than
// a check that could not be made.
TEST_F(CommandsTest, VerifyStatusesFollowCmp) {
  const TRun ok = RunGeodex({"verify", "--source", FSource, FDatabase});
  EXPECT_EQ(ok.status, kExitOk);
  EXPECT_EQ(ok.out, FDatabase + ": ok, 1 blocks, 7 records, answers as the source says\n");

  // Sources that differ from the file: a whole range, and one address at the end of a
  // record's range, the last of a range and the one before another range starts.
  const std::pair<std::string, std::string> differing[] = {
      {"1.0.0.0,1.0.0.255,NZ\n", "offset 26: 1.0.0.0 answers AU, the source gives NZ"},
      {std::string(kSource) + "1.0.0.255,1.0.0.255,NZ\n",
       "offset 26: 1.0.0.255 answers AU, the source gives NZ"},
      {std::string(kSource) + "8.8.8.7,8.8.8.7,NZ\n",
       "offset 38: 8.8.8.7 answers US, the source gives NZ"}};
  const std::string other = FDir.File("other.csv");
  for (const auto& [source, difference] : differing) {
    geodex::testing::WriteFile(other, source);
    // The output must be a single line even where more differs, as with the first source, which
    // also lacks the 8.8.8.x rows. The offset is that of the record that gives the answer: 8 + 12
    // + 6 * 1 = 26 for the AU record, 8 + 12 + 6 * 3 = 38 for the first US one.
    const TRun differs = RunGeodex({"verify", "--source", other, FDatabase});
    EXPECT_EQ(differs.status, kExitVerifyFailed) << difference;
    EXPECT_EQ(differs.out, FDatabase + ": " + difference + "\n");
  }

  const std::string broken = FDir.File("broken.dat");
  std::string bytes = ReadWholeFile(FDatabase);
  bytes[8 + 12 + 6 * 3] = 0x7f;  // the fourth record's start, far above the fifth's
  geodex::testing::WriteFile(broken, bytes);
  const TRun breaks = RunGeodex({"verify", broken});
  EXPECT_EQ(breaks.status, kExitVerifyFailed);
  EXPECT_NE(breaks.out.find(": offset 44: rule 5: record 4"), std::string::npos) << breaks.out;

  EXPECT_EQ(RunGeodex({"verify", FDir.File("missing.dat")}).status, kExitVerifyTrouble);
  EXPECT_EQ(RunGeodex({"verify", "--source", FDir.File("missing.csv"), FDatabase}).status,
            kExitVerifyTrouble);
  // Wrong usage of verify also counts as trouble, not as kExitUsage, which is why verify does not
  // appear among the usage errors below.
  EXPECT_EQ(RunGeodex({"verify"}).status, kExitVerifyTrouble);
}

TEST(Commands, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"build", "only-source"},
                                             {"build", "--records-per-block=0", "a", "b"},
                                             {"build", "--gap-code=X", "a", "b"},
                                             {"build", "--format=xml", "a", "b"},
                                             {"testdata", "--seed"},
                                             {"lookup"},
                                             {"lookup", "--verbose", "db"}}) {
    const TRun run = RunGeodex(args);
    EXPECT_EQ(run.status, kExitUsage) << ::testing::PrintToString(args);
    EXPECT_NE(run.err, "") << ::testing::PrintToString(args);
  }
}

TEST(Commands, HelpDescribesEachCommandWithItsExitStatuses) {
  EXPECT_EQ(RunGeodex({"--help"}).status, kExitOk);
  for (const char* command : {"build", "testdata", "verify", "lookup"}) {
    const TRun run = RunGeodex({command, "--help"});
    EXPECT_EQ(run.status, kExitOk) << command;
    EXPECT_NE(run.out.find(std::string("usage: geodex ") + command), std::string::npos) << command;
    EXPECT_NE(run.out.find("exit status"), std::string::npos) << command;
    // Both ways of asking for help must print the same text.
    EXPECT_EQ(RunGeodex({"help", command}).out, run.out) << command;
  }
}

TEST(Commands, VersionNamesTheToolAndTheFormatsItReadsAndWrites) {
  const TRun run = RunGeodex({"--version"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "geodex " GEODEX_VERSION
                     "\ndatabase format 1 (IPv4): reads and writes\n"
                     "database format 2 (IPv4 and IPv6): reads and writes\n");
  EXPECT_EQ(run.err, "");
}

TEST(Commands, TheCommandListOfTheHelpIsTheDispatchTable) {
  const std::string help = RunGeodex({"--help"}).out;
  for (const char* command : {"build", "testdata", "verify", "lookup"}) {
    // The line break, the two blanks and the blank after the name tie the match to an entry of the
    // list; a mention of the command in running text would not do.
    EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    // Each listed command reaches its own parser, which knows its own options only.
    const TRun run = RunGeodex({command, "--records-per-block=1", "--random=1", "--source=x"});
    // No command takes all three options, so each one fails in its own parser and puts its own
    // name before the message. The build command, for instance, knows the first option but not
    // --random.
    EXPECT_NE(run.err.find(std::string("geodex ") + command + ": "), std::string::npos) << run.err;
  }
}

// The executable itself: standard input through a pipe, answers on standard output, the
// message on standard error and the exit status.
TEST_F(CommandsTest, TheProgramReadsAPipeAndReturnsTheStatus) {
  const std::string out = FDir.File("out.txt");
  const std::string err = FDir.File("err.txt");
  // The tool stands last in the pipe because the shell returns the status of a pipeline's last
  // command. The final address has no newline after it and must still be answered.
  const std::string command = "printf '1.0.0.1\\nnot-an-address\\n8.8.8.8' | '" GEODEX_TOOL
                              "' lookup '" +
                              FDatabase + "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  // Has to hold before the next line, since WEXITSTATUS means something only for a process that
  // ended by exiting.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitBadAddress);
  EXPECT_EQ(ReadWholeFile(out), "1.0.0.1\tAU\n8.8.8.8\tXX\n");
  EXPECT_EQ(ReadWholeFile(err),
            "geodex lookup: line 2: 'not-an-address' is not a dotted IPv4 address\n");
}

}  // namespace
}  // namespace geodex::tools
