// The tool under failing standard streams, short memory, over-long input lines and files that
// must be refused: each ends a command with one message and a status of its own, and loses
// nothing that was written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "builder/WholeFile.h"
#include "cli/Commands.h"
#include "geodex/Exceptions.h"
#include "stream/StreamError.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"

namespace geodex::tools {
namespace {

using testing::RunGeodex;
using testing::TRun;

constexpr const char* kSource =
    "1.0.0.0,1.0.0.255,AU\n"
    "8.8.8.0,8.8.8.255,US\n";

// Two megabytes of addresses on standard input.
std::string ManyAddresses() {
  std::string input;
  while (input.size() < (2u << 20)) input += "1.0.0.1\n8.8.8.8\n";
  return input;
}

class CommandFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    geodex::testing::WriteFile(FSource, kSource);
    const TRun build = RunGeodex({"build", FSource, FDatabase});
    ASSERT_EQ(build.status, kExitOk) << build.err;
  }

  // Every command, each with work that writes to standard output.
  std::vector<std::vector<std::string>> Commands() const {
    return {{"lookup", FDatabase},
            {"lookup", FDatabase, "1.0.0.1"},
            {"build", FSource, FDir.File("new.dat")},
            {"testdata", "--random=10", FSource, FDir.File("test.dat")},
            {"verify", FDatabase},
            {"lookup", "--help"},
            {"--version"}};
  }

  // Runs args with standard output failing from its first write; returns the run and how
  // many bytes of standard input were read.
  TRun RunWithFailingOutput(const std::vector<std::string>& args, bool closed,
                            std::size_t& inputRead) const {
    const std::string input = ManyAddresses();
    std::string_view unread = input;
    inputRead = 0;
    return RunGeodex(args, "", false, [&](TToolIO& io) {
      io.out = [closed](std::string_view) {
        throw EStreamError(
            closed ? "standard output: Broken pipe" : "standard output: No space left on device",
            closed);
      };
      io.read = [&, read = testing::ReadFrom(unread)](std::span<char> buffer) {
        const std::size_t got = read(buffer);
        inputRead += got;
        return got;
      };
    });
  }

  geodex::testing::TempDir FDir;
  const std::string FSource = FDir.File("source.csv");
  const std::string FDatabase = FDir.File("geodex.dat");
};

std::string Who(const std::vector<std::string>& args) {
  return args[0].rfind("--", 0) == 0 ? "geodex" : "geodex " + args[0];
}

TEST_F(CommandFaultsTest, AFailedWriteOfStandardOutputStopsEveryCommandAtOnceWithOneMessage) {
  for (const std::vector<std::string>& args : Commands()) {
    std::size_t inputRead = 0;
    const TRun run = RunWithFailingOutput(args, false, inputRead);
    EXPECT_EQ(run.status, kExitStreamError) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, Who(args) + ": standard output: No space left on device\n")
        << ::testing::PrintToString(args);
    EXPECT_LE(inputRead, 1u << 20) << "the input was read on after the failure";
  }
  // The build's database was in place before its summary failed to go out.
  EXPECT_EQ(ReadWholeFile(FDir.File("new.dat")), ReadWholeFile(FDatabase));
}

TEST_F(CommandFaultsTest, AClosedPipeOnStandardOutputEndsEveryCommandQuietly) {
  for (const std::vector<std::string>& args : Commands()) {
    std::size_t inputRead = 0;
    const TRun run = RunWithFailingOutput(args, true, inputRead);
    EXPECT_EQ(run.status, kExitOutputClosed) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
    EXPECT_LE(inputRead, 1u << 20);
  }
}

TEST_F(CommandFaultsTest, AFailedReadOfStandardInputOrWriteOfStandardErrorHasTheStreamStatus) {
  const TRun input = RunGeodex({"lookup", FDatabase}, "", false, [](TToolIO& io) {
    io.read = [](std::span<char>) -> std::size_t {
      throw EStreamError("standard input: Is a directory", false);
    };
  });
  EXPECT_EQ(input.status, kExitStreamError);
  EXPECT_EQ(input.err, "geodex lookup: standard input: Is a directory\n");
  EXPECT_EQ(input.out, "");

  // A bad address to report, and no standard error to report it on.
  const TRun error =
      RunGeodex({"lookup", FDatabase}, "1.0.0.1\nbad\n8.8.8.8\n", false, [](TToolIO& io) {
        io.err = [](std::string_view) { throw EStreamError("standard error: I/O error", false); };
      });
  EXPECT_EQ(error.status, kExitStreamError);
  EXPECT_EQ(error.out, "1.0.0.1\tAU\n");
}

