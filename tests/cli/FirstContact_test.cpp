// What a newcomer meets first: a mistyped command, -h, the files named in messages, help that
// fits a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/Commands.h"
#include "cli/commands/CommandTable.h"
#include "platform/Env.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"

namespace geodex::tools {
namespace {

using testing::RunGeodex;
using testing::TRun;

// lookp lacks one letter, biuld and exprot have two swapped, and Info differs in case. The single
// letter v gets no suggestion although verify begins with it. Standard error is compared whole, so
// usage text after the message would fail the test.
TEST(FirstContact, AMistypedCommandGetsTheNearestNameNotTheWholeUsage) {
  const struct {
    const char* typed;
    const char* suggested;  // null: none is near
  } cases[] = {{"lookp", "lookup"},  {"biuld", "build"}, {"Info", "info"},
               {"exprot", "export"}, {"xyzzy", nullptr}, {"v", nullptr}};
  for (const auto& c : cases) {
    const TRun run = RunGeodex({c.typed});
    EXPECT_EQ(run.status, kExitUsage) << c.typed;
    std::string expected = std::string("geodex: unknown command '") + c.typed + "'";
    if (c.suggested != nullptr) expected += std::string("; did you mean '") + c.suggested + "'?";
    EXPECT_EQ(run.err, expected + "\n(geodex --help lists the commands)\n") << c.typed;
    EXPECT_EQ(run.out, "");
  }
}

TEST(FirstContact, EveryCommandTakesDashHAsItsHelpAndNoHelpLineIsOver100Bytes) {
  const TRun top = RunGeodex({"-h"});
  for (std::size_t start = 0; start < top.out.size();) {
    // The newline is left out of the length, so a line may hold 100 bytes before it.
    const std::size_t end = top.out.find('\n', start);
    EXPECT_LE(end - start, 100u) << top.out.substr(start, end - start);
    start = end + 1;
  }
  // Going through the table covers a newly added command without a change here.
  for (const TCommandEntry& entry : CommandTable()) {
    const std::string name(entry.name);
    const TRun help = RunGeodex({name, "--help"});
    const TRun shortHelp = RunGeodex({name, "-h"});
    EXPECT_EQ(shortHelp.status, kExitOk) << name << ": " << shortHelp.err;
    EXPECT_EQ(shortHelp.out, help.out) << name;
    // Empty help would pass the comparison above and skip the loop below.
    ASSERT_FALSE(help.out.empty()) << name;
    for (std::size_t start = 0; start < help.out.size();) {
      const std::size_t end = help.out.find('\n', start);
      EXPECT_LE(end - start, 100u) << name << ": " << help.out.substr(start, end - start);
      start = end + 1;
    }
  }
}

// Run in the folder of the files, so that their names are relative.
class FirstContactFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder is saved first, since the next line changes it for the whole process. bad.dat
    // is written after the change, so its bare name lands in FDir.
    FBack = std::filesystem::current_path();
    std::filesystem::current_path(FDir.Path());
    geodex::testing::WriteFile("bad.dat", "not a database");
  }
  // TearDown runs before FDir is destroyed, so the process has left the folder by then, and later
  // tests start where they would have without this one.
  void TearDown() override { std::filesystem::current_path(FBack); }

  geodex::testing::TempDir FDir;
  std::filesystem::path FBack;
};

TEST_F(FirstContactFiles, EveryCommandNamesAFileAsTheUserGaveIt) {
  const std::vector<std::vector<std::string>> commands = {{"lookup", "missing.dat", "1.1.1.1"},
                                                          {"lookup", "bad.dat", "1.1.1.1"},
                                                          {"info", "missing.dat"},
                                                          {"info", "bad.dat"},
                                                          {"export", "--country", "AU", "bad.dat"},
                                                          {"verify", "missing.dat"},
                                                          {"build", "missing.csv", "out.dat"},
                                                          {"enrich", "bad.dat"}};
  for (const std::vector<std::string>& args : commands) {
    const TRun run = RunGeodex(args, "1.1.1.1\n");
    EXPECT_NE(run.status, kExitOk) << args[0];
    // The file in question is next to last where something follows it, an address for lookup or
    // the output for build; otherwise it is last.
    const std::string& file =
        args[args.size() - (args[0] == "lookup" || args[0] == "build" ? 2 : 1)];
    EXPECT_NE(run.err.find('"' + file + '"'), std::string::npos) << run.err;
    // The names must stay relative for this check: a name that expands to itself would be found
    // here whenever the check above passes.
    EXPECT_EQ(run.err.find(ExpandFileName(file)), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace geodex::tools
