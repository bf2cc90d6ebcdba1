// The built geodex-test program, run in a temporary directory laid out as run/ (the working
// directory) beside data/, on databases and test data made here. Each test compares the
// whole standard output byte for byte, elapsed times masked as "T ms".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

using testing::IndexEntry;
using testing::Ip;
using testing::Record;
using testing::TestRange;

constexpr const char* kProgram = GEODEX_TEST_EXE;

constexpr std::string_view kDynamicHeader = "### Running dynamic load tests ###\r\n";
constexpr std::string_view kPreloadHeader = "### Running preload tests ###\r\n";
constexpr std::string_view kBounds = "Verifying basic bounds functionality ... ";
constexpr std::string_view kBoundsOk = "Verifying basic bounds functionality ... ok\r\n";
constexpr std::string_view kRandomDone = "Making 250,000 random lookups ... T ms\r\n";
constexpr std::string_view kData = "Verifying against generated test data ... ";
constexpr std::string_view kPrompt = "Press any key to exit\r\n";

// Six ranges, two to a block: 0.0.0.0 ZZ, 1.0.0.0 AU, 8.0.0.0 US, 80.0.0.0 DE,
// 192.168.0.0 PR, 224.0.0.0 MC, and the terminal range 240.0.0.0 RS.
std::string SmallDatabase() {
  const std::vector<TestRange> ranges = {{Ip(0, 0, 0, 0), "ZZ"},     {Ip(1, 0, 0, 0), "AU"},
                                         {Ip(8, 0, 0, 0), "US"},     {Ip(80, 0, 0, 0), "DE"},
                                         {Ip(192, 168, 0, 0), "PR"}, {Ip(224, 0, 0, 0), "MC"}};
  return testing::MakeDatabase(ranges, 2, {Ip(240, 0, 0, 0), "RS"});
}

// Records that all match SmallDatabase(), then 5 bytes that fill no record.
std::string MatchingTestData() {
  return Record(Ip(0, 0, 0, 0), "ZZ") + Record(Ip(8, 8, 8, 8), "US") +
         Record(Ip(192, 168, 0, 0), "PR") + Record(Ip(255, 255, 255, 255), "RS") + "\1\2\3\4\5";
}

