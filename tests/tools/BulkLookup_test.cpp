/*
 * Checks the bulk lookup from the parsing of one address up to whole streams. AnswerStream reads
 * lines through io.read, asks a synthetic answerer for each address and writes answers to io.out
 * and reports to io.err. Because the synthetic codes follow from the address alone, the expected
 * text of both streams can be worked out without a database. The stream tests look at order, line
 * numbers and the outcome flags.
 */
#include "tools/BulkLookup.h"

#include <gtest/gtest.h>

#include <random>

#include "ToolRun.h"
#include "tools/SourceTable.h"

namespace geodex::tools {
namespace {

TEST(BulkLookup, ParseAddressTakesFourDecimalPartsUpTo255) {
  const struct {
    const char* text;
    TAddressParse parse;
    uint32_t address;
  } cases[] = {
      {"0.0.0.0", TAddressParse::kOk, 0},
      {"255.255.255.255", TAddressParse::kOk, 0xffffffffu},
      {"1.2.3.4", TAddressParse::kOk, 0x01020304u},
      {"010.001.000.9", TAddressParse::kOk, 0x0a010009u},
      {"1.2.3.256", TAddressParse::kPartAbove255, 0},
      {"300.0.0.1", TAddressParse::kPartAbove255, 0},
      {"1.2.3", TAddressParse::kNotDotted, 0},
      {"1.2.3.4.", TAddressParse::kNotDotted, 0},
      {"1.2.3.4 ", TAddressParse::kNotDotted, 0},
      {"1..3.4", TAddressParse::kNotDotted, 0},
      {"0001.2.3.4", TAddressParse::kNotDotted, 0},
      {"1.2.3.-4", TAddressParse::kNotDotted, 0},
      {"+1.2.3.4", TAddressParse::kNotDotted, 0},
      {"", TAddressParse::kNotDotted, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(ParseAddress(c.text, address), c.parse) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

// Answers from the address alone: two letters from its top byte; no range below 1.0.0.0.
class TSyntheticAnswerer : public TAddressAnswerer {
 public:
  bool Answer(uint32_t address, char code[2]) const override {
    if (address < 0x01000000u) return false;
    code[0] = static_cast<char>('A' + (address >> 24) % 26);
    code[1] = static_cast<char>('A' + (address >> 16 & 0xffu) % 26);
    return true;
  }
  // 2001:db8::/32 is "V6"; no other IPv6 address has a range.
  bool Answer6(Uint128 address, char code[2]) const override {
    // The shift leaves the top 32 bits, which are the /32 prefix.
    if (address >> 96 != 0x20010db8u) return false;
    code[0] = 'V';
    code[1] = '6';
    return true;
  }
};

TEST(BulkLookup, ThreadsKeepTheInputOrderOfAnswersAndReports) {
  // Over 4 MiB of input, so that several chunks are answered at once, with bad lines, blank
  // lines and addresses below the first range among good ones.
  std::mt19937 random(7);
  std::string input;
  std::string expectedOut;
  std::string expectedErr;
  const TSyntheticAnswerer answerer;
  // The step of the loop also runs after a continue, so line counts bad and blank lines as
  // AnswerStream must.
  for (int64_t line = 1; input.size() < (5u << 20); ++line) {
    const uint32_t address = static_cast<uint32_t>(random());
    const std::string text = FormatAddress(address);
    // Three of the fifty values make a special line, so about 6 in 100 lines are not plain
    // addresses.
    switch (random() % 50) {
      case 0:
        input += text + ".x\n";
        expectedErr += "geodex lookup: line " + std::to_string(line) + ": '" + text +
                       ".x' is not a dotted IPv4 address\n";
        continue;
      case 1:
        // A line of white space yields neither an answer nor a report, but still takes up a line
        // number.
        input += " \t\r\n";
        continue;
      case 2:
        input += "0.0.0." + std::to_string(line % 256) + "\n";
        expectedErr += "geodex lookup: line " + std::to_string(line) + ": '0.0.0." +
                       std::to_string(line % 256) + "' lies below the database's first range\n";
        continue;
    }
    char code[2] = {'?', '?'};
    const bool found = answerer.Answer(address, code);
    input += text + "\n";
    if (!found) {
      expectedErr += "geodex lookup: line " + std::to_string(line) + ": '" + text +
                     "' lies below the database's first range\n";
    } else {
      expectedOut += text + "\t" + std::string(code, 2) + "\n";
    }
  }
  for (const int threads : {1, 2, 3, 8}) {
    testing::TRun run;
    // ReadFrom uses up the view it is given, so every thread count needs a fresh one over the same
    // input.
    std::string_view unread = input;
    TToolIO io;
    io.out = [&](std::string_view text) { run.out.append(text); };
    io.err = [&](std::string_view text) { run.err.append(text); };
    io.read = testing::ReadFrom(unread);
    const TLookupOutcome outcome = AnswerStream(answerer, io, threads);
    EXPECT_TRUE(outcome.badAddress);
    EXPECT_TRUE(outcome.noRange);
    EXPECT_EQ(run.out, expectedOut) << threads << " threads";
    EXPECT_EQ(run.err, expectedErr) << threads << " threads";
  }
}

TEST(BulkLookup, ReportsStandBetweenTheAnswersAroundThem) {
  const TSyntheticAnswerer answerer;
  std::string log;  // both streams, in the order written
  std::string input = "1.1.1.1\n0.0.0.1\n2.2.2.2\nbad\n3.3.3.3";
  std::string_view unread = input;
  TToolIO io;
  // Both streams go to one log with a tag for each write, so the expected text also shows that
  // pending answers are written before a report. The last input line has no line feed and is
  // answered all the same.
  io.out = [&](std::string_view text) { log.append("out:").append(text); };
  io.err = [&](std::string_view text) { log.append("err:").append(text); };
  io.read = testing::ReadFrom(unread);
  AnswerStream(answerer, io, 1);
  EXPECT_EQ(log,
            "out:1.1.1.1\tBB\n"
            "err:geodex lookup: line 2: '0.0.0.1' lies below the database's first range\n"
            "out:2.2.2.2\tCC\n"
            "err:geodex lookup: line 4: 'bad' is not a dotted IPv4 address\n"
            "out:3.3.3.3\tDD\n");
}

TEST(BulkLookup, IPv6LinesAreAnsweredInTheirPlace) {
  const TSyntheticAnswerer answerer;
  const std::string input =
      "2001:db8::1\n1.1.1.1\n2001:db9::1\n2001:::1\n 2001:DB8:0:0:0:0:1.2.3.4\n";
  std::string_view unread = input;
  testing::TRun run;
  TToolIO io;
  io.out = [&](std::string_view text) { run.out.append(text); };
  io.err = [&](std::string_view text) { run.err.append(text); };
  io.read = testing::ReadFrom(unread);
  const TLookupOutcome outcome = AnswerStream(answerer, io, 1);
  EXPECT_TRUE(outcome.badAddress);
  EXPECT_TRUE(outcome.noRange);
  EXPECT_EQ(run.out, "2001:db8::1\tV6\n1.1.1.1\tBB\n2001:DB8:0:0:0:0:1.2.3.4\tV6\n");
  EXPECT_EQ(run.err,
            "geodex lookup: line 3: '2001:db9::1' has no range in the database\n"
            "geodex lookup: line 4: '2001:::1' is not an IPv6 address\n");
}

}  // namespace
}  // namespace geodex::tools
