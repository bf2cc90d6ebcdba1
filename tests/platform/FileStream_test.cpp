/*
 * Tests opening, sharing, reading and seeking through TFileStream, on real files in a temporary
 * folder, on files in memory and with injected faults. A failed open throws EFOpenError, whose
 * message quotes the absolute path and a reason, while a failed read just returns 0 bytes. A
 * stream holds its claim on the file for as long as it lives, so the inner scopes in the tests
 * decide when a file becomes free again.
 */
#include "platform/FileStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "geodex/Exceptions.h"
#include "support/FaultEnv.h"
#include "support/MemEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

using testing::TempDir;

// Returns the message of a failed open, or a marker when it succeeds. The stream dies inside the
// try block, so a successful call leaves the file unclaimed.
std::string OpenErrorOf(const std::string& name) {
  try {
    TFileStream stream(name);
  } catch (const EFOpenError& error) {
    return error.Message();
  }
  return "(opened)";
}

TEST(FileStream, ReadsSeeksAndSizes) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "0123456789");
  TFileStream stream(dir.File("f"));
  EXPECT_EQ(stream.Size(), 10);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  ASSERT_TRUE(stream.Seek(7));
  // Position 7 of 10 leaves 3 bytes, fewer than the 8 asked for.
  EXPECT_EQ(stream.Read(buffer, 8), 3) << "a read at the end delivers what is there";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_FALSE(stream.Seek(-1));
}

TEST(FileStream, OpenIsExclusiveUntilClosed) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "x");
  {
    TFileStream first(dir.File("f"));
    // Must run while the first stream is alive; the same call after the scope succeeds.
    const std::string message = OpenErrorOf(dir.File("f"));
    EXPECT_EQ(message, "Cannot open file \"" + dir.File("f") +
                           "\". The process cannot access the file because it is being used by "
                           "another process");
  }
  EXPECT_EQ(OpenErrorOf(dir.File("f")), "(opened)");
}

TEST(FileStream, MissingFileNamesTheAbsolutePathAndReason) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directory(dir.Path() / "run");
  // The relative name is resolved against the working directory, so the test moves into "run",
  // from where "../data" folds to a "data" folder beside it.
  std::filesystem::current_path(dir.Path() / "run");
  const std::string message = OpenErrorOf("../data/geodex.dat");
  // Put back before the check, because the working directory belongs to the whole process and
  // later tests share it.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(message, "Cannot open file \"" + (dir.Path() / "data/geodex.dat").string() +
                         "\". No such file or directory");
}

TEST(FileStream, DirectoryIsNoFile) {
  TempDir dir;
  EXPECT_EQ(OpenErrorOf(dir.Path().string()),
            "Cannot open file \"" + dir.Path().string() + "\". Is a directory");
}

TEST(FileStream, InjectedFaults) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "0123456789");
  testing::TFaultEnv env;
  // Makes the first open through this env fail as if the process had run out of descriptors.
  env.FailNth(testing::TFaultKind::kOpen, 1);
  try {
    TFileStream stream(dir.File("f"), env);
    ADD_FAILURE() << "opened";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + dir.File("f") + "\". Too many open files");
  }
  TFileStream stream(dir.File("f"), env);  // the fault was for one call only
  char buffer[4];
  // The first read succeeds and takes "0123"; the second and all later ones fail until Clear.
  env.FailNth(testing::TFaultKind::kRead, 2, /*fromThenOn=*/true);
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  env.Clear();
  EXPECT_EQ(stream.Read(buffer, 4), 4) << "a failed read leaves the position where it was";
  // Had the failed reads moved the position, the bytes after "0123" would not come next.
  EXPECT_EQ(std::string(buffer, 4), "4567");
}

// The same stream over the in-memory env: the same texts, locks and reads.
TEST(FileStream, InMemoryFilesBehaveAsTheSystemsDo) {
  testing::TMemEnv env;
  env.PutFile("/mem/f", "0123456789");
  TFileStream stream("/mem/f", env);
  EXPECT_EQ(stream.Size(), 10);
  char buffer[4];
  ASSERT_TRUE(stream.Seek(8));
  // Only bytes 8 and 9 are left.
  EXPECT_EQ(stream.Read(buffer, 4), 2);
  try {
    TFileStream again("/mem/f", env);
    ADD_FAILURE() << "opened twice";
  } catch (const EFOpenError& error) {
    // The same reason text as for a real file, so callers cannot tell the two apart by the
    // message.
    EXPECT_EQ(error.Message(), "Cannot open file \"/mem/f\". " + std::string(kFileInUse));
  }
  EXPECT_THROW(TFileStream("/mem/absent", env), EFOpenError);
}

// Shared opens admit each other and keep out an exclusive one, and the other way round.
TEST(FileStream, SharedOpensExcludeOnlyExclusiveOnes) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "x");
  {
    TFileStream first(dir.File("f"), TEnv::Default(), TShareMode::kShared);
    // This second stream is a temporary that closes at the end of the statement, so the refusal on
    // the next line is due to the first stream alone.
    EXPECT_NO_THROW(TFileStream(dir.File("f"), TEnv::Default(), TShareMode::kShared));
    // Without a mode the open is exclusive, and one shared holder is enough to refuse it.
    EXPECT_THROW(TFileStream(dir.File("f")), EFOpenError);
  }
  TFileStream exclusive(dir.File("f"));
  EXPECT_THROW(TFileStream(dir.File("f"), TEnv::Default(), TShareMode::kShared), EFOpenError);
}

// The kernel resolves the name: through a linked folder, ".." is the link target's parent,
// which a lexical fold of the path would miss. Messages still show the folded absolute path.
TEST(FileStream, OpensWhatTheKernelNames) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "deep/sub");
  testing::WriteFile(dir.File("deep/only-there.dat"), "found");
  std::filesystem::create_directory_symlink(dir.Path() / "deep/sub", dir.Path() / "link");
  // The kernel follows the link into deep/sub and then goes up to "deep", where the file is.
  // Folding the text first would drop "link/.." and look directly in the temporary folder, which
  // has no such file.
  TFileStream stream(dir.File("link/../only-there.dat"));
  char buffer[5];
  EXPECT_EQ(stream.Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "found");
  // The reported name is the folded one, so it can differ from the place that was opened.
  EXPECT_EQ(stream.FileName(), dir.File("only-there.dat"));
}

// Reasons end in no full stop, blank or line end, as some systems and locales write them,
// since the messages that quote them add their own.
TEST(FileStream, ReasonsLoseTrailingPunctuation) {
  // Trimming works from the end and stops at the first other character: "e.g. this..." keeps its
  // inner full stops, and a text made only of such characters becomes empty.
  const struct {
    std::string_view raw, trimmed;
  } cases[] = {
      {"No such file or directory", "No such file or directory"},
      {"Access is denied.\r\n", "Access is denied"},
      {"Disk full. \t", "Disk full"},
      {"e.g. this...", "e.g. this"},
      {". \n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimReason(c.raw), c.trimmed) << c.raw;
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  // Folding works on the text alone: "b/.." cancels out and "." disappears, though no such folders
  // need exist.
  EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
}

}  // namespace
}  // namespace geodex
