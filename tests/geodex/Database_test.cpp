// geodex::Database: opening (shared, checked, nothing held afterwards), the lookups by
// number, key and text, the matched range, and agreement with TGeodex on sound files.
#include "geodex/Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geodex/Geodex.h"
#include "geodex/GeodexError.h"
#include "platform/FileStream.h"
#include "support/ReaderAnswers.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

// Ranges chosen to sit on and around the edges of the 16-bit prefixes the reader's table is
// built on: several in one prefix, one starting exactly on a prefix, a prefix with none.
const std::vector<TestRange> kRanges = {
    {0, "AA"},
    {Ip(1, 2, 0, 0), "BB"},      // exactly on a prefix
    {Ip(1, 2, 0, 7), "CC"},      // same prefix
    {Ip(1, 2, 0, 8), "DD"},      // one address wide
    {Ip(1, 2, 255, 255), "EE"},  // last address of the prefix
    {Ip(1, 3, 0, 0), "FF"},
    {Ip(9, 0, 0, 0), "GG"},  // after many prefixes without a start
};
const TestRange kTerminal{Ip(200, 0, 0, 0), "TT"};

class DatabaseFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const std::string& name = "geodex.dat") {
    const std::string path = FDir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  TempDir FDir;
};

struct TFindCase {
  uint32_t address;
  const char* code;
  uint32_t first;
  uint32_t last;
};

TEST_F(DatabaseFile, FindGivesTheCodeAndBothEndsOfTheRangeThatHoldsTheAddress) {
  const auto db = Database::Open(Write(MakeDatabase(kRanges, 2, kTerminal)));
  const TFindCase cases[] = {
      {0, "AA", 0, Ip(1, 1, 255, 255)},
      {Ip(1, 1, 255, 255), "AA", 0, Ip(1, 1, 255, 255)},
      {Ip(1, 2, 0, 0), "BB", Ip(1, 2, 0, 0), Ip(1, 2, 0, 6)},
      {Ip(1, 2, 0, 6), "BB", Ip(1, 2, 0, 0), Ip(1, 2, 0, 6)},
      {Ip(1, 2, 0, 7), "CC", Ip(1, 2, 0, 7), Ip(1, 2, 0, 7)},
      {Ip(1, 2, 0, 8), "DD", Ip(1, 2, 0, 8), Ip(1, 2, 255, 254)},
      {Ip(1, 2, 255, 255), "EE", Ip(1, 2, 255, 255), Ip(1, 2, 255, 255)},
      {Ip(1, 3, 0, 0), "FF", Ip(1, 3, 0, 0), Ip(8, 255, 255, 255)},
      {Ip(5, 5, 5, 5), "FF", Ip(1, 3, 0, 0), Ip(8, 255, 255, 255)},
      {Ip(199, 255, 255, 255), "GG", Ip(9, 0, 0, 0), Ip(199, 255, 255, 255)},
      {Ip(200, 0, 0, 0), "TT", Ip(200, 0, 0, 0), 0xffffffffu},
      {0xffffffffu, "TT", Ip(200, 0, 0, 0), 0xffffffffu},
  };
  for (const TFindCase& c : cases) {
    SCOPED_TRACE(c.address);
    Match match;
    ASSERT_TRUE(db->Find(c.address, match));
    EXPECT_EQ(match.code.View(), c.code);
    EXPECT_EQ(match.first, c.first);
    EXPECT_EQ(match.last, c.last);
    EXPECT_EQ(db->Lookup(c.address).View(), c.code);
    EXPECT_EQ(db->LookupBin(Address(c.address)).View(), c.code);
  }
  EXPECT_EQ(db->RangeCount(), 8);
  EXPECT_EQ(db->FileName(), FDir.File("geodex.dat"));
}

TEST_F(DatabaseFile, AddressesBelowTheFirstRangeHaveNoRange) {
  const std::vector<TestRange> ranges = {{Ip(1, 2, 0, 5), "AA"}, {Ip(3, 0, 0, 0), "BB"}};
  const auto db = Database::Open(Write(MakeDatabase(ranges, 1, kTerminal)));
  for (const uint32_t address : {0u, Ip(1, 1, 255, 255), Ip(1, 2, 0, 4)}) {
    Match match;
    EXPECT_FALSE(db->Find(address, match)) << address;
    try {
      db->Lookup(address);
      ADD_FAILURE() << "no error for " << address;
    } catch (const ENoRangeError& error) {
      EXPECT_NE(error.Message().find(FDir.File("geodex.dat")), std::string::npos)
          << error.Message();
    }
  }
  EXPECT_EQ(db->Lookup(Ip(1, 2, 0, 5)).View(), "AA");
}

