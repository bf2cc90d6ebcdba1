// Bad database files, each named after the check it trips, read in both loading modes: what
// Create, Preload and a fixed sequence of lookups do. Then two sweeps over a small sound
// file: every prefix of it, and every byte of it changed in turn.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reliability/ReaderRun.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

// The base file: records 0.0.0.0 AA, 1.0.0.0 BB | 2.0.0.0 CC, terminal 3.0.0.0 TT, in two
// blocks (offsets 0 and 12, lengths 12 and 6). Its sections are 24 bytes each.
const std::string kA = Record(0, "AA");
const std::string kB = Record(Ip(1, 0, 0, 0), "BB");
const std::string kC = Record(Ip(2, 0, 0, 0), "CC");
const std::string kT = Record(Ip(3, 0, 0, 0), "TT");
const std::string kData = kA + kB + kC + kT;
const std::string kEntry0 = IndexEntry(0, 0, 12);
const std::string kEntry1 = IndexEntry(Ip(2, 0, 0, 0), 12, 6);
const std::string kIndex = kEntry0 + kEntry1;
const std::string kBase = MakeRaw(24, 24, kIndex + kData);

// Looked up in this order on one object, so the last-range record carries from one to the
// next: a range start, inside a range, a block's first record, the terminal record, the top
// of the space, then back to the first block after a spent last range.
const std::vector<uint32_t> kProbes = {
    0, Ip(1, 0, 0, 5), Ip(2, 0, 0, 0), Ip(3, 0, 0, 0), Ip(255, 255, 255, 255), Ip(0, 0, 0, 1)};
constexpr const char* kSoundAnswers = "AA BB CC TT TT AA";

std::string Entry1(int32_t offset, int32_t length) {
  return IndexEntry(Ip(2, 0, 0, 0), offset, length);
}
std::string WithEntry1(const std::string& entry1) {
  return MakeRaw(24, 24, kEntry0 + entry1 + kData);
}

struct TBadFile {
  std::string name;
  std::string bytes;
  std::string create;   // a part of Create's EGeodexError message, or "" when it opens
  std::string preload;  // a part of Preload's EGeodexError message, or ""
  // The lookups, space-separated: a code; "find" for "Binary find failure"; "block" for an
  // EGeodexError; "*" for a file whose answers the format leaves open (the checks every
  // file passes still apply).
  std::string dynamic;
  std::string preloaded;  // "=" for the same as dynamic
};

