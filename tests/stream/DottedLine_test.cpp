#include "stream/DottedLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "geodex/AddressGrammar.h"
#include "stream/BulkLookup.h"
#include "stream/DottedLineVector.h"

namespace geodex::tools {
namespace {

struct TReading {
  bool taken = false;
  uint32_t address = 0;
  std::size_t length = 0;
  std::size_t next = 0;
};

// The quick readings, each held to the same contract.
enum class TQuickReading { kWords, kVector };

class DottedLine : public testing::TestWithParam<TQuickReading> {
 protected:
  void SetUp() override {
    if (GetParam() == TQuickReading::kVector && !DottedVectorSupported()) {
      GTEST_SKIP() << "this processor lacks the vector readings' features";
    }
  }

  // Reads the line at before.size() in bytes of exactly that many and kDottedLineReach more,
  // on the heap, so that AddressSanitizer catches a read outside the reach.
  TReading ReadAt(const std::string& before, const std::string& line) const {
    const auto bytes = std::make_unique<char[]>(before.size() + kDottedLineReach);
    before.copy(bytes.get(), before.size());
    line.copy(bytes.get() + before.size(), kDottedLineReach);
    const char* const at = bytes.get() + before.size();
    TReading reading;
    if (GetParam() == TQuickReading::kWords) {
      reading.taken = ParseDottedLine(at, reading.address, reading.length, reading.next);
    } else {
#if GEODEX_DOTTED_VECTOR
      reading.taken = ParseDottedLineVector(at, reading.address, reading.length, reading.next);
#endif
    }
    return reading;
  }