TEST_F(CommandFaultsTest, RunningOutOfMemoryHasItsOwnStatusInEveryCommand) {
  // Memory runs out where each command reports progress (on a terminal), inside the handlers
  // of its own failures; both kinds that the system raises for it.
  const std::vector<std::vector<std::string>> commands = {
      {"build", FSource, FDir.File("new.dat")},
      {"testdata", FSource, FDir.File("test.dat")},
      {"verify", "--source", FSource, FDatabase}};
  for (const bool standardKind : {false, true}) {
    for (const std::vector<std::string>& args : commands) {
      const TRun run = RunGeodex(args, "", true, [&](TToolIO& io) {
        io.err = [&, err = io.err](std::string_view text) {
          if (!text.empty() && text[0] == '\r') {
            if (standardKind) throw std::bad_alloc();
            throw EOutOfMemory();
          }
          err(text);
        };
      });
      EXPECT_EQ(run.status, kExitOutOfMemory) << ::testing::PrintToString(args);
      EXPECT_EQ(run.err, Who(args) + ": Out of memory\n") << ::testing::PrintToString(args);
    }
  }
  const TRun lookup = RunGeodex({"lookup", FDatabase}, "", false, [](TToolIO& io) {
    io.read = [](std::span<char>) -> std::size_t { throw std::bad_alloc(); };
  });
  EXPECT_EQ(lookup.status, kExitOutOfMemory);
  EXPECT_EQ(lookup.err, "geodex lookup: Out of memory\n");
}

TEST_F(CommandFaultsTest, OverLongLinesAreReportedOnceEachWithAShortEscapedQuote) {
  const std::string input = "1.0.0.1\n" + std::string(50u << 20, 'x') + "\n\x1b[31m1.2.3\n" +
                            std::string(5000, '7') + "\n8.8.8.8";
  const TRun run = RunGeodex({"lookup", FDatabase}, input);
  EXPECT_EQ(run.status, kExitBadAddress);
  EXPECT_EQ(run.out, "1.0.0.1\tAU\n8.8.8.8\tUS\n");
  EXPECT_EQ(run.err, "geodex lookup: line 2: longer than 4,096 bytes, starting '" +
                         std::string(32, 'x') +
                         "'\n"
                         "geodex lookup: line 3: '\\x1b[31m1.2.3' is not a dotted IPv4 address\n"
                         "geodex lookup: line 4: longer than 4,096 bytes, starting '" +
                         std::string(32, '7') + "'\n");
}

TEST_F(CommandFaultsTest, ASourceThatIsAlsoTheTargetIsRefusedUnderAnyName) {
  const std::filesystem::path dir = FDir.Path();
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(FSource, dir / "hard.csv");
  std::filesystem::create_symlink(FSource, dir / "link.csv");
  for (const std::string& target :
       {FSource, (dir / "hard.csv").string(), (dir / "link.csv").string(),
        (dir / "sub" / ".." / "source.csv").string()}) {
    for (const char* command : {"build", "testdata"}) {
      const TRun run = RunGeodex({command, FSource, target});
      EXPECT_EQ(run.status, kExitUsage) << command << " " << target;
      EXPECT_NE(run.err.find("are the same file"), std::string::npos) << run.err;
      EXPECT_EQ(ReadWholeFile(FSource), kSource) << command << " " << target;
    }
  }
}

