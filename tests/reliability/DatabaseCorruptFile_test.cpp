// The shared reader (Database) on the table of bad files and the two sweeps of a sound file:
// every file that breaks a rule is refused with the rule and the offset where it shows, and
// every file it opens answers as TGeodex does on it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Geodex.h"
#include "geodex/GeodexError.h"
#include "reliability/BadFiles.h"
#include "reliability/FileOracle.h"
#include "support/ReaderAnswers.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

struct TRefusal {
  int rule;
  int64_t offset;
};

// Where each file of the table breaks the format first, worked out by hand from its bytes
// (header at 0, index entries at 8 and 20, their offset and length fields 4 and 8 further).
const std::map<std::string, TRefusal> kRefusals = {
    {"Empty", {1, 0}},
    {"HeaderCutTo1Bytes", {1, 0}},
    {"HeaderCutTo2Bytes", {1, 0}},
    {"HeaderCutTo3Bytes", {1, 0}},
    {"HeaderCutTo4Bytes", {1, 0}},
    {"HeaderCutTo5Bytes", {1, 0}},
    {"HeaderCutTo6Bytes", {1, 0}},
    {"HeaderCutTo7Bytes", {1, 0}},
    {"IndexSizeMinus1", {1, 0}},
    {"DataSizeMinus1", {1, 4}},
    {"IndexSizeInt32Max", {1, 0}},
    {"DataSizeInt32Max", {1, 0}},
    {"SizesSumPastInt32", {1, 0}},
    {"SizesSumWrapsBelowFileSize", {1, 0}},
    {"IndexPastTheFile", {1, 56}},  // the first byte the file lacks
    {"DataPastTheFile", {1, 56}},
    {"BothSizesZero", {2, 0}},  // no block
    {"IndexSizeZero", {2, 0}},
    {"IndexShorterThanOneEntry", {2, 0}},
    {"IndexSizeNotAMultipleOf12", {2, 0}},
    {"NegativeBlockOffset", {6, 24}},
    {"BlockOffsetInt32Min", {6, 24}},
    {"NegativeBlockLength", {4, 28}},
    {"BlockOffsetPastTheFile", {6, 24}},
    {"BlockOffsetPastTheDataSection", {6, 24}},
    {"BlockLengthPastTheFile", {6, 28}},
    {"BlockLengthInt32Max", {6, 28}},
    {"BlockOffsetAndLengthWrap", {6, 28}},
    {"DataStartPlusOffsetWraps", {6, 24}},
    {"ZeroLengthBlock", {4, 28}},
    {"OddLengthBlock", {6, 16}},
    {"BlockShorterThanOneRecord", {6, 16}},
    {"RecordsOutOfOrder", {3, 8}},  // entry 0 names 0.0.0.0, its block starts at 1.0.0.0
    {"RecordsRepeated", {5, 44}},   // record 2, at 8 + 24 + 12
    {"IndexEntriesOutOfOrder", {6, 12}},
    {"EntryStartBelowItsBlock", {3, 20}},
    {"TwoEntriesOneOffset", {6, 24}},
    {"DataSizeShortFileEndsWithIt", {6, 16}},
    {"DataSizeShortFileHoldsTheRest", {6, 16}},
    {"DataSizeCutsTheFirstBlock", {6, 16}},
};

// "" when Database takes the bytes, else the message of the EGeodexError it raises.
std::string Refusal(const std::string& bytes) {
  try {
    Database::FromBytes(bytes, "sweep");
  } catch (const EGeodexError& error) {
    return error.Message();
  }
  return "";
}

// Database and TGeodex (both modes) on the same sound file answer alike at every address.
void ExpectAnswersLikeTGeodex(const std::string& path, const std::vector<uint32_t>& addresses,
                              const std::string& label) {
  const auto db = Database::Open(path);
  for (const bool preload : {false, true}) {
    const auto reference = TGeodex::Create(path);
    if (preload) reference->Preload();
    for (const uint32_t address : addresses) {
      ASSERT_EQ(DatabaseAnswer(*db, address), TGeodexAnswer(*reference, address))
          << label << (preload ? " (preload)" : " (dynamic)") << ", address " << address;
    }
  }
}

