/*
 * Drives the database reader from opening a file to looking up addresses, once reading blocks on
 * demand and once with everything preloaded. Tests write a small database into the fixture's
 * temporary directory, open it with Create, and compare blocks, lookups and error texts with
 * expected values. The files hold an 8-byte header, 12-byte index entries and 6-byte records, so
 * offsets and lengths here are multiples of those sizes unless a test breaks them on purpose. An
 * open dynamic database holds its file exclusively, so a test must destroy or preload one object
 * before it opens the same path again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ReaderFixture.h"
#include "geodex/GeodexError.h"
#include "platform/FileStream.h"
#include "support/FaultEnv.h"

namespace geodex::testing {
namespace {

using ReaderTest = DatabaseTest;

TEST_F(ReaderTest, EmptyNameOpensGeodexDatInTheWorkingDirectory) {
  WriteExample();
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed only around Create and
  // put back before any assertion that could leave the test early.
  std::filesystem::current_path(FDir.Path());
  std::unique_ptr<TGeodex> db;
  // EXPECT_NO_THROW catches an exception from Create, so the line that restores the directory
  // still runs.
  EXPECT_NO_THROW(db = TGeodex::Create(""));
  std::filesystem::current_path(cwd);
  ASSERT_NE(db, nullptr);
  // The name is reported as a full path although none was given, and it still holds after the
  // directory has changed back.
  EXPECT_EQ(db->FileName(), FDir.File("geodex.dat"));
  EXPECT_EQ(db->Lookup("10.0.1.1").View(), "BB");
}

TEST_F(ReaderTest, MissingFileIsEFOpenErrorWithTheFullPath) {
  EXPECT_EQ(
      ErrorOf([&] { TGeodex::Create(FDir.File("none.dat")); }),
      "EFOpenError: Cannot open file \"" + FDir.File("none.dat") + "\". No such file or directory");
}

TEST_F(ReaderTest, HoldsTheFileExclusivelyUntilPreloadOrDestruction) {
  const std::string path = WriteExample();
  auto first = TGeodex::Create(path);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(ErrorOf([&] { TGeodex::Create(path); }).rfind("EFOpenError: Cannot open file", 0), 0u);
  first->Preload();
  EXPECT_TRUE(first->IsPreloaded());
  auto second = TGeodex::Create(path);
  EXPECT_EQ(ErrorOf([&] { TGeodex::Create(path); }).rfind("EFOpenError", 0), 0u);
  // The second object is still dynamic, so only its destruction frees the file; the first gave it
  // up in Preload.
  second.reset();
  EXPECT_NO_THROW(TGeodex::Create(path));
  EXPECT_EQ(first->Lookup("10.1.5.1").View(), "DD") << "preloaded lookups need no file";
}

TEST_F(ReaderTest, GetBlockDeliversTheBlockAndItsSuccessorRecord) {
  auto db = TGeodex::Create(WriteExample());
  EXPECT_EQ(db->IndexCount(), 3);
  EXPECT_EQ(db->CachedBlockCount(), 0) << "Create loads no block";
  const auto ranges = ExampleRanges();
  for (std::size_t block = 0; block < 3; ++block) {
    std::string expected;
    for (std::size_t i = 3 * block; i < 3 * block + 3; ++i)
      expected += Record(ranges[i].start, ranges[i].code);
    expected += block < 2 ? Record(ranges[3 * block + 3].start, ranges[3 * block + 3].code)
                          : Record(kExampleTerminal.start, kExampleTerminal.code);
    // A block is three records of 6 bytes, so block 1 starts at 18. Asking for 18 bytes yields 24:
    // the block and the record after it, which for the last block is the terminal record.
    EXPECT_EQ(db->GetBlock(static_cast<int32_t>(18 * block), 18).ToStdString(), expected)
        << "block " << block;
  }
}

TEST_F(ReaderTest, ACachedBlockIsNotReadAgainWhateverLengthIsAsked) {
  TFaultEnv env;
  auto db = TGeodex::Create(WriteExample(), env);
  const ByteString first = db->GetBlock(18, 18);
  // Armed after the first GetBlock, so any further read fails; the second request can succeed only
  // from the cache.
  env.FailNth(TFaultKind::kRead, 1, /*fromThenOn=*/true);
  // The offset alone finds the cached block: asking for 6 bytes still returns all 24.
  const ByteString again = db->GetBlock(18, 6);
  EXPECT_EQ(again.View(), first.View());
  EXPECT_EQ(again.Data(), first.Data()) << "the cache hands out its own bytes";
  EXPECT_EQ(db->CachedBlockCount(), 1);
}