TEST_F(CommandFaultsTest, VerifyRefusesAFileAboveTheLargestDatabaseByItsSizeAlone) {
  // Sparse: 2 GiB and one byte that hold nothing, a valid database at the front.
  const std::string big = FDir.File("big.dat");
  geodex::testing::WriteFile(big, ReadWholeFile(FDatabase));
  std::filesystem::resize_file(big, std::uintmax_t{1} << 31);
  const TRun run = RunGeodex({"verify", big});
  EXPECT_EQ(run.status, kExitVerifyTrouble);
  EXPECT_NE(run.err.find("holds 2147483648 bytes, more than the 2147483647"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

// A file of the largest size a database may have whose headers do not declare it: verify and
// info refuse it by its headers, before the rest is read.
TEST_F(CommandFaultsTest, VerifyAndInfoRefuseAHugeFileByItsHeaders) {
  const std::string huge = FDir.File("huge.dat");
  geodex::testing::WriteFile(huge, ReadWholeFile(FDatabase));
  const auto size = std::filesystem::file_size(huge);
  std::filesystem::resize_file(huge, std::uintmax_t{0x7fffffff});
  const TRun verify = RunGeodex({"verify", huge});
  EXPECT_EQ(verify.status, kExitVerifyFailed) << verify.err;
  EXPECT_EQ(verify.out,
            huge + ": offset " + std::to_string(size) +
                ": rule 7: the bytes after the IPv4 data are not an extension marker\n");
  const TRun info = RunGeodex({"info", huge});
  EXPECT_EQ(info.status, kExitDatabaseError);
  EXPECT_NE(info.err.find("rule 7: the bytes after the IPv4 data are not an extension marker"),
            std::string::npos)
      << info.err;
}

// The program itself on real streams: a full device, a closed pipe, a folder as input.
class ProgramStreamsTest : public CommandFaultsTest {
 protected:
  // Runs a bash command line; returns the exit status of its first command.
  int Bash(const std::string& script) {
    const std::string statusFile = FDir.File("status");
    const std::string command =
        "bash -c '" + script + "; echo ${PIPESTATUS[0]} >" + statusFile + "'";
    const int shell = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(shell));
    return std::atoi(ReadWholeFile(statusFile).c_str());
  }
  std::string Tool() const { return std::string("\"") + GEODEX_TOOL + "\""; }

  std::string FInput = FDir.File("in.txt");
  std::string FErr = FDir.File("err.txt");
};

TEST_F(ProgramStreamsTest, FullDeviceClosedPipeAndUnreadableInput) {
  geodex::testing::WriteFile(FInput, ManyAddresses());
  EXPECT_EQ(Bash(Tool() + " lookup " + FDatabase + " <" + FInput + " >/dev/full 2>" + FErr),
            kExitStreamError);
  EXPECT_EQ(ReadWholeFile(FErr), "geodex lookup: standard output: No space left on device\n");

  const std::string built = FDir.File("built.dat");
  EXPECT_EQ(Bash(Tool() + " build " + FSource + " " + built + " >/dev/full 2>" + FErr),
            kExitStreamError);
  EXPECT_EQ(ReadWholeFile(FErr), "geodex build: standard output: No space left on device\n");
  EXPECT_EQ(ReadWholeFile(built), ReadWholeFile(FDatabase));

  EXPECT_EQ(Bash(Tool() + " lookup " + FDatabase + " <" + FInput + " 2>" + FErr +
                 " | head -1 >/dev/null"),
            kExitOutputClosed);
  EXPECT_EQ(ReadWholeFile(FErr), "");

  EXPECT_EQ(Bash(Tool() + " lookup " + FDatabase + " <" + FDir.Path().string() + " 2>" + FErr),
            kExitStreamError);
  EXPECT_EQ(ReadWholeFile(FErr), "geodex lookup: standard input: Is a directory\n");
}

// Standard input as a source: a folder there is a failed read of the tool's stream (status
// 5, as for lookup), and "-" names no database to write.
TEST_F(ProgramStreamsTest, SourceCommandsOnAFolderAsInputOrStandardOutputAsTarget) {
  const std::string folder = FDir.Path().string();
  for (const std::string& command :
       {"build - " + FDir.File("x.dat"), "testdata - " + FDir.File("x.txt")}) {
    EXPECT_EQ(Bash(Tool() + " " + command + " <" + folder + " 2>" + FErr), kExitStreamError)
        << command;
    const std::string err = ReadWholeFile(FErr);
    EXPECT_NE(err.find("standard input"), std::string::npos) << err;
    EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;
  }
  for (const std::string& command :
       std::vector<std::string>{"build - -", "build " + FSource + " -", "testdata - -"}) {
    EXPECT_EQ(
        Bash("cd " + folder + " && " + Tool() + " " + command + " <" + FSource + " 2>" + FErr),
        kExitUsage)
        << command;
    EXPECT_NE(ReadWholeFile(FErr).find("'-' would be standard output"), std::string::npos)
        << ReadWholeFile(FErr);
    EXPECT_FALSE(std::filesystem::exists(FDir.File("-"))) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(FDir.File("x.dat")));
}

// enrich reads a FILE that is a pipe or a device to its end, as it reads standard input.
TEST_F(ProgramStreamsTest, EnrichReadsANamedPipeOrADevice) {
  const std::string out = FDir.File("out.txt");
  EXPECT_EQ(Bash(Tool() + " enrich " + FDatabase + " /dev/null <(printf \"x 8.8.8.8\\nlast\") >" +
                 out + " 2>" + FErr),
            kExitOk)
      << ReadWholeFile(FErr);
  const std::string enriched = ReadWholeFile(out);
  EXPECT_EQ(enriched.substr(0, 10), "x 8.8.8.8 ") << enriched;
  EXPECT_EQ(enriched.substr(enriched.size() - 9), "\nlast --\n") << enriched;
}

}  // namespace
}  // namespace geodex::tools
