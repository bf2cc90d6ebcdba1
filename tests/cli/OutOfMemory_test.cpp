// The geodex program with one heap allocation failing, each in turn, over whole commands:
// every failure ends as the error "Out of memory" reported on standard error with a failing
// exit status (or is worked around), never as an abort or an error of another kind; a build
// leaves the old database or the new one and no temporary file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// status stays -1 unless the process exited normally, so it can't be mistaken for a real exit
// status; fired tells whether the requested allocation was reached and failed.
struct TRun {
  bool exited = false;
  int status = -1;
  std::string err;
  bool fired = false;
};

class ToolOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string source;
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t first = Ip(1, 0, 0, 0) + i * 65536;
      source += std::to_string(first) + "," + std::to_string(first + 65535) + "," +
                static_cast<char>('A' + i % 26) + static_cast<char>('A' + i / 26) + "\n";
    }
    WriteFile(File("source.csv"), source);
    WriteFile(File("input.txt"), "1.0.0.1\n8.8.8.8\nnot an address\n");
  }

  std::string File(const char* name) const { return FDir.File(name); }

  // Runs the probe through the shell inside the temporary folder, so arguments can use bare file
  // names. The callers pass n = 0 for a run in which nothing fails.
  TRun Run(int64_t n, const std::string& arguments) const {
    const std::string command = "cd '" + FDir.Path().string() +
                                "' && '" GEODEX_TOOL_OOM_PROBE "' " + std::to_string(n) + " " +
                                arguments + " <input.txt >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    TRun run;
    run.exited = WIFEXITED(raw);
    run.status = run.exited ? WEXITSTATUS(raw) : -1;
    run.err = ReadWhole(FDir.Path() / "err.txt");
    // The marker counts only as the very end of standard error, and is cut off so that err keeps
    // just the text before it.
    constexpr std::string_view kFailed = "[the allocation failed]\n";
    run.fired = run.err.ends_with(kFailed);
    if (run.fired) run.err.resize(run.err.size() - kFailed.size());
    return run;
  }

  bool TemporariesLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    }
    return false;
  }

  TempDir FDir;
};

TEST_F(ToolOutOfMemoryTest, EveryFailedAllocationOfACommandIsReportedAsOutOfMemory) {
  // Two block sizes over one source give two different files; were they equal, the later check of
  // target.dat could not tell the old database from the new one.
  ASSERT_EQ(Run(0, "build source.csv old.dat").status, 0);
  const std::string old = ReadWhole(FDir.Path() / "old.dat");
  ASSERT_EQ(Run(0, "build --records-per-block 4 source.csv new.dat").status, 0);
  const std::string fresh = ReadWhole(FDir.Path() / "new.dat");
  ASSERT_NE(old, fresh);

  const std::vector<std::string> commands = {"build --records-per-block 4 source.csv target.dat",
                                             "verify new.dat", "lookup new.dat",
                                             "testdata --random 10 source.csv test.dat"};
  for (const std::string& command : commands) {
    const int cleanStatus = Run(0, command).status;
    int reported = 0;
    // Raises n until a run ends without the marker: if a command made 500 allocations, runs 1 to
    // 500 would fire and run 501 would end the loop.
    for (int64_t n = 1;; ++n) {
      ASSERT_LT(n, 20000) << command << ": never completes";
      const bool building = command.starts_with("build");
      // Restored before each run, because an earlier run may have replaced it with the new
      // database.
      if (building) WriteFile(File("target.dat"), old);
      const TRun run = Run(n, command);
      const std::string label = command + ", allocation #" + std::to_string(n) + ": " + run.err;
      ASSERT_TRUE(run.exited) << label;
      ASSERT_LT(run.status, 128) << label << ": ended by a signal (the shell's 128 + n)";
      // Text such as std::bad_alloc would mean that a raw exception message reached the user.
      EXPECT_EQ(run.err.find("std::"), std::string::npos) << label;
      if (building) {
        const std::string target = ReadWhole(FDir.Path() / "target.dat");
        EXPECT_TRUE(target == old || target == fresh) << label;
        EXPECT_FALSE(TemporariesLeft()) << label;
      }
      if (!run.fired) {
        // With no allocation failed, the run must end as the clean one did, whatever that status
        // is.
        EXPECT_EQ(run.status, cleanStatus) << label;
        break;
      }
      if (run.status == cleanStatus) continue;  // a failure the standard library works around
      ++reported;
      EXPECT_NE(run.err.find("Out of memory"), std::string::npos) << label;
    }
    // Guards against a hollow pass: if the probe never fired, the loop would stop at n = 1 with
    // nothing reported.
    EXPECT_GT(reported, 10) << command;
  }
}

}  // namespace
}  // namespace geodex::testing
