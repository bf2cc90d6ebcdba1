#include "stream/BulkLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "builder/SourceTable.h"
#include "geodex/Quote.h"
#include "stream/StreamError.h"

namespace geodex::tools {
namespace {

// Standard output and error of one run. (The engine's own test needs nothing of the commands,
// so that ThreadSanitizer builds the engine alone under it.)
struct TRun {
  std::string out;
  std::string err;
};

// A read function that hands out text, then reports the end of input.
std::function<std::size_t(std::span<char>)> ReadFrom(std::string_view& text) {
  return [&text](std::span<char> buffer) {
    const std::size_t got = std::min(buffer.size(), text.size());
    text.copy(buffer.data(), got);
    text.remove_prefix(got);
    return got;
  };
}

TEST(BulkLookup, ParseAddressTakesFourDecimalPartsUpTo255) {
  const struct {
    const char* text;
    TAddressParse parse;
    uint32_t address;
  } cases[] = {
      {"0.0.0.0", TAddressParse::kOk, 0},
      {"255.255.255.255", TAddressParse::kOk, 0xffffffffu},
      {"1.2.3.4", TAddressParse::kOk, 0x01020304u},
      {"010.001.000.9", TAddressParse::kNotDotted, 0},
      {"1.2.3.04", TAddressParse::kNotDotted, 0},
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
    if (address >> 96 != 0x20010db8u) return false;
    code[0] = 'V';
    code[1] = '6';
    return true;
  }
  // The ranges: each /16 from 1.0.0.0, and 2001:db8::/32.
  bool AnswerRange(uint32_t address, char code[2], uint32_t& first, uint32_t& last) const override {
    first = address & 0xffff0000u;
    last = first | 0xffffu;
    return Answer(address, code);
  }
  bool AnswerRange6(Uint128 address, char code[2], Uint128& first, Uint128& last) const override {
    first = Uint128{0x20010db8u} << 96;
    last = first | ((Uint128{1} << 96) - 1);
    return Answer6(address, code);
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
        input += "\r\n";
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
    TRun run;
    std::string_view unread = input;
    TToolIO io;
    io.out = [&](std::string_view text) { run.out.append(text); };
    io.err = [&](std::string_view text) { run.err.append(text); };
    io.read = ReadFrom(unread);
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
  io.read = ReadFrom(unread);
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
      "2001:db8::1\n1.1.1.1\n2001:db9::1\n2001:::1\n 2001:DB8:0:0:0:0:1.2.3.4\n"
      "2001:DB8:0:0:0:0:1.2.3.4\r\n260c::\n";
  std::string_view unread = input;
  TRun run;
  TToolIO io;
  io.out = [&](std::string_view text) { run.out.append(text); };
  io.err = [&](std::string_view text) { run.err.append(text); };
  io.read = ReadFrom(unread);
  const TLookupOutcome outcome = AnswerStream(answerer, io, 1);
  EXPECT_TRUE(outcome.badAddress);
  EXPECT_TRUE(outcome.noRange);
  EXPECT_EQ(run.out, "2001:db8::1\tV6\n1.1.1.1\tBB\n2001:DB8:0:0:0:0:1.2.3.4\tV6\n");
  // An address whose first group reads as three decimal digits above 255 is still IPv6.
  EXPECT_EQ(run.err,
            "geodex lookup: line 3: '2001:db9::1' has no range in the database\n"
            "geodex lookup: line 4: '2001:::1' is not an IPv6 address\n"
            "geodex lookup: line 5: ' 2001:DB8:0:0:0:0:1.2.3.4' is not an IPv6 address\n"
            "geodex lookup: line 7: '260c::' has no range in the database\n");
}

TEST(BulkLookup, ALineOfTheLongestLengthIsReadWholeWhereverTheReadsEnd) {
  // Each read ends right after a long line's last byte, before its line feed.
  const std::string longest(kMaxLookupLine, '7');
  std::vector<std::string> pieces = {"1.1.1.1\n" + longest, "\n" + longest + "7", "\n2.2.2.2\n"};
  std::size_t next = 0;
  std::string out;
  std::string err;
  TToolIO io;
  io.out = [&](std::string_view text) { out.append(text); };
  io.err = [&](std::string_view text) { err.append(text); };
  io.read = [&](std::span<char> buffer) {
    if (next == pieces.size()) return std::size_t{0};
    const std::size_t got = pieces[next].copy(buffer.data(), buffer.size());
    pieces[next].erase(0, got);
    if (pieces[next].empty()) ++next;
    return got;
  };
  const TSyntheticAnswerer answerer;
  AnswerStream(answerer, io, 1);
  EXPECT_EQ(out, "1.1.1.1\tBB\n2.2.2.2\tCC\n");
  EXPECT_EQ(err, "geodex lookup: line 2: " + QuoteField(longest) +
                     " is not a dotted IPv4 address\n"
                     "geodex lookup: line 3: longer than 4,096 bytes, starting '" +
                     std::string(32, '7') + "'\n");
}

// Lines of every kind the lookup tells apart, in random order: plain addresses with either
// line end, blanks around them, blank lines, bad lines, parts above 255, addresses below the
// first range, IPv6 with and without a range, over-long lines, and after each third of the
// bytes one longer than a chunk.
std::string MixedInput(std::size_t bytes) {
  std::mt19937 random(23);
  std::string input;
  std::size_t nextLong = bytes / 3;
  while (input.size() < bytes) {
    if (input.size() > nextLong) {
      input += std::string(kLookupChunkBytes + 1000, '8') + "\r\n";
      nextLong += bytes / 3;
    }
    const std::string address = FormatAddress(static_cast<uint32_t>(random()));
    switch (random() % 40) {
      case 0:
        input += address + "\r\n";
        break;
      case 1:
        input += " \t" + address + " \r\n";  // not an address: blanks around it
        break;
      case 2:
        input += "\n\r\n";
        break;
      case 3:
        input += address + ".7\n";
        break;
      case 4:
        input += "1.2.3." + std::to_string(256 + random() % 700) + "\n";
        break;
      case 5:
        input += "0.0." + address.substr(address.rfind('.') + 1) + ".1\n";
        break;
      case 6:
        input += "2001:db8:" + std::to_string(random() % 9999) + "::1\n";
        break;
      case 7:
        input += "2001:db9::" + std::to_string(random() % 9999) + "\r\n";
        break;
      case 8:
        input += random() % 10 == 0 ? std::string(kMaxLookupLine + random() % 300, '7') : address;
        input += "\n";
        break;
      default:
        input += address + "\n";
        break;
    }
  }
  return input + "9.9.9.9";  // the last line without its line feed
}

struct TStreamRun {
  std::string out;
  std::string err;
  TLookupOutcome outcome;
};

// Input in pieces of random size, as a pipe gives it: every short read may end a chunk, so
// that chunk borders fall all over the lines.
TStreamRun RunStream(const TAddressAnswerer& answerer, const std::string& input, int threads,
                     const TAnswerForm& form = {}) {
  TStreamRun run;
  std::mt19937 random(static_cast<uint32_t>(threads));
  std::size_t at = 0;
  TToolIO io;
  io.out = [&](std::string_view text) { run.out.append(text); };
  io.err = [&](std::string_view text) { run.err.append(text); };
  io.read = [&](std::span<char> buffer) {
    const std::size_t got = std::min(
        {buffer.size(), input.size() - at, std::size_t{1} + random() % (std::size_t{96} << 10)});
    input.copy(buffer.data(), got, at);
    at += got;
    return got;
  };
  run.outcome = AnswerStream(answerer, io, threads, form);
  return run;
}

TEST(BulkLookup, ThreadsAnswerByteForByteAsOneThreadAcrossChunkBorders) {
  const TSyntheticAnswerer answerer;
  const std::string input = MixedInput(std::size_t{5} << 20);
  const TStreamRun one = RunStream(answerer, input, 1);
  // The input holds what it is meant to: answers with either line end, IPv6 ones, and each
  // kind of report.
  EXPECT_NE(one.out.find("2001:db8:"), std::string::npos);
  EXPECT_NE(one.out.find("9.9.9.9\t"), std::string::npos);
  for (const char* report :
       {"longer than 4,096 bytes", "has a part above 255", "is not a dotted IPv4 address",
        "lies below the database's first", "has no range in the database"}) {
    EXPECT_NE(one.err.find(report), std::string::npos) << report;
  }
  EXPECT_EQ(one.out.find('\r'), std::string::npos);
  for (const int threads : {2, 3, 8}) {
    const TStreamRun many = RunStream(answerer, input, threads);
    EXPECT_TRUE(many.out == one.out) << threads << " threads";  // megabytes: no diff printed
    EXPECT_EQ(many.err, one.err) << threads << " threads";
    EXPECT_EQ(many.outcome.badAddress, one.outcome.badAddress);
    EXPECT_EQ(many.outcome.noRange, one.outcome.noRange);
  }
}

// Every form is written by the same engine, so threads work with each; JSON Lines gives a line
// for every address read.
TEST(BulkLookup, ThreadsAnswerEveryFormAsOneThread) {
  const TSyntheticAnswerer answerer;
  const std::string input = MixedInput(std::size_t{3} << 19);
  const TAnswerForm forms[] = {
      {TAnswerFormat::kCsv, false}, {TAnswerFormat::kTsv, true}, {TAnswerFormat::kJson, true}};
  for (const TAnswerForm& form : forms) {
    const TStreamRun one = RunStream(answerer, input, 1, form);
    if (form.withRange) {
      EXPECT_NE(one.out.find("2001:db8::/32"), std::string::npos);
      EXPECT_NE(one.out.find("9.9.0.0/16"), std::string::npos);
    }
    if (form.format == TAnswerFormat::kJson) {
      // One line for each line that is not blank.
      std::size_t addresses = 0;
      std::size_t start = 0;
      while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        if (input.find_first_not_of(" \t\r", start) < end) ++addresses;
        start = end + 1;
      }
      EXPECT_EQ(static_cast<std::size_t>(std::count(one.out.begin(), one.out.end(), '\n')),
                addresses);
      EXPECT_NE(one.out.find(R"("error":"'1.2.3.)"), std::string::npos);
    }
    const TStreamRun many = RunStream(answerer, input, 4, form);
    EXPECT_TRUE(many.out == one.out) << static_cast<int>(form.format) << " " << form.withRange;
    EXPECT_EQ(many.err, one.err);
  }
}

// A failed write stops the threads at once and comes out; a failed read comes out after
// everything read before it has been answered and written.
TEST(BulkLookup, ThreadsStopAtAFailedWriteAndFinishWhatWasReadBeforeAFailedRead) {
  const TSyntheticAnswerer answerer;
  std::string input;
  for (uint32_t i = 0; input.size() < (std::size_t{6} << 20); ++i) {
    input += FormatAddress(0x01000000u + i * 7919u) + "\n";
  }
  const std::string all = RunStream(answerer, input, 1).out;
  for (const int threads : {1, 4}) {
    std::string out;
    TToolIO io;
    io.err = [](std::string_view) {};
    std::string_view unread = input;
    io.read = ReadFrom(unread);
    io.out = [&](std::string_view text) {
      if (out.size() > (std::size_t{2} << 20)) throw EStreamError("standard output: gone", true);
      out.append(text);
    };
    EXPECT_THROW(AnswerStream(answerer, io, threads), EStreamError) << threads;
    EXPECT_EQ(all.compare(0, out.size(), out), 0) << threads;
    EXPECT_LT(out.size(), all.size()) << threads;

    // Standard input fails after 3 MiB, in the middle of a line.
    out.clear();
    io.out = [&](std::string_view text) { out.append(text); };
    std::size_t given = 0;
    io.read = [&](std::span<char> buffer) {
      if (given >= (std::size_t{3} << 20)) throw EStreamError("standard input: I/O error", false);
      const std::size_t got = std::min(buffer.size(), (std::size_t{3} << 20) - given);
      input.copy(buffer.data(), got, given);
      given += got;
      return got;
    };
    EXPECT_THROW(AnswerStream(answerer, io, threads), EStreamError) << threads;
    const std::size_t lastLine = input.rfind('\n', (std::size_t{3} << 20) - 1) + 1;
    EXPECT_EQ(out, RunStream(answerer, input.substr(0, lastLine), 1).out) << threads;
  }
}

}  // namespace
}  // namespace geodex::tools