// Random sound files of many shapes, against the described reader on the same file: every
// range start, the address before it and random addresses give the same answer or both none.
TEST_F(DatabaseFile, AnswersAsTGeodexOnRandomSoundFiles) {
  std::mt19937 engine(20261218);
  auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int count = 1 + static_cast<int>(random() % 3000);
    // Dense rounds put many starts in one prefix, sparse ones spread them over the space.
    const uint32_t spread = round % 2 == 0 ? 0xffffffffu : 0x0003ffffu;
    std::vector<uint32_t> starts;
    if (round % 3 != 0) starts.push_back(0);
    while (static_cast<int>(starts.size()) < count) starts.push_back(random() % spread);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.back() == 0xffffffffu) starts.pop_back();
    std::vector<TestRange> ranges;
    for (uint32_t start : starts) {
      ranges.push_back({start, std::string{static_cast<char>('A' + random() % 26),
                                           static_cast<char>(random() % 256)}});
    }
    const TestRange terminal{starts.back() + 1 + random() % (0xffffffffu - starts.back()), "ZZ"};
    const std::string path =
        Write(MakeDatabase(ranges, 1 + static_cast<int>(random() % 70), terminal));

    const auto db = Database::Open(path);
    const auto reference = TGeodex::Create(path);
    reference->Preload();
    std::vector<uint32_t> probes = {0, 0xffffffffu, terminal.start, terminal.start - 1};
    for (uint32_t start : starts) {
      probes.push_back(start);
      probes.push_back(start - 1);
    }
    for (int i = 0; i < 2000; ++i) probes.push_back(random() % spread);
    for (const uint32_t address : probes) {
      ASSERT_EQ(DatabaseAnswer(*db, address), TGeodexAnswer(*reference, address))
          << "address " << address;
    }
  }
}

TEST_F(DatabaseFile, LookupBinTakesExactlyFourBytes) {
  const auto db = Database::FromBytes(MakeDatabase(kRanges, 2, kTerminal), "memory");
  EXPECT_EQ(db->LookupBin(std::string("\x01\x02\x00\x07", 4)).View(), "CC");
  for (const std::string& key : {std::string(), std::string(3, '\0'), std::string(5, '\0')}) {
    EXPECT_THROW(db->LookupBin(key), EAddressError) << key.size() << " bytes";
  }
}

TEST_F(DatabaseFile, LookupOnTextTakesTheStrictDottedFormAlone) {
  const auto db = Database::FromBytes(MakeDatabase(kRanges, 2, kTerminal), "memory");
  EXPECT_EQ(db->Lookup("1.2.0.7").View(), "CC");
  EXPECT_EQ(db->Lookup("255.255.255.255").View(), "TT");
  EXPECT_EQ(db->Lookup("0.0.0.0").View(), "AA");
  // Forms a2bin takes, refused here.
  for (const char* text : {"1.2.0.07", "1.2.0.263", "1.2.0.7.", "1.2.0.7..", "01.2.0.7"}) {
    EXPECT_THROW(db->Lookup(std::string_view(text)), EAddressError) << text;
  }
}

TEST_F(DatabaseFile, ABadFileIsRefusedWithItsRuleAndOffset) {
  // Records out of order: the third record, at offset 8 + 12 + 12, repeats the second's start.
  const std::string bytes =
      MakeRaw(12, 18,
              IndexEntry(0, 0, 12) + Record(0, "AA") + Record(Ip(2, 0, 0, 0), "BB") +
                  Record(Ip(2, 0, 0, 0), "CC"));
  const std::string path = Write(bytes);
  try {
    Database::Open(path);
    FAIL() << "no error";
  } catch (const EGeodexError& error) {
    EXPECT_EQ(
        error.Message().rfind("Invalid database file \"" + path + "\": offset 32: rule 5: ", 0), 0u)
        << error.Message();
  }
  EXPECT_THROW(Database::FromBytes(bytes, "memory"), EGeodexError);
}

