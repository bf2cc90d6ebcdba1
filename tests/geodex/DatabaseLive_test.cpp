// geodex::LiveDatabase on one thread: what Reload swaps in, and what a failed Reload keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "geodex/GeodexError.h"
#include "geodex/LiveDatabase.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

std::string Version(const char* code) {
  return MakeDatabase({{0, code}, {Ip(10, 0, 0, 0), "XX"}}, 1, {Ip(20, 0, 0, 0), "--"});
}

class LiveDatabaseTest : public ::testing::Test {
 protected:
  // As the builder writes: a new file renamed over the name, never the old one rewritten in
  // place under a mapping (Database.h).
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = FDir.File(name);
    WriteFile(path + ".new", bytes);
    std::filesystem::rename(path + ".new", path);
    return path;
  }
  TempDir FDir;
};

TEST_F(LiveDatabaseTest, ReloadSwapsInTheFileAsItIsNowAndHoldersKeepTheOldOne) {
  const std::string path = Write("geodex.dat", Version("AA"));
  LiveDatabase live(path);
  const std::shared_ptr<const Database> before = live.Current();
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "AA");

  // Replaced as the builder does it: a new file renamed over the name.
  std::filesystem::rename(Write("next.dat", Version("BB")), path);
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "AA") << "nothing changes before Reload";
  live.Reload();
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "BB");
  EXPECT_EQ(live.Lookup(Ip(10, 0, 0, 1)).View(), "XX");
  EXPECT_EQ(before->Lookup("1.2.3.4").View(), "AA") << "a holder's database stays whole";
  EXPECT_NE(live.Current(), before);
}

TEST_F(LiveDatabaseTest, AFailedReloadRaisesAndKeepsTheOldDatabase) {
  const std::string path = Write("geodex.dat", Version("AA"));
  LiveDatabase live(path);
  const std::shared_ptr<const Database> before = live.Current();

  Write("geodex.dat", Version("BB").substr(0, 20));  // cut short: rule 1
  EXPECT_THROW(live.Reload(), EGeodexError);
  EXPECT_EQ(live.Current(), before);

  std::filesystem::remove(path);
  EXPECT_THROW(live.Reload(), EFOpenError);
  EXPECT_THROW(live.Reload(FDir.File("missing.dat")), EFOpenError);
  EXPECT_EQ(live.Current(), before);
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "AA");

  // Once the file is back, Reload() still goes to the first name, not the failed one.
  Write("geodex.dat", Version("CC"));
  live.Reload();
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "CC");
}

TEST_F(LiveDatabaseTest, ReloadWithANameSwitchesToThatFileForLaterReloads) {
  LiveDatabase live(Write("a.dat", Version("AA")));
  const std::string other = Write("b.dat", Version("BB"));
  live.Reload(other);
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "BB");
  EXPECT_EQ(live.Current()->FileName(), other);
  Write("b.dat", Version("CC"));
  live.Reload();
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "CC");
}

// Each thread keeps the database it last used: it must never answer from one object's
// database through another, nor through a new object made where an old one was.
TEST_F(LiveDatabaseTest, SeveralObjectsOnOneThreadEachAnswerFromTheirOwnDatabase) {
  LiveDatabase first(Write("a.dat", Version("AA")));
  LiveDatabase second(Write("b.dat", Version("BB")));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.Lookup("1.2.3.4").View(), "AA");
    EXPECT_EQ(second.Lookup("1.2.3.4").View(), "BB");
  }
  const char* codes[] = {"CC", "DD", "EE"};
  for (const char* code : codes) {
    // The same storage each time, for a fresh object on another file.
    std::optional<LiveDatabase> live;
    live.emplace(Write(std::string(code) + ".dat", Version(code)));
    EXPECT_EQ(live->Lookup("1.2.3.4").View(), code);
  }
}

TEST_F(LiveDatabaseTest, TheFirstOpenRaisesAsDatabaseOpen) {
  EXPECT_THROW(LiveDatabase(FDir.File("missing.dat")), EFOpenError);
  EXPECT_THROW(LiveDatabase(Write("bad.dat", MakeRaw(0, 6, Record(0, "AA")))), EGeodexError);
}

}  // namespace
}  // namespace geodex::testing
