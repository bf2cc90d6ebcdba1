#include "tools/BulkLookup.h"

#include <gtest/gtest.h>

#include <random>

#include "ToolRun.h"
#include "tools/Quote.h"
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

TEST(BulkLookup, QuoteFieldKeepsAShortPrefixAndEscapesWhatIsNotPrintable) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"1.2.3", "'1.2.3'"},
      {"", "''"},
      {std::string("a\0b\tc\x7f\xc3\xa4\\", 9), "'a\\x00b\\x09c\\x7f\\xc3\\xa4\\\\'"},
      {std::string(40, 'y'), "'" + std::string(40, 'y') + "'"},
      {std::string(41, 'y'), "'" + std::string(40, 'y') + "...'"},
      {std::string(10u << 20, '\n'), "'" +
                                         [] {
                                           std::string s;
                                           for (int i = 0; i < 40; ++i) s += "\\x0a";
                                           return s;
                                         }() +
                                         "...'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteField(c.text), c.quoted);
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
};

TEST(BulkLookup, ThreadsKeepTheInputOrderOfAnswersAndReports) {
  // Over 4 MiB of input, so that several chunks are answered at once, with bad lines, blank
  // lines and addresses below the first range among good ones.
  std::mt19937 random(7);
  std::string input;
  std::string expectedOut;
  std::string expectedErr;
  const TSyntheticAnswerer answerer;
  for (int64_t line = 1; input.size() < (5u << 20); ++line) {
    const uint32_t address = static_cast<uint32_t>(random());
    const std::string text = FormatAddress(address);
    switch (random() % 50) {
      case 0:
        input += text + ".x\n";
        expectedErr += "geodex lookup: line " + std::to_string(line) + ": '" + text +
                       ".x' is not a dotted IPv4 address\n";
        continue;
      case 1:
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

}  // namespace
}  // namespace geodex::tools
