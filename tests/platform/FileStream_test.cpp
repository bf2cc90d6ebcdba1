#include "platform/FileStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Faults.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

using testing::TempDir;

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
  EXPECT_EQ(stream.Read(buffer, 8), 3) << "a read at the end delivers what is there";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_FALSE(stream.Seek(-1));
}

TEST(FileStream, OpenIsExclusiveUntilClosed) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "x");
  {
    TFileStream first(dir.File("f"));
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
  std::filesystem::current_path(dir.Path() / "run");
  const std::string message = OpenErrorOf("../data/geodex.dat");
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
  ScopedFaults faults;
  InjectFault(FaultSite::kOpen, 1);
  EXPECT_THROW(TFileStream stream(dir.File("f")), EFOpenError);
  TFileStream stream(dir.File("f"));  // the fault was for one call only
  char buffer[4];
  InjectFault(FaultSite::kRead, 1);
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  InjectFault(FaultSite::kSeek, 2, /*persistent=*/true);
  EXPECT_TRUE(stream.Seek(1));
  EXPECT_FALSE(stream.Seek(1));
  EXPECT_FALSE(stream.Seek(1));
}

TEST(FileStream, SystemErrorTextLosesTrailingPunctuation) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
}

}  // namespace
}  // namespace geodex