std::string ModeOutput(std::string_view header, std::string_view dataLine) {
  return std::string(header) + std::string(kBoundsOk) + std::string(kRandomDone) +
         std::string(kData) + std::string(dataLine) + "\r\n";
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string MaskTimes(const std::string& output) {
  static const std::regex kElapsed("[0-9]+ ms\r\n");
  return std::regex_replace(output, kElapsed, "T ms\r\n");
}

struct RunResult {
  int status = -1;
  std::string out;  // times masked
  std::string err;
};

class TestRunTest : public ::testing::Test {
 protected:
  TestRunTest() : FRoot(std::filesystem::canonical(FDir.Path())) {
    std::filesystem::create_directory(FRoot / "run");
    std::filesystem::create_directory(FRoot / "data");
  }

  std::string DataFile(const char* name) const { return (FRoot / "data" / name).string(); }
  void WriteDatabase(std::string_view bytes) const {
    testing::WriteFile(DataFile("geodex.dat"), bytes);
  }
  void WriteTestData(std::string_view bytes) const {
    testing::WriteFile(DataFile("test.dat"), bytes);
  }

  // Runs the program (with arguments, for a probe) with input as its standard input and
  // stdoutRedirect (a shell redirection) for its standard output, capturing standard output
  // unless redirected.
  RunResult Run(std::string_view input = "\n", const std::string& stdoutRedirect = "",
                const std::string& program = kProgram, const std::string& arguments = "") const {
    const std::filesystem::path in = FRoot / "stdin", out = FRoot / "stdout",
                                err = FRoot / "stderr";
    testing::WriteFile(in.string(), input);
    const std::string command =
        "cd '" + (FRoot / "run").string() + "' && '" + program + "' " + arguments + " <'" +
        in.string() + "' " + (stdoutRedirect.empty() ? ">'" + out.string() + "'" : stdoutRedirect) +
        " 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = MaskTimes(ReadWhole(out));
    result.err = ReadWhole(err);
    return result;
  }

  testing::TempDir FDir;
  std::filesystem::path FRoot;
};

TEST_F(TestRunTest, CleanRunWritesBothModesAndThePrompt) {
  WriteDatabase(SmallDatabase());
  WriteTestData(MatchingTestData());
  const RunResult run = Run();
  EXPECT_EQ(run.out, ModeOutput(kDynamicHeader, "16 tests in T ms\r\n") +
                         ModeOutput(kPreloadHeader, "16 tests in T ms\r\n") + std::string(kPrompt));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(TestRunTest, EmptyTestDataGivesNoChecks) {
  WriteDatabase(SmallDatabase());
  WriteTestData("");
  const RunResult run = Run();
  EXPECT_EQ(run.out, ModeOutput(kDynamicHeader, "0 tests in T ms\r\n") +
                         ModeOutput(kPreloadHeader, "0 tests in T ms\r\n") + std::string(kPrompt));
  EXPECT_EQ(run.status, 0);
}

// Letter case counts, a repeated address is checked every time, codes are written as their
// raw bytes; every pass repeats the problems in record order.
TEST_F(TestRunTest, MismatchesGiveOneProblemLinePerRecordAndPass) {
  WriteDatabase(SmallDatabase());
  WriteTestData(Record(Ip(8, 8, 8, 8), "US") + Record(Ip(1, 2, 3, 4), "au") +
                Record(Ip(80, 1, 2, 3), "FR") + Record(Ip(1, 2, 3, 4), "au") +
                Record(Ip(0, 0, 0, 5), std::string("\0\xff", 2)) +
                Record(Ip(192, 168, 0, 0), "PR"));
  const std::string pass = std::string("Problem: au <> AU for 1.2.3.4\r\n") +
                           "Problem: FR <> DE for 80.1.2.3\r\n" +
                           "Problem: au <> AU for 1.2.3.4\r\n" +
                           std::string("Problem: \0\xff <> ZZ for 0.0.0.5\r\n", 31);
  const std::string dataLines = pass + pass + pass + pass + "24 tests in T ms\r\n";
  const RunResult run = Run();
  EXPECT_EQ(run.out, ModeOutput(kDynamicHeader, dataLines) + ModeOutput(kPreloadHeader, dataLines) +
                         std::string(kPrompt));
  EXPECT_EQ(run.status, 0);
}

TEST_F(TestRunTest, MissingDatabaseGivesHeaderReportAndPrompt) {
  WriteTestData(MatchingTestData());
  const RunResult run = Run();
  EXPECT_EQ(run.out, std::string(kDynamicHeader) + "EFOpenError: Cannot open file \"" +
                         DataFile("geodex.dat") + "\". No such file or directory\r\n" +
                         std::string(kPrompt));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The data test raises before its progress message, so the report stands on its own line.
TEST_F(TestRunTest, MissingTestDataReportsAfterTheRandomLine) {
  WriteDatabase(SmallDatabase());
  const RunResult run = Run();
  EXPECT_EQ(run.out, std::string(kDynamicHeader) + std::string(kBoundsOk) +
                         std::string(kRandomDone) + "EFOpenError: Cannot open file \"" +
                         DataFile("test.dat") + "\". No such file or directory\r\n" +
                         std::string(kPrompt));
  EXPECT_EQ(run.status, 0);
}

TEST_F(TestRunTest, DatabaseStartingAbove0000CompletesTheBoundsLineWithTheReport) {
  WriteDatabase(testing::MakeDatabase({{Ip(1, 0, 0, 0), "AU"}, {Ip(8, 0, 0, 0), "US"}}, 2,
                                      {Ip(240, 0, 0, 0), "RS"}));
  WriteTestData(MatchingTestData());
  const RunResult run = Run();
  EXPECT_EQ(run.out, std::string(kDynamicHeader) + std::string(kBounds) +
                         "Exception: Binary find failure\r\n" + std::string(kPrompt));
  EXPECT_EQ(run.status, 0);
}

// Index entry 1 covers the single address 10.20.30.40 with a negative block length. No
// bounds address has that shape and the dynamic mode's 250,000 random draws miss it, so the
// dynamic mode never reaches the entry; Preload reads every entry and raises.
TEST_F(TestRunTest, PreloadErrorFollowsTheCompleteDynamicMode) {
  const std::string data = Record(Ip(0, 0, 0, 0), "ZZ") + Record(Ip(8, 0, 0, 0), "US") +
                           Record(Ip(10, 20, 30, 41), "DE") + Record(Ip(240, 0, 0, 0), "RS");
  const std::string index = IndexEntry(Ip(0, 0, 0, 0), 0, 12) +
                            IndexEntry(Ip(10, 20, 30, 40), 12, -6) +
                            IndexEntry(Ip(10, 20, 30, 41), 12, 6);
  WriteDatabase(testing::MakeRaw(static_cast<int32_t>(index.size()),
                                 static_cast<int32_t>(data.size()), index + data));
  WriteTestData(Record(Ip(8, 8, 8, 8), "US") + Record(Ip(10, 20, 30, 41), "DE"));

  std::string report;
  try {
    TGeodex::Create(DataFile("geodex.dat"))->Preload();
  } catch (const Exception& error) {
    report = std::string(error.ClassName()) + ": " + error.Message() + "\r\n";
  }
  ASSERT_NE(report, "") << "Preload accepted the file";

  const RunResult run = Run();
  EXPECT_EQ(run.out, ModeOutput(kDynamicHeader, "8 tests in T ms\r\n") +
                         std::string(kPreloadHeader) + report + std::string(kPrompt));
  EXPECT_EQ(run.status, 0);
}

// End of input ends the wait like a line does; input after the first line is left unread.
TEST_F(TestRunTest, AnyFirstLineOrEndOfInputEndsTheWait) {
  WriteDatabase(SmallDatabase());
  WriteTestData(MatchingTestData());
  const std::string expected = ModeOutput(kDynamicHeader, "16 tests in T ms\r\n") +
                               ModeOutput(kPreloadHeader, "16 tests in T ms\r\n") +
                               std::string(kPrompt);
  for (std::string_view input : {"", "no line end", "first\r\nsecond\n"}) {
    SCOPED_TRACE(input);
    const RunResult run = Run(input);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
  }
}

// The prompt shows before the wait, and only a line feed ends it.
TEST_F(TestRunTest, WaitsForALineFeedAfterThePrompt) {
  WriteDatabase(std::string());  // any error will do: the run ends at once
  const std::filesystem::path out = FRoot / "stdout", status = FRoot / "status";
  const std::string command = "cd '" + (FRoot / "run").string() + "' && '" + kProgram + "' >'" +
                              out.string() + "'; echo $? >'" + status.string() + "'";
  FILE* input = ::popen(command.c_str(), "w");
  ASSERT_NE(input, nullptr);
  std::fputs("typed", input);
  std::fflush(input);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadWhole(out).find(kPrompt) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ReadWhole(out).find(kPrompt), std::string::npos) << "no prompt before the wait";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(status)) << "ended without a line feed";
  std::fputs(" keys\n", input);
  ::pclose(input);
  EXPECT_EQ(ReadWhole(status), "0\n");
}

// A console that cannot be written must not end with exit status 0: the report goes to
// standard error instead.
TEST_F(TestRunTest, UnwritableStandardOutputEndsWithStatus1AndAReportOnStandardError) {
  WriteDatabase(SmallDatabase());
  WriteTestData(MatchingTestData());
  const struct {
    const char* redirect;
    const char* reason;
  } cases[] = {{">/dev/full", "Disk full"}, {">&-", "I/O error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    const RunResult run = Run("\n", c.redirect);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("EInOutError"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

// Running out of memory at any one allocation of a whole run is the error EOutOfMemory,
// reported as any other: a prefix of the clean run's output, the report line and the prompt,
// exit status 0; or, in the start-up before the entry routine, the last-resort report and exit
// status 1. Never an abort, and never another kind.
TEST_F(TestRunTest, RunningOutOfMemoryAtAnyAllocationIsReportedAsEOutOfMemory) {
  WriteDatabase(SmallDatabase());
  WriteTestData(MatchingTestData());
  const std::string clean = ModeOutput(kDynamicHeader, "16 tests in T ms\r\n") +
                            ModeOutput(kPreloadHeader, "16 tests in T ms\r\n") +
                            std::string(kPrompt);
  const std::string tail = "EOutOfMemory: Out of memory\r\n" + std::string(kPrompt);
  constexpr std::string_view kFailed = "[the allocation failed]\n";
  int reported = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 20000) << "the run never completes";
    const RunResult run = Run("\n", "", GEODEX_OOM_PROBE, std::to_string(n));
    const std::string label = "allocation #" + std::to_string(n) + ": " + run.err;
    if (run.err.find(kFailed) == std::string::npos) {
      EXPECT_EQ(run.out, clean) << label;
      EXPECT_EQ(run.status, 0) << label;
      break;
    }
    if (run.status == 1) {
      EXPECT_EQ(run.out, "") << label;
      EXPECT_EQ(run.err,
                "geodex-test: unhandled EOutOfMemory: Out of memory\n" + std::string(kFailed));
      continue;
    }
    ASSERT_EQ(run.status, 0) << label;
    EXPECT_EQ(run.err, kFailed) << label;
    if (run.out == clean) continue;  // a failure the standard library works around
    ++reported;
    ASSERT_TRUE(run.out.ends_with(tail)) << label << "\n" << run.out;
    const std::string before = run.out.substr(0, run.out.size() - tail.size());
    EXPECT_TRUE(clean.starts_with(before)) << label << "\n" << run.out;
  }
  EXPECT_GT(reported, 10) << "allocations failed without a report";
}

}  // namespace
}  // namespace geodex