// The files a user may give where a database is asked for are named for what they are; a broken
// database is not taken for one of them.
TEST_F(DatabaseFile, AFileOfAnotherKindIsNamedForWhatItIs) {
  std::string mmdb(300, '\x13');
  mmdb += std::string("\xab\xcd\xefMaxMind.com") + "metadata";
  std::string testData;
  for (uint32_t i = 0; i < 50; ++i) testData += Record(i * 4096u, i % 2 ? "DE" : "--");
  std::string broken = MakeDatabase(kRanges, 2, kTerminal);
  broken[0] = '\x07';  // an index size that is not whole entries
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"mmdb", mmdb, "it is an MMDB file, not a geodex database; `geodex build` reads it"},
      {"gzip", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(40, '\xee'),
       "it is a gzip file, not a geodex database"},
      {"csv", "1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.3.255,CN\n", "it is a CSV file, not a geodex"},
      {"text", "1.0.0.0 1.0.0.255 AU\n", "it is a text file, not a geodex database"},
      {"test data", testData, "it is a test data file"},
      {"broken database", broken, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.bytes, std::string(c.name) + ".dat");
    try {
      Database::Open(path);
      FAIL() << "no error";
    } catch (const EGeodexError& error) {
      EXPECT_EQ(error.Message().rfind("Invalid database file \"" + path + "\": offset ", 0), 0u)
          << error.Message();
      if (c.says != nullptr) {
        EXPECT_NE(error.Message().find(c.says), std::string::npos) << error.Message();
      } else {
        EXPECT_EQ(error.Message().find("it is "), std::string::npos) << error.Message();
      }
    }
  }
}

TEST_F(DatabaseFile, AFileWithoutABlockIsRefused) {
  try {
    Database::FromBytes(MakeRaw(0, 6, Record(0, "AA")), "memory");
    FAIL() << "no error";
  } catch (const EGeodexError& error) {
    EXPECT_NE(error.Message().find("offset 0: rule 2: "), std::string::npos) << error.Message();
  }
}

TEST_F(DatabaseFile, AFileLargerThanTheFormatAllowsIsRefusedByItsSizeAlone) {
  // A sparse file: a sound database followed by a hole up to 2^31 bytes, which rule 1 alone
  // would accept (the file holds at least what the header asks for). It is refused before
  // any of it is read, so the test takes no time and no memory.
  const std::string path = Write(MakeDatabase(kRanges, 2, kTerminal));
  std::filesystem::resize_file(path, uintmax_t{1} << 31);
  try {
    Database::Open(path);
    FAIL() << "no error";
  } catch (const EGeodexError& error) {
    EXPECT_NE(error.Message().find("offset 2147483647: rule 1: the file holds 2147483648 bytes"),
              std::string::npos)
        << error.Message();
  }
}

TEST_F(DatabaseFile, AMissingFileIsAnOpenErrorNamingItsPath) {
  try {
    Database::Open(FDir.File("missing.dat"));
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_NE(error.Message().find("Cannot open file \"" + FDir.File("missing.dat") + "\""),
              std::string::npos)
        << error.Message();
  }
  EXPECT_THROW(Database::Open(FDir.Path().string()), EFOpenError) << "a directory";
}

TEST_F(DatabaseFile, OpensAFileThatATGeodexHoldsInDynamicModeAndHoldsNothingItself) {
  const std::string path = Write(MakeDatabase(kRanges, 2, kTerminal));
  auto holder = TGeodex::Create(path);  // dynamic mode: the file held exclusively
  const auto db = Database::Open(path);
  const auto other = Database::Open(path);
  EXPECT_EQ(db->Lookup("1.2.0.8").View(), "DD");
  EXPECT_EQ(other->Lookup("1.2.0.8").View(), "DD");
  // The holder goes on as before and still holds the file against other TGeodex objects.
  EXPECT_EQ(holder->Lookup("1.2.0.8").ToStdString(), "DD");
  EXPECT_THROW(TGeodex::Create(path), EFOpenError);

  // With the holder gone, the two live Database objects leave the file free.
  holder.reset();
  EXPECT_NO_THROW(TGeodex::Create(path));
}

TEST_F(DatabaseFile, HoldsTheRangesInAboutSixBytesEachAndTheTable) {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < 100000; ++i) ranges.push_back({i * 40000u, "DE"});
  const auto db = Database::FromBytes(MakeDatabase(ranges, 4096, {0xfffffff0u, "--"}), "memory");
  const std::size_t table = (65536 + 1) * 4;
  EXPECT_GE(db->MemoryBytes(), 100001 * 6 + table);
  EXPECT_LE(db->MemoryBytes(), 100001 * 6 + table + 4096);
}

}  // namespace
}  // namespace geodex::testing
