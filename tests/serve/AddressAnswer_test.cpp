// The service's fast writer of answer lines against the lookup tool's writer, which it must
// match byte for byte: random ranges of both families, every code byte, with and without
// the range.
#include "serve/AddressAnswer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "geodex/AddressBlocks.h"
#include "geodex/StrictAddress.h"
#include "stream/AnswerFormat.h"

namespace geodex::serve {
namespace {

// Builds the line the lookup tool writes, the expected value for each AppendAnswerLine call below.
// The caller passes the range ends and blocks already formatted for its own address family, so one
// helper serves both IPv4 and IPv6. pop_back drops the line end that the tool's writer adds,
// because the service's line is compared without one.
std::string ToolLine(std::string_view text, const CountryCode& code, bool withRange,
                     std::string first, std::string last, std::vector<std::string> blocks) {
  tools::TAnswer answer;
  answer.address = text;
  answer.code = code.View();
  answer.first = std::move(first);
  answer.last = std::move(last);
  answer.blocks = std::move(blocks);
  std::string line;
  tools::AppendAnswer({tools::TAnswerFormat::kJson, withRange}, answer, line);
  line.pop_back();
  return line;
}

TEST(AddressAnswer, FastLineEqualsTheToolsJsonLine) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20'000; ++i) {
    // Every byte turns up in the codes: quotes, backslashes, control bytes, bytes above 127.
    CountryCode code;
    // i % 256 walks through every byte value, about 78 times in 20,000 rounds, so the first byte's
    // coverage does not hang on the random draws.
    code.bytes[0] = static_cast<char>(i % 256);
    code.bytes[1] = static_cast<char>(random() % 4 == 0 ? random() % 256 : 'A' + random() % 26);
    const bool withRange = random() % 2 == 0;
    std::string line;
    if (random() % 2 == 0) {
      const auto a = static_cast<uint32_t>(random());
      const auto b = static_cast<uint32_t>(random());
      // min and max put the ends in order, as a range needs. The text below is drawn separately
      // and may lie outside the range, which must not change the line.
      const Match match{code, std::min(a, b), std::max(a, b)};
      const std::string text = FormatAddress(static_cast<uint32_t>(random()));
      AppendAnswerLine(text, match, withRange, line);
      ASSERT_EQ(line, ToolLine(text, code, withRange, FormatAddress(match.first),
                               FormatAddress(match.last), CidrBlocks(match.first, match.last)));
    } else {
      const Uint128 a = Uint128{random()} << 64 | random();
      // One draw in three makes a one-address range, since two independent 128-bit numbers would
      // practically never meet.
      const Uint128 b = random() % 3 == 0 ? a : Uint128{random()} << 64 | random();
      const Match6 match{code, std::min(a, b), std::max(a, b)};
      const std::string text = FormatIpv6(a);
      AppendAnswerLine(text, match, withRange, line);
      ASSERT_EQ(line, ToolLine(text, code, withRange, FormatIpv6(match.first),
                               FormatIpv6(match.last), CidrBlocks(match.first, match.last)));
    }
  }
}

TEST(AddressAnswer, MessagesNameTheFamilyAndEscapeTheText) {
  EXPECT_EQ(AddressMessage("1.2.3", TAddressOutcome::kBadText),
            "'1.2.3' is not a dotted IPv4 address");
  EXPECT_EQ(AddressMessage("::g", TAddressOutcome::kBadText), "'::g' is not an IPv6 address");
  EXPECT_EQ(AddressMessage("0.0.0.1", TAddressOutcome::kNoRange),
            "'0.0.0.1' lies below the database's first range");
  // The quote and the control byte come out as the plain text \x27 and \x01, so a quote in the
  // input cannot pass for the closing one.
  EXPECT_EQ(AddressMessage("a'\x01", TAddressOutcome::kBadText),
            "'a\\x27\\x01' is not a dotted IPv4 address");
}

}  // namespace
}  // namespace geodex::serve