class DatabaseCorruptFileTest : public ::testing::Test {
 protected:
  TempDir FDir;
};

TEST_F(DatabaseCorruptFileTest, TheBaseFileAnswersAsItsRecordsSay) {
  const auto db = Database::FromBytes(kBase, "base");
  std::string answers;
  for (const uint32_t address : kProbes) {
    answers += (answers.empty() ? "" : " ") + std::string(db->Lookup(address).View());
  }
  EXPECT_EQ(answers, kSoundAnswers);
}

TEST_F(DatabaseCorruptFileTest, EachBadFileIsRefusedWithItsRuleAndOffset) {
  for (const TBadFile& file : BadFiles()) {
    SCOPED_TRACE(file.name);
    const auto expected = kRefusals.find(file.name);
    ASSERT_NE(expected, kRefusals.end()) << "a bad file without its expected refusal";
    const std::string path = FDir.File(file.name + ".dat");
    WriteFile(path, file.bytes);
    try {
      Database::Open(path);
      ADD_FAILURE() << "opened";
    } catch (const EGeodexError& error) {
      const std::string prefix = "Invalid database file \"" + path + "\": offset " +
                                 std::to_string(expected->second.offset) + ": rule " +
                                 std::to_string(expected->second.rule) + ": ";
      EXPECT_EQ(error.Message().rfind(prefix, 0), 0u) << error.Message();
    }
  }
}

TEST_F(DatabaseCorruptFileTest, EveryPrefixOfASoundFileIsRefusedAndTheWholeFileAnswers) {
  const std::string file = SweepFile();
  for (std::size_t size = 0; size < file.size(); ++size) {
    const std::string message = Refusal(file.substr(0, size));
    EXPECT_NE(message.find(": rule 1: "), std::string::npos)
        << "prefix of " << size << " bytes: " << (message.empty() ? "opened" : message);
  }
  const std::string path = FDir.File("whole.dat");
  WriteFile(path, file);
  ExpectAnswersLikeTGeodex(path, SweepProbes(), "whole file");
}

TEST_F(DatabaseCorruptFileTest, EveryByteChangedInTurnIsRefusedOrAnswersAsTGeodex) {
  const std::string file = SweepFile();
  const TFileOracle sound(file);
  const int64_t dataStart = sound.DataStart();
  const std::string path = FDir.File("changed.dat");
  int opened = 0;
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const int mask : {0xff, 0x80, 0x01}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      const std::string label = "byte " + std::to_string(at) + " ^ " + std::to_string(mask);
      const std::string message = Refusal(changed);
      // A code byte of a record carries no rule: the file stays sound.
      const auto position = static_cast<int64_t>(at);
      const bool codeByte = position >= dataStart && (position - dataStart) % 6 >= 4;
      if (!message.empty()) {
        EXPECT_FALSE(codeByte) << label << " refused: " << message;
        EXPECT_NE(message.find(": rule "), std::string::npos) << label << ": " << message;
        continue;
      }
      EXPECT_TRUE(TFileOracle(changed).HeaderFits()) << label;
      ++opened;
      WriteFile(path, changed);
      std::vector<uint32_t> addresses = SweepProbes();
      for (std::size_t record = 0;
           record * 6 + 6 <= file.size() - static_cast<std::size_t>(dataStart); ++record) {
        const char* start = changed.data() + dataStart + record * 6;
        addresses.push_back(format::ReadAddress(start));
      }
      ExpectAnswersLikeTGeodex(path, addresses, label);
    }
  }
  EXPECT_GT(opened, 0) << "no changed file was sound: the sweep proves nothing about answers";
}

}  // namespace
}  // namespace geodex::testing