std::vector<TBadFile> BadFiles() {
  std::vector<TBadFile> files = {
      {"Empty", "", "shorter than its 8-byte header", "", "", ""},
  };
  for (std::size_t size = 1; size < 8; ++size) {
    files.push_back({"HeaderCutTo" + std::to_string(size) + "Bytes", kBase.substr(0, size),
                     "shorter than its 8-byte header", "", "", ""});
  }
  const std::vector<TBadFile> more = {
      // Header sizes.
      {"IndexSizeMinus1", MakeRaw(-1, 24, kIndex + kData), "negative index size -1", "", "", ""},
      {"DataSizeMinus1", MakeRaw(24, -1, kIndex + kData), "negative data size -1", "", "", ""},
      {"IndexSizeInt32Max", MakeRaw(0x7fffffff, 24, kIndex + kData), "past 2 GiB", "", "", ""},
      {"DataSizeInt32Max", MakeRaw(24, 0x7fffffff, kIndex + kData), "past 2 GiB", "", "", ""},
      {"SizesSumPastInt32", MakeRaw(0x40000000, 0x40000000, kIndex + kData), "past 2 GiB", "", "",
       ""},
      // 8 + both sizes is 2^32 + 6: a 32-bit sum would wrap to 6, inside the file.
      {"SizesSumWrapsBelowFileSize", MakeRaw(0x7fffffff, 0x7fffffff, kIndex + kData), "past 2 GiB",
       "", "", ""},
      {"IndexPastTheFile", MakeRaw(1000, 24, kIndex + kData), "the header describes", "", "", ""},
      {"DataPastTheFile", MakeRaw(24, 25, kIndex + kData), "the header describes", "", "", ""},
      {"BothSizesZero", MakeRaw(0, 0, ""), "", "", "find find find find find find", "="},
      {"IndexSizeZero", MakeRaw(0, 24, kData), "", "", "find find find find find find", "="},
      {"IndexShorterThanOneEntry", MakeRaw(11, 24, kIndex.substr(0, 11) + kData), "", "",
       "find find find find find find", "="},
      {"IndexSizeNotAMultipleOf12", MakeRaw(30, 24, kIndex + "\x7f\x7f\x7f\x7f\x7f\x7f" + kData),
       "", "", kSoundAnswers, "="},
      // Index entries.
      {"NegativeBlockOffset", WithEntry1(Entry1(-6, 6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"BlockOffsetInt32Min", WithEntry1(Entry1(INT32_MIN, 6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"NegativeBlockLength", WithEntry1(Entry1(12, -6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"BlockOffsetPastTheFile", WithEntry1(Entry1(1000, 6)), "", "", "AA BB block block block AA",
       "AA BB find find find AA"},
      // The block lies after the data section, in bytes the file still holds: dynamic mode
      // reads them (records 5.0.0.0 XX, 6.0.0.0 YY), preload mode cuts it to nothing.
      {"BlockOffsetPastTheDataSection",
       WithEntry1(Entry1(24, 6)) + Record(Ip(5, 0, 0, 0), "XX") + Record(Ip(6, 0, 0, 0), "YY"), "",
       "", "AA BB find find YY AA", "AA BB find find find AA"},
      {"BlockLengthPastTheFile", WithEntry1(Entry1(12, 600)), "", "", "AA BB block block block AA",
       kSoundAnswers},
      {"BlockLengthInt32Max", WithEntry1(Entry1(12, 0x7fffffff)), "", "",
       "AA BB block block block AA", kSoundAnswers},
      {"BlockOffsetAndLengthWrap", WithEntry1(Entry1(0x7ffffffa, 0x7ffffffa)), "", "",
       "AA BB block block block AA", "AA BB find find find AA"},
      {"DataStartPlusOffsetWraps", WithEntry1(Entry1(0x7ffffff0, 6)), "", "",
       "AA BB block block block AA", "AA BB find find find AA"},
      // Blocks. A zero-length block is its successor record alone.
      {"ZeroLengthBlock", WithEntry1(Entry1(12, 0)), "", "", "AA BB CC CC CC AA", "="},
      // 7 bytes: two whole records and one stray byte, which spends the last range.
      {"OddLengthBlock", MakeRaw(24, 24, IndexEntry(0, 0, 7) + kEntry1 + kData), "", "",
       kSoundAnswers, "="},
      // 5 bytes: the block string holds one whole record, so 1.0.0.5 lands on 0.0.0.0.
      {"BlockShorterThanOneRecord", MakeRaw(24, 24, IndexEntry(0, 0, 5) + kEntry1 + kData), "", "",
       "AA AA CC TT TT AA", "="},
      // Order: the format leaves the answers open.
      {"RecordsOutOfOrder", MakeRaw(24, 24, kIndex + kB + kA + kC + kT), "", "", "* * * * * *",
       "="},
      {"RecordsRepeated",
       MakeRaw(24, 30, kEntry0 + IndexEntry(Ip(1, 0, 0, 0), 12, 12) + kA + kB + kB + kC + kT), "",
       "", "* * * * * *", "="},
      {"IndexEntriesOutOfOrder", MakeRaw(24, 24, kEntry1 + kEntry0 + kData), "", "", "* * * * * *",
       "="},
      {"EntryStartBelowItsBlock", WithEntry1(IndexEntry(Ip(1, 5, 0, 0), 12, 6)), "", "",
       "* * * * * *", "="},
      {"TwoEntriesOneOffset", WithEntry1(IndexEntry(Ip(2, 0, 0, 0), 0, 6)), "", "", "* * * * * *",
       "="},
      // A data size smaller than the blocks need.
      {"DataSizeShortFileEndsWithIt", MakeRaw(24, 12, kIndex + kA + kB), "", "",
       "block block block block block block", "AA BB find find find AA"},
      {"DataSizeShortFileHoldsTheRest", MakeRaw(24, 12, kIndex + kData), "", "", kSoundAnswers,
       "AA BB find find find AA"},
      // The cut falls inside the first block: both modes answer 1.0.0.5, differently.
      {"DataSizeCutsTheFirstBlock", MakeRaw(24, 6, kIndex + kData), "", "", kSoundAnswers,
       "AA AA find find find AA"},
  };
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

void ExpectLookups(const std::vector<std::string>& lookups, const std::string& expected,
                   const std::string& label) {
  const std::vector<std::string> tokens = Tokens(expected);
  ASSERT_EQ(lookups.size(), tokens.size()) << label;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& got = lookups[i];
    const std::string& want = tokens[i];
    if (want == "*") continue;
    if (want == "find") {
      EXPECT_EQ(got, "!Exception: Binary find failure") << label << ", lookup " << i;
    } else if (want == "block") {
      EXPECT_EQ(got.rfind("!EGeodexError: ", 0), 0u) << label << ", lookup " << i << ": " << got;
    } else {
      EXPECT_EQ(got, want) << label << ", lookup " << i;
    }
  }
}

class CorruptFileTest : public ::testing::Test {
 protected:
  TempDir FDir;
};

TEST(FileOracleTest, AllowsTheCodesOfRecordsInBlockStringsAndNothingElse) {
  const TFileOracle base(kBase);
  for (const char* code : {"AA", "BB", "CC", "TT"}) EXPECT_TRUE(base.MayAnswer(code)) << code;
  // Bytes of the file that are not at a code position of any block string.
  for (const std::string& code : {std::string("ZZ"), std::string(2, '\0'), std::string("\x18\0", 2),
                                  std::string("\x01\0", 2)}) {
    EXPECT_FALSE(base.MayAnswer(code));
  }
  EXPECT_TRUE(base.ModesAgree());
  const std::string trailing =
      WithEntry1(Entry1(24, 6)) + Record(Ip(5, 0, 0, 0), "XX") + Record(Ip(6, 0, 0, 0), "YY");
  const TFileOracle past(trailing);
  EXPECT_TRUE(past.MayAnswer("YY")) << "dynamic mode reads past the data section";
  EXPECT_FALSE(past.MayAnswer("TT")) << "no block string holds the terminal record any more";
  EXPECT_FALSE(past.ModesAgree());
  EXPECT_FALSE(TFileOracle(MakeRaw(24, 25, kIndex + kData)).HeaderFits());
}

TEST_F(CorruptFileTest, TheBaseFileAnswersAsItsRecordsSay) {
  TReaderRun dynamic, preload;
  CheckBothModes(FDir.File("base.dat"), kBase, kProbes, "base", &dynamic, &preload);
  ExpectLookups(dynamic.lookups, kSoundAnswers, "dynamic");
  ExpectLookups(preload.lookups, kSoundAnswers, "preload");
}

TEST_F(CorruptFileTest, EachBadFileTripsItsCheckInBothModes) {
  for (const TBadFile& file : BadFiles()) {
    SCOPED_TRACE(file.name);
    const std::string path = FDir.File(file.name + ".dat");
    TReaderRun dynamic, preload;
    CheckBothModes(path, file.bytes, kProbes, file.name, &dynamic, &preload);
    if (!file.create.empty()) {
      EXPECT_TRUE(NamesTheFile(dynamic.create, "EGeodexError", path));
      EXPECT_NE(dynamic.create.find(file.create), std::string::npos) << dynamic.create;
      EXPECT_TRUE(dynamic.lookups.empty());
      continue;
    }
    ASSERT_EQ(dynamic.create, "");
    if (file.preload.empty()) {
      EXPECT_EQ(preload.preload, "");
    } else {
      EXPECT_NE(preload.preload.find(file.preload), std::string::npos) << preload.preload;
    }
    ExpectLookups(dynamic.lookups, file.dynamic, "dynamic");
    ExpectLookups(preload.lookups, file.preloaded == "=" ? file.dynamic : file.preloaded,
                  "preload");
  }
}

// A file of several blocks, small enough to sweep byte by byte.
std::string SweepFile() {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < 10; ++i) {
    ranges.push_back({i * 0x18000000u, std::string{static_cast<char>('A' + i), 'x'}});
  }
  return MakeDatabase(ranges, 3, {0xf0000000u, "TT"});
}

std::vector<uint32_t> SweepProbes() {
  std::vector<uint32_t> probes = {0, 0xffffffffu, 0xf0000000u, 0xefffffffu};
  for (uint32_t i = 0; i < 10; ++i) {
    probes.push_back(i * 0x18000000u);
    probes.push_back(i * 0x18000000u + 0x01000000u);
  }
  return probes;
}

TEST_F(CorruptFileTest, EveryPrefixOfASoundFileIsRefusedByCreate) {
  const std::string file = SweepFile();
  const std::string path = FDir.File("prefix.dat");
  for (std::size_t size = 0; size < file.size(); ++size) {
    const std::string label = "prefix of " + std::to_string(size) + " bytes";
    TReaderRun dynamic;
    CheckBothModes(path, file.substr(0, size), SweepProbes(), label, &dynamic);
    EXPECT_TRUE(NamesTheFile(dynamic.create, "EGeodexError", path)) << label;
  }
  TReaderRun dynamic, preload;
  CheckBothModes(path, file, SweepProbes(), "whole file", &dynamic, &preload);
  EXPECT_EQ(dynamic.create, "");
  for (const std::string& lookup : dynamic.lookups) EXPECT_FALSE(IsError(lookup)) << lookup;
}

TEST_F(CorruptFileTest, EveryByteChangedInTurnGivesAnErrorOrAnAnswerFromTheFile) {
  const std::string file = SweepFile();
  const std::string path = FDir.File("flip.dat");
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const int mask : {0xff, 0x80, 0x01}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      CheckBothModes(path, changed, SweepProbes(),
                     "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
}

}  // namespace
}  // namespace geodex::testing