TEST_F(ReaderTest, PreloadKeepsBlocksAndLastRangeFromDynamicLookups) {
  auto db = TGeodex::Create(WriteExample());
  EXPECT_EQ(db->Lookup("10.0.1.7").View(), "BB");
  const ByteString loadedBefore = db->GetBlock(18, 18);
  const ByteString lastRange = db->LastRange();
  db->Preload();
  EXPECT_EQ(db->CachedBlockCount(), 3);
  EXPECT_EQ(db->GetBlock(18, 18).Data(), loadedBefore.Data()) << "an earlier block stays as it was";
  EXPECT_EQ(db->LastRange().View(), lastRange.View());
  db->Preload();  // a second call does nothing
  EXPECT_EQ(db->CachedBlockCount(), 3);
  EXPECT_EQ(db->Lookup("10.0.1.255").View(), "BB");
}

TEST_F(ReaderTest, ZeroIndexSizeOpensButAnswersNothing) {
  const std::string path = Write(MakeRaw(0, 6, Record(0, "AA")));
  for (bool preload : {false, true}) {
    auto db = TGeodex::Create(path);
    EXPECT_EQ(db->IndexCount(), 0);
    if (preload) db->Preload();
    EXPECT_EQ(db->CachedBlockCount(), 0);
    EXPECT_EQ(ErrorOf([&] { db->Lookup("1.2.3.4"); }), "Exception: Binary find failure");
    EXPECT_TRUE(db->LastRange().IsEmpty());
  }
}

TEST_F(ReaderTest, IndexBytesBeyondTheLastWholeEntryAreIgnored) {
  const std::string data = Record(0, "AA") + Record(Ip(1, 0, 0, 0), "BB");
  const std::string index = IndexEntry(0, 0, 6) + "\x01\x02\x03\x04\x05";
  // 17 bytes of index make one whole entry of 12 and 5 left over. The data still begins after all
  // 17, so the leftover bytes count for its position though not for IndexCount.
  const std::string path = Write(MakeRaw(17, static_cast<int32_t>(data.size()), index + data));
  for (bool preload : {false, true}) {
    auto db = TGeodex::Create(path);
    EXPECT_EQ(db->IndexCount(), 1);
    if (preload) {
      db->Preload();
      EXPECT_EQ(db->CachedBlockCount(), 1);
    }
    EXPECT_EQ(db->Lookup("0.1.2.3").View(), "AA");
    EXPECT_EQ(db->Lookup("2.0.0.0").View(), "BB");
  }
}

TEST_F(ReaderTest, ShortDataSizeCutsPreloadedBlocksButNotDynamicOnes) {
  // Two blocks of one record each and a terminal record, with a data size that ends inside
  // the second block's successor record.
  const std::string data =
      Record(0, "AA") + Record(Ip(1, 0, 0, 0), "BB") + Record(Ip(2, 0, 0, 0), "TT");
  const std::string index = IndexEntry(0, 0, 6) + IndexEntry(Ip(1, 0, 0, 0), 6, 6);
  // The data size says 9 while 18 bytes follow the index. Preload stops at 9, so block 0 keeps 9
  // of its 12 bytes and block 1, from offset 6, keeps 3. A dynamic read is bounded by the file and
  // gets all 12.
  const std::string path = Write(MakeRaw(24, 9, index + data));

  auto dynamic = TGeodex::Create(path);
  EXPECT_EQ(dynamic->GetBlock(6, 6).ToStdString(), data.substr(6, 12));
  EXPECT_EQ(dynamic->Lookup("3.0.0.0").View(), "TT");
  // Frees the file; the next Create on this path would fail while it is held.
  dynamic.reset();

  auto preloaded = TGeodex::Create(path);
  preloaded->Preload();
  EXPECT_EQ(preloaded->GetBlock(0, 6).ToStdString(), data.substr(0, 9));
  EXPECT_EQ(preloaded->GetBlock(6, 6).ToStdString(), data.substr(6, 3));
  EXPECT_EQ(ErrorOf([&] { preloaded->Lookup("3.0.0.0"); }), "Exception: Binary find failure")
      << "a block cut below one record has nothing to search";
  // The 9 bytes left of block 0 still hold one whole record, which is enough to answer.
  EXPECT_EQ(preloaded->Lookup("0.0.0.1").View(), "AA");
}