  // The line in the middle of a longer input: fill before it and after it to the reach, as in
  // a chunk.
  TReading Read(const std::string& line, char fill = '7') const {
    std::string padded = line;
    if (padded.size() < kDottedLineReach) padded.resize(kDottedLineReach, fill);
    return ReadAt(std::string(kDottedLineReachBack, fill), padded);
  }
};

INSTANTIATE_TEST_SUITE_P(Readings, DottedLine,
                         testing::Values(TQuickReading::kWords, TQuickReading::kVector),
                         [](const testing::TestParamInfo<TQuickReading>& param) {
                           return param.param == TQuickReading::kWords ? "Words" : "Vector";
                         });

TEST_P(DottedLine, TakesThePlainFormWithEitherLineEnd) {
  const struct {
    const char* line;
    uint32_t address;
    std::size_t length;
    std::size_t next;
  } cases[] = {
      {"1.2.3.4\n", 0x01020304u, 7, 8},           {"0.0.0.0\n", 0, 7, 8},
      {"255.255.255.255\n", 0xffffffffu, 15, 16}, {"255.255.255.255\r\n", 0xffffffffu, 15, 17},
      {"10.200.3.45\r\n", 0x0ac8032du, 11, 13},   {"100.0.10.9\n", 0x64000a09u, 10, 11},
      {"9.99.199.249\n", 0x0963c7f9u, 12, 13},    {"1.2.3.4\n5.6.7.8\n", 0x01020304u, 7, 8},
  };
  for (const auto& c : cases) {
    const TReading reading = Read(c.line);
    EXPECT_TRUE(reading.taken) << c.line;
    EXPECT_EQ(reading.address, c.address) << c.line;
    EXPECT_EQ(reading.length, c.length) << c.line;
    EXPECT_EQ(reading.next, c.next) << c.line;
  }
}

// Everything else is left to the full reading: errors, blanks, IPv6, a line end that is not
// right after the address, however the bytes after the line look.
TEST_P(DottedLine, LeavesEveryOtherLine) {
  const char* const lines[] = {
      "1.2.3.256\n",       "256.1.1.1\n",        "1.2.3\n",          "1.2.3.4.\n",   "1.2.3.4.5\n",
      "1..3.4\n",          ".1.2.3.4\n",         "0001.2.3.4\n",     "1.2.3.0001\n", "1.2.3.4 \n",
      " 1.2.3.4\n",        "1.2.3.4\t\n",        "1.2.3.4\r\r\n",    "1.2.3.4\rx",   "1.2.3.x\n",
      "1.2.3.-4\n",        "2001:db8::1\n",      "::ffff:1.2.3.4\n", "\n",           "\r\n",
      "1.2.3.4\x7f\n",     "255.255.255.2555\n", "1.2.3.4/24\n",     "1111.1.1.1\n", "1.1.1.1111\n",
      "999.999.999.999\n", "1.2.3.4;\n",         "010.001.000.9\n",  "01.1.1.1\n",   "1.1.1.01\n",
      "1.00.1.1\n",        "1.1.099.1\n",
  };
  for (const char* line : lines) {
    for (const char fill : {'7', '.', '\n'}) {
      EXPECT_FALSE(Read(line, fill).taken) << line << " then " << static_cast<int>(fill);
    }
  }
}

// Random lines over the bytes that matter: whatever is taken must be what the full reading
// gives for the same line, and every plain address must be taken.
TEST_P(DottedLine, AgreesWithTheFullReading) {
  std::mt19937 random(11);
  const std::string alphabet = "0123456789....\r\n 9";
  int taken = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string input;
    std::string before;
    for (std::size_t i = 0; i < kDottedLineReachBack; ++i)
      before += alphabet[random() % alphabet.size()];
    if (round % 2 == 0) {
      // A dotted form with parts of 1 to 4 digits and sometimes a stray byte.
      for (int part = 0; part < 4; ++part) {
        if (part > 0) input += '.';
        const std::size_t digits = 1 + random() % 4;
        for (std::size_t i = 0; i < digits; ++i) input += static_cast<char>('0' + random() % 10);
      }
      if (random() % 8 == 0) input[random() % input.size()] = alphabet[random() % alphabet.size()];
      input += random() % 4 == 0 ? "\r\n" : "\n";
    }
    while (input.size() < kDottedLineReach + 4) input += alphabet[random() % alphabet.size()];
    const TReading reading = ReadAt(before, input);

    const std::size_t feed = input.find('\n');
    std::string line = input.substr(0, feed);
    const bool returnFeed = !line.empty() && line.back() == '\r';
    if (returnFeed) line.pop_back();
    uint32_t address = 0;
    const bool plain = feed != std::string::npos && line.size() <= 15 &&
                       ParseAddress(line, address) == TAddressParse::kOk;
    ASSERT_EQ(reading.taken, plain) << input;
    if (!plain) continue;
    ++taken;
    EXPECT_EQ(reading.address, address) << input;
    EXPECT_EQ(reading.length, line.size()) << input;
    EXPECT_EQ(reading.next, feed + 1) << input;
  }
  EXPECT_GT(taken, 5000);  // the random forms hit the plain one often
}

// Every dotted shape, four parts each drawn from the part texts a reading can treat apart
// (lengths 1 to 4, leading zeros, values about 255), with either line end: the quick reading
// takes exactly the lines whose address the grammar accepts, and reads them as it does.
TEST_P(DottedLine, TakesExactlyWhatTheGrammarAcceptsOnEveryDottedShape) {
  const char* const parts[] = {"0",   "1",   "9",   "00",  "01",  "09",  "10",   "99",
                               "000", "001", "010", "099", "100", "199", "200",  "249",
                               "250", "255", "256", "299", "300", "999", "0000", "1000"};
  int64_t taken = 0;
  for (const char* a : parts) {
    for (const char* b : parts) {
      for (const char* c : parts) {
        for (const char* d : parts) {
          const std::string address = std::string(a) + "." + b + "." + c + "." + d;
          const TParsedAddress grammar = ParseAddressText(address);
          for (const char* end : {"\n", "\r\n"}) {
            const std::string line = address + end;
            const TReading reading = Read(line);
            ASSERT_EQ(reading.taken, grammar.family == TAddressFamily::kIpv4) << address;
            if (!reading.taken) continue;
            ++taken;
            ASSERT_EQ(reading.address, grammar.ipv4) << address;
            ASSERT_EQ(reading.length, address.size()) << address;
            ASSERT_EQ(reading.next, line.size()) << address;
          }
        }
      }
    }
  }
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace geodex::tools
