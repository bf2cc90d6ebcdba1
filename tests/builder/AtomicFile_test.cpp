/*
 * Checks that replacing a file puts the whole new content in place or leaves the old bytes, with
 * no temporary left over. The tests call ReplaceFile directly or through WriteDatabase and break
 * one step with TFaultEnv, a throwing check or TFlipOnReadBack, which alters a byte as the
 * temporary is read back. They then compare the target's bytes and count with FilesIn what remains
 * in the folder. Later tests cover which path is replaced when links are involved, the mode of the
 * result, the removal of stale temporaries and IsSameFile.
 */
#include "builder/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "builder/DatabaseBuilder.h"
#include "builder/WholeFile.h"
#include "cli/Command.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using geodex::testing::TFaultEnv;
using geodex::testing::TFaultKind;
using testing::Ip;
using testing::kTop;
using testing::Row;

// Counts the direct entries of the folder, links and subfolders included, without going into them.
// A result of 1 after a replacement therefore means the target alone, as a temporary in the same
// folder would make it 2.
int FilesIn(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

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

  TFaultEnv env;
  env.FailNth(GetParam().kind, GetParam().nth);
  EXPECT_THROW(WriteDatabase(target, NewMap(), 4, env), Exception);
  // A throw alone could have some other cause; this ties it to the injected fault.
  EXPECT_TRUE(env.Fired(GetParam().kind));

  EXPECT_EQ(ReadWholeFile(target), before);
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

INSTANTIATE_TEST_SUITE_P(Sites, AtomicReplace,
                         ::testing::Values(TFaultCase{"Create", TFaultKind::kCreate, 1},
                                           TFaultCase{"Write", TFaultKind::kWrite, 1},
                                           TFaultCase{"Sync", TFaultKind::kSync, 1},
                                           TFaultCase{"ReadBack", TFaultKind::kRead, 1},
                                           TFaultCase{"Rename", TFaultKind::kRename, 1}),
                         [](const ::testing::TestParamInfo<TFaultCase>& param) {
                           return param.param.name;
                         });

TEST(AtomicFile, AFailedCheckLeavesTheTargetAsItWas) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("file.bin");
  geodex::testing::WriteFile(target, "old bytes");
  std::string checked;
  EXPECT_THROW(ReplaceFile(target, "new bytes",
                           [&](std::string_view written) {
                             // Copies the bytes out of the view, which need not be valid once
                             // ReplaceFile has returned.
                             checked = written;
                             throw Exception("refused");
                           }),
               Exception);
  EXPECT_EQ(checked, "new bytes");
  EXPECT_EQ(ReadWholeFile(target), "old bytes");
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

// A file system that hands back one byte changed when the temporary file is read back.
class TFlipOnReadBack final : public TEnvWrapper {
 public:
  explicit TFlipOnReadBack(int64_t at) : TEnvWrapper(TEnv::Default()), FAt(at) {}
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override {
    return std::make_unique<TFile>(Target().CreateUnique(pathPrefix, mode), FAt);
  }

 private:
  class TFile final : public TWritableFile {
   public:
    TFile(std::unique_ptr<TWritableFile> file, int64_t at) : FFile(std::move(file)), FAt(at) {}
    void Write(std::string_view bytes) override { FFile->Write(bytes); }
    void Sync() override { FFile->Sync(); }
    int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
      const int32_t got = FFile->ReadAt(position, buffer, count);
      // The piece just read covers [position, position + got), and the byte is altered only when
      // FAt lies in it. With FAt = 1048576, a read of 1048576 bytes from 0 leaves its buffer
      // alone, and the next one, from 1048576, changes buffer[0]. When got is 0 the range is empty
      // and nothing is touched. Flipping the lowest bit gives a different value whatever the byte
      // was.
      if (position <= FAt && FAt < position + got) static_cast<char*>(buffer)[FAt - position] ^= 1;
      return got;
    }
    const std::string& FileName() const noexcept override { return FFile->FileName(); }

   private:
    std::unique_ptr<TWritableFile> FFile;
    int64_t FAt;
  };
  int64_t FAt;
};