TEST_F(ReaderTest, MalformedHeadersRaiseEGeodexErrorAndReleaseTheFile) {
  const std::string body = IndexEntry(0, 0, 6) + Record(0, "AA") + Record(Ip(1, 0, 0, 0), "BB");
  struct Case {
    const char* name;
    std::string bytes;
    const char* what;
  };
  // The body is 24 bytes, so the file has 32. An index size of 1000 describes 8 + 1000 + 12 = 1020
  // bytes, and a data size of 13 describes 8 + 12 + 13 = 33, one too many. Two sizes of 0x7ffffff0
  // would wrap in 32-bit arithmetic, so the sum has to be taken wider.
  const Case cases[] = {
      {"empty", "", "shorter than its 8-byte header"},
      {"seven bytes", std::string(7, '\0'), "shorter than its 8-byte header"},
      {"negative index size", MakeRaw(-1, 12, body), "negative index size -1"},
      {"negative data size", MakeRaw(12, -1, body), "negative data size -1"},
      {"sizes past 2 GiB", MakeRaw(0x7fffffff, 12, body), "reach past 2 GiB"},
      {"sum overflows", MakeRaw(0x7ffffff0, 0x7ffffff0, body), "reach past 2 GiB"},
      {"index past the file", MakeRaw(1000, 12, body), "the header describes 1020 bytes"},
      {"data past the file", MakeRaw(12, 13, body), "the header describes 33 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.bytes, "bad.dat");
    const std::string error = ErrorOf([&] { TGeodex::Create(path); });
    EXPECT_EQ(error.rfind("EGeodexError: Invalid database file \"" + path + "\": ", 0), 0u)
        << c.name << ": " << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << c.name << ": " << error;
    // Opening is exclusive, so this succeeds only if the failed Create closed its handle.
    EXPECT_NO_THROW(TFileStream{path}) << c.name << ": the failed Create left the file locked";
  }
}

TEST_F(ReaderTest, BadBlockRequestsRaiseAndCacheNothing) {
  auto db = TGeodex::Create(WriteExample());
  struct Case {
    int32_t offset, length;
    const char* what;
  };
  // The data is 60 bytes: nine records and the terminal one. Offset 54 with length 6 also needs a
  // successor, which would end at 66.
  const Case cases[] = {
      {-6, 6, "negative offset"},
      {0, -6, "negative length"},
      {0, 0x7ffffff0, "reaches past the end of the file"},
      {54, 6, "reaches past the end of the file"},  // the terminal record has no successor
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf([&] { db->GetBlock(c.offset, c.length); });
    EXPECT_EQ(error.rfind("EGeodexError: Invalid database file", 0), 0u) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
  EXPECT_EQ(db->CachedBlockCount(), 0);
  EXPECT_EQ(db->Lookup("10.0.2.3").View(), "AA") << "the object stays usable";
}

TEST_F(ReaderTest, AShortReadIsAnErrorNotAShortBlock) {
  TFaultEnv env;
  auto db = TGeodex::Create(WriteExample(), env);
  // Set after Create, so the reads of header and index don't count and the failure hits the block
  // read of the first lookup. It strikes once, so the same lookup then succeeds.
  env.FailNth(TFaultKind::kRead, 1);
  EXPECT_NE(ErrorOf([&] { db->Lookup("10.0.1.1"); }).find("could not be read in full"),
            std::string::npos);
  EXPECT_EQ(db->CachedBlockCount(), 0);
  EXPECT_EQ(db->Lookup("10.0.1.1").View(), "BB");
}

TEST_F(ReaderTest, PreloadOfAnEntryWithANegativeOffsetFailsAndStaysDynamic) {
  const std::string data =
      Record(0, "AA") + Record(Ip(1, 0, 0, 0), "BB") + Record(Ip(2, 0, 0, 0), "TT");
  // The first entry is sound and the second points 6 bytes before the data, so Preload fails after
  // it has stored one block.
  const std::string index = IndexEntry(0, 0, 6) + IndexEntry(Ip(1, 0, 0, 0), -6, 6);
  auto db = TGeodex::Create(Write(MakeRaw(24, 18, index + data)));
  const std::string error = ErrorOf([&] { db->Preload(); });
  EXPECT_NE(error.find("index entry 1 has a negative block offset"), std::string::npos) << error;
  EXPECT_FALSE(db->IsPreloaded());
  EXPECT_EQ(db->CachedBlockCount(), 1) << "blocks stored before the failure stay";
  EXPECT_EQ(db->Lookup("0.0.0.9").View(), "AA");
}

}  // namespace
}  // namespace geodex::testing
