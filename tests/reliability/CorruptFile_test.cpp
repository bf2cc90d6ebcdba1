// Bad database files, each named after the check it trips, read in both loading modes: what
// Create, Preload and a fixed sequence of lookups do. Then two sweeps over a small sound
// file: every prefix of it, and every byte of it changed in turn.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "reliability/BadFiles.h"
#include "reliability/ReaderRun.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

// Runs a reader over damaged database bytes and compares what it did with expected text. The tests
// pass a path, the bytes and the addresses to look up to CheckBothModes, which fills in one
// TReaderRun for the dynamic mode and one for preload. Expected lookups are a single string, which
// Tokens splits at whitespace so that ExpectLookups can match it word by word. The byte sweep
// makes no assertion of its own and relies on the checks inside CheckBothModes.
std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

// Token i describes lookup i: "*" accepts any result, "find" needs one exact error text, "block"
// needs an EGeodexError with any message, and any other token is the literal answer. So "AA find
// *" asks for AA, then the find failure, then anything.
void ExpectLookups(const std::vector<std::string>& lookups, const std::string& expected,
                   const std::string& label) {
  const std::vector<std::string> tokens = Tokens(expected);
  // The counts must match before lookups[i] is indexed below. A failure here leaves this helper
  // alone, and the calling test goes on.
  ASSERT_EQ(lookups.size(), tokens.size()) << label;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& got = lookups[i];
    const std::string& want = tokens[i];
    if (want == "*") continue;
    if (want == "find") {
      EXPECT_EQ(got, "!Exception: Binary find failure") << label << ", lookup " << i;
    } else if (want == "block") {
      // With start position 0, rfind can match at the front only, so this is a prefix test.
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
  // Both extra records lie behind the data section, where the two modes can give different
  // answers.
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
    // A file with create text must fail at Create, so there are no lookups to compare and the loop
    // moves on.
    if (!file.create.empty()) {
      EXPECT_TRUE(NamesTheFile(dynamic.create, "EGeodexError", path));
      EXPECT_NE(dynamic.create.find(file.create), std::string::npos) << dynamic.create;
      EXPECT_TRUE(dynamic.lookups.empty());
      continue;
    }
    // Unlike the EXPECT lines, a failure here ends the test, so the remaining bad files are not
    // tried.
    ASSERT_EQ(dynamic.create, "");
    if (file.preload.empty()) {
      EXPECT_EQ(preload.preload, "");
    } else {
      EXPECT_NE(preload.preload.find(file.preload), std::string::npos) << preload.preload;
    }
    ExpectLookups(dynamic.lookups, file.dynamic, "dynamic");
    // "=" means preload must give the same lookups as the dynamic mode.
    ExpectLookups(preload.lookups, file.preloaded == "=" ? file.dynamic : file.preloaded,
                  "preload");
  }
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
  // The uncut file must open; otherwise the loop above would also pass on a file that Create
  // refuses for some other reason.
  TReaderRun dynamic, preload;
  CheckBothModes(path, file, SweepProbes(), "whole file", &dynamic, &preload);
  EXPECT_EQ(dynamic.create, "");
  for (const std::string& lookup : dynamic.lookups) EXPECT_FALSE(IsError(lookup)) << lookup;
}

TEST_F(CorruptFileTest, EveryByteChangedInTurnGivesAnErrorOrAnAnswerFromTheFile) {
  const std::string file = SweepFile();
  const std::string path = FDir.File("flip.dat");
  for (std::size_t at = 0; at < file.size(); ++at) {
    // Flips all bits, the top bit, then the lowest: 0x06 becomes 0xf9, 0x86 and 0x07. No mask is
    // zero, so the byte really changes each time.
    for (const unsigned mask : {0xffu, 0x80u, 0x01u}) {
      std::string changed = file;
      changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ mask);
      CheckBothModes(path, changed, SweepProbes(),
                     "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
}

}  // namespace
}  // namespace geodex::testing