// The file is read back in pieces; a changed byte in any of them, the first, one past the
// first piece or the last, stops the replacement.
TEST(AtomicFile, AByteChangedOnReadBackAnywhereLeavesTheTargetAsItWas) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("file.bin");
  geodex::testing::WriteFile(target, "old bytes");
  std::string bytes(3 << 20, 'x');
  // Breaks up the run of x so that the pieces differ from each other: index 4093 is 0xffd and gets
  // 0xfd, index 8186 is 0x1ffa and gets 0xfa.
  for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>(i);
  for (const int64_t at : {int64_t{0}, int64_t{1} << 20, static_cast<int64_t>(bytes.size()) - 1}) {
    SCOPED_TRACE(at);
    TFlipOnReadBack env(at);
    bool checked = false;
    try {
      ReplaceFile(
          target, bytes, [&](std::string_view) { checked = true; }, env);
      ADD_FAILURE() << "replaced";
    } catch (const EInOutError& e) {
      EXPECT_NE(e.Message().find("does not hold what was written"), std::string::npos);
    }
    // The comparison with the written bytes has to come before the caller's check, which must not
    // be given content already known to be wrong.
    EXPECT_FALSE(checked);
    EXPECT_EQ(ReadWholeFile(target), "old bytes");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
  }
  // The offset equals the size, 3145728, one past the last byte, so this run shows that the
  // wrapper alone does not make a replacement fail.
  TFlipOnReadBack past(static_cast<int64_t>(bytes.size()));  // no byte changed
  ReplaceFile(target, bytes, nullptr, past);
  EXPECT_EQ(ReadWholeFile(target), bytes);
}

TEST(AtomicFile, AFailedFirstBuildLeavesNoFileAtAll) {
  geodex::testing::TempDir dir;
  TFaultEnv env;
  env.FailNth(TFaultKind::kWrite, 1);
  EXPECT_THROW(WriteDatabase(dir.File("geodex.dat"), NewMap(), 4, env), Exception);
  EXPECT_EQ(FilesIn(dir.Path()), 0);
}

// Once renamed, the target is the whole new file even when the folder sync then fails.
TEST(AtomicFile, AFailedFolderSyncComesAfterACompleteReplacement) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("file.bin");
  geodex::testing::WriteFile(target, "old bytes");
  TFaultEnv env;
  // The first sync is that of the temporary file; the second, of the folder, comes after the
  // rename. An exception from ReplaceFile therefore does not prove that the old content is still
  // in place.
  env.FailNth(TFaultKind::kSync, 2);
  EXPECT_THROW(ReplaceFile(target, "new bytes", {}, env), EInOutError);
  EXPECT_EQ(ReadWholeFile(target), "new bytes");
  EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(AtomicFile, AReaderThatHoldsTheOldFileKeepsAnsweringFromIt) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("geodex.dat");
  WriteDatabase(target, OldMap(), 4);
  // It has to be opened before the rebuild. The rename gives the name to a new file, while the old
  // one lives on for as long as it is open.
  const std::unique_ptr<TGeodex> old = TGeodex::Create(target);  // dynamic: nothing read yet

  WriteDatabase(target, NewMap(), 4);
  EXPECT_EQ(old->LookupBin(geodex::testing::Address(Ip(8, 8, 8, 8))).ToStdString(), "OL");
  const std::unique_ptr<TGeodex> fresh = TGeodex::Create(target);
  EXPECT_EQ(fresh->LookupBin(geodex::testing::Address(Ip(8, 8, 8, 8))).ToStdString(), "US");
}

namespace fs = std::filesystem;

// A target that is no regular file is refused by name and kind, and left exactly as it was.
TEST(AtomicFile, RefusesATargetThatIsNoRegularFileAndLeavesItAlone) {
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    const char* kind;
  } cases[] = {
      {"device",
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "a character device"},
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "a named pipe"},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, "a folder"},
      {"dangling",
       [](const fs::path& p) {
         fs::create_symlink("absent.dat", p);
         return true;
       },
       "a symbolic link to nothing"},
      {"linked-folder",
       [](const fs::path& p) {
         // This adds a second entry beside the link, which is why the folder is counted only after
         // make has run.
         fs::create_directory(p.parent_path() / "elsewhere");
         fs::create_directory_symlink("elsewhere", p);
         return true;
       },
       "a symbolic link to a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    geodex::testing::TempDir dir;
    const fs::path target = dir.Path() / "target.dat";
    // Making a device node usually needs privileges. The case is passed over with a note, as
    // GTEST_SKIP would return from the test and drop the cases after it.
    if (!c.make(target)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      continue;
    }
    // symlink_status looks at the link itself; status would follow it and report a dangling link
    // as not found.
    const auto typeBefore = fs::symlink_status(target).type();
    const int filesBefore = FilesIn(dir.Path());
    try {
      ReplaceFile(target.string(), "new bytes", {});
      ADD_FAILURE() << "replaced";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Message(), "Cannot replace \"" + target.string() + "\": it is " +
                                     std::string(c.kind) + ", not a regular file");
    }
    EXPECT_EQ(fs::symlink_status(target).type(), typeBefore);
    EXPECT_EQ(FilesIn(dir.Path()), filesBefore) << "a temporary file was left";
  }
}

