/*
 * Checks that replacing a file either installs the complete new bytes or leaves the previous
 * state, with no temporary file behind. The database tests build over an existing file with a
 * TFaultEnv told to fail the nth call of one kind, while the plain tests hand bytes to ReplaceFile
 * directly. Each test works in its own TempDir, so the number of entries there shows whether
 * anything was left over.
 */
#include "tools/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ToolsTestSupport.h"
#include "geodex/Geodex.h"
#include "platform/Exceptions.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "tools/DatabaseBuilder.h"
#include "tools/WholeFile.h"

namespace geodex::tools {
namespace {

using geodex::testing::TFaultEnv;
using geodex::testing::TFaultKind;
using testing::Ip;
using testing::kTop;
using testing::Row;

int FilesIn(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// One range over the whole address space, so that an "OL" answer for an address can only come from
// the old file.
const TRangeMap& OldMap() {
  static const TRangeMap map({Row(0, kTop, "OL")}, kDefaultGapCode);
  return map;
}

const TRangeMap& NewMap() {
  static const TRangeMap map(
      {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(8, 8, 8, 0), Ip(8, 8, 8, 255), "US")},
      kDefaultGapCode);
  return map;
}

struct TFaultCase {
  std::string name;
  TFaultKind kind;
  int64_t nth;
};

void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }

class AtomicReplace : public ::testing::TestWithParam<TFaultCase> {};

// Every step before the rename: creating, writing, syncing, reading the file back, renaming.
TEST_P(AtomicReplace, AFailedBuildLeavesThePreviousFileByteForByteAndNoTemporaryFile) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("geodex.dat");
  WriteDatabase(target, OldMap(), 4);
  const std::string before = ReadWholeFile(target);

  // The fault environment goes to the second build only; the calls of the first build therefore
  // don't count towards nth.
  TFaultEnv env;
  env.FailNth(GetParam().kind, GetParam().nth);
  EXPECT_THROW(WriteDatabase(target, NewMap(), 4, env), Exception);
  // Shows that the exception came with the planned fault; otherwise a build failing for another
  // reason would pass.
  EXPECT_TRUE(env.Fired(GetParam().kind));

  EXPECT_EQ(ReadWholeFile(target), before);
  // The one entry is the target itself, so a leftover temporary file would make it two.
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

INSTANTIATE_TEST_SUITE_P(Sites, AtomicReplace,
                         ::testing::Values(TFaultCase{"Create", TFaultKind::kCreate, 1},
                                           TFaultCase{"Write", TFaultKind::kWrite, 1},
                                           TFaultCase{"Sync", TFaultKind::kSync, 1},
                                           TFaultCase{"ReadBack", TFaultKind::kRead, 1},
                                           TFaultCase{"Rename", TFaultKind::kRename, 1}),
                         [](const ::testing::TestParamInfo<TFaultCase>& info) {
                           return info.param.name;
                         });

TEST(AtomicFile, AFailedCheckLeavesTheTargetAsItWas) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("file.bin");
  geodex::testing::WriteFile(target, "old bytes");
  std::string checked;
  EXPECT_THROW(ReplaceFile(target, "new bytes",
                           [&](std::string_view written) {
                             checked = written;
                             throw Exception("refused");
                           }),
               Exception);
  EXPECT_EQ(checked, "new bytes");
  EXPECT_EQ(ReadWholeFile(target), "old bytes");
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(AtomicFile, AFailedFirstBuildLeavesNoFileAtAll) {
  geodex::testing::TempDir dir;
  TFaultEnv env;
  env.FailNth(TFaultKind::kWrite, 1);
  EXPECT_THROW(WriteDatabase(dir.File("geodex.dat"), NewMap(), 4, env), Exception);
  // There was no earlier file, so even the target must be absent.
  EXPECT_EQ(FilesIn(dir.Path()), 0);
}

// Once renamed, the target is the whole new file even when the folder sync then fails.
TEST(AtomicFile, AFailedFolderSyncComesAfterACompleteReplacement) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("file.bin");
  geodex::testing::WriteFile(target, "old bytes");
  TFaultEnv env;
  // The first sync is that of the temporary file, before the rename; the second is the folder's,
  // after it.
  env.FailNth(TFaultKind::kSync, 2);
  EXPECT_THROW(ReplaceFile(target, "new bytes", {}, env), EInOutError);
  EXPECT_EQ(ReadWholeFile(target), "new bytes");
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(AtomicFile, AReaderThatHoldsTheOldFileKeepsAnsweringFromIt) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("geodex.dat");
  WriteDatabase(target, OldMap(), 4);
  const std::unique_ptr<TGeodex> old = TGeodex::Create(target);  // dynamic: nothing read yet

  WriteDatabase(target, NewMap(), 4);
  EXPECT_EQ(old->LookupBin(geodex::testing::Address(Ip(8, 8, 8, 8))).ToStdString(), "OL");
  const std::unique_ptr<TGeodex> fresh = TGeodex::Create(target);
  EXPECT_EQ(fresh->LookupBin(geodex::testing::Address(Ip(8, 8, 8, 8))).ToStdString(), "US");
}

}  // namespace
}  // namespace geodex::tools