// A link to a regular file: the file it names is replaced in its own folder, the link kept.
TEST(AtomicFile, ALinkToAFileReplacesTheFileItNamesAndStaysALink) {
  geodex::testing::TempDir dir;
  fs::create_directory(dir.Path() / "files");
  fs::create_directory(dir.Path() / "links");
  geodex::testing::WriteFile(dir.File("files/real.dat"), "old bytes");
  // The text of the link is resolved from the folder links, not from the working directory. The
  // separate folders let the counts below show where a temporary would have been left.
  fs::create_symlink("../files/real.dat", dir.Path() / "links/link.dat");
  ReplaceFile(dir.File("links/link.dat"), "new bytes", {});
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "links/link.dat"));
  EXPECT_EQ(fs::read_symlink(dir.Path() / "links/link.dat"), "../files/real.dat");
  EXPECT_EQ(ReadWholeFile(dir.File("files/real.dat")), "new bytes");
  EXPECT_EQ(FilesIn(dir.Path() / "files"), 1);
  EXPECT_EQ(FilesIn(dir.Path() / "links"), 1);
}

// "linked/.." is the parent of the folder the link names, as the kernel has it, not the
// folder that holds the link, as folding the text would have it.
TEST(AtomicFile, DotDotAfterALinkedFolderIsWhatTheKernelNames) {
  geodex::testing::TempDir dir;
  fs::create_directories(dir.Path() / "deep/sub");
  fs::create_directory_symlink("deep/sub", dir.Path() / "linked");
  ReplaceFile(dir.File("linked/../x.dat"), "bytes", {});
  EXPECT_EQ(ReadWholeFile(dir.File("deep/x.dat")), "bytes");
  EXPECT_FALSE(fs::exists(dir.Path() / "x.dat"));
}

TEST(AtomicFile, ARebuiltFileKeepsItsModeAndANewOneFollowsTheUmask) {
  geodex::testing::TempDir dir;
  const fs::path target = dir.Path() / "file.bin";
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    geodex::testing::WriteFile(target.string(), "old bytes");
    fs::permissions(target, mode);
    ReplaceFile(target.string(), "new bytes", {});
    EXPECT_EQ(fs::status(target).permissions(), mode) << static_cast<int>(mode);
  }
  // The umask belongs to the whole process, so the old value is kept and put back. With 027 in
  // force, 0666 loses the group's write bit and everything for others, which leaves 0640.
  const mode_t umask = ::umask(027);
  ReplaceFile(dir.File("new.bin"), "new bytes", {});
  ::umask(umask);
  EXPECT_EQ(fs::status(dir.Path() / "new.bin").permissions(), fs::perms(0640));
}

// A temporary left by a killed build goes; one that a running build holds stays, and so do
// files that only look alike.
TEST(AtomicFile, StaleTemporariesOfTheTargetGoAndHeldOnesStay) {
  geodex::testing::TempDir dir;
  const std::string target = dir.File("t.dat");
  // Only the first should go: Stale1 has six characters after .tmp-, longer1 has seven, and Other1
  // has six but belongs to u.dat.
  for (const char* name : {"t.dat.tmp-Stale1", "t.dat.tmp-longer1", "u.dat.tmp-Other1"}) {
    geodex::testing::WriteFile(dir.File(name), "scratch");
  }
  // The handle has to live to the end of the test, since being held is what spares its file.
  const std::unique_ptr<TWritableFile> held =
      TEnv::Default().CreateUnique(target + ".tmp-", std::nullopt);
  ReplaceFile(target, "bytes", {});
  EXPECT_FALSE(fs::exists(dir.Path() / "t.dat.tmp-Stale1"));
  EXPECT_TRUE(fs::exists(held->FileName())) << "a running writer's temporary was removed";
  EXPECT_TRUE(fs::exists(dir.Path() / "t.dat.tmp-longer1"));
  EXPECT_TRUE(fs::exists(dir.Path() / "u.dat.tmp-Other1"));
  EXPECT_EQ(ReadWholeFile(target), "bytes");
}

// What a command asks before it writes over a file it reads.
TEST(SameFile, MeansTheSameDeviceAndInodeWhateverThePathsSay) {
  geodex::testing::TempDir dir;
  geodex::testing::WriteFile(dir.File("a"), "x");
  geodex::testing::WriteFile(dir.File("b"), "x");
  fs::create_symlink("a", dir.Path() / "link");
  fs::create_hard_link(dir.Path() / "a", dir.Path() / "hard");
  fs::create_directory(dir.Path() / "sub");
  // A hard link and a symbolic link lead to the inode of a and count as the same, while b holds
  // equal bytes and does not. A path that leads to no file is not the same even as itself, so
  // absent against absent is false.
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {{"a", "a", true},           {"a", "link", true}, {"hard", "a", true},
               {"sub/../a", "a", true},    {"a", "b", false},   {"a", "absent", false},
               {"absent", "absent", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameFile(TEnv::Default(), dir.File(c.first), dir.File(c.second)), c.same)
        << c.first << " " << c.second;
  }
}

}  // namespace
}  // namespace geodex::tools
