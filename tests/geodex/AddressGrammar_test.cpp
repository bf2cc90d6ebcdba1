/*
 * Holds the address parser to a referee that reads the same text: a list of chosen shapes, each
 * short text over a small alphabet and a long run of generated strings must get the same verdict
 * from both. Two tests pin what that comparison leaves out: the fault a refused text is given, and
 * the text left of a field once its blanks and one wrapping pair are gone. The last goes the other
 * way, from random addresses to their written forms and back.
 */
#include "geodex/AddressGrammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/AddressReferee.h"
#include "support/AddressShapes.h"

namespace geodex {
namespace {

using testing::AddressShapes;
using testing::RefereeParse;
using testing::SameAddress;
using testing::Shown;
using testing::TAddressLikeStrings;

// Strings through the grammar against the referee.
constexpr int64_t kGeneratedStrings = testing::GeneratedStrings(10000000);

TEST(AddressGrammar, ReadsEveryShapeAsInetPtonDoes) {
  for (const std::string& text : AddressShapes()) {
    const TParsedAddress ours = ParseAddressText(text);
    const TParsedAddress referee = RefereeParse(text);
    EXPECT_TRUE(SameAddress(ours, referee)) << Shown(text);
  }
}

TEST(AddressGrammar, NamesWhyATextIsNoAddress) {
  const struct {
    const char* text;
    TAddressFault fault;
  } cases[] = {
      {"1.2.3.256", TAddressFault::kPartAbove255}, {"01.1.1.1", TAddressFault::kLeadingZero},
      {"1.2.3.00", TAddressFault::kLeadingZero},   {"256.01.1.1", TAddressFault::kPartAbove255},
      {" 1.2.3.4", TAddressFault::kNotDotted},     {"1.2.3.4.", TAddressFault::kNotDotted},
      {"1.2.3.1000", TAddressFault::kNotDotted},   {"", TAddressFault::kNotDotted},
      {"260c::g", TAddressFault::kNotIpv6},        {"1.2.3.4:80", TAddressFault::kNotIpv6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddressText(c.text).family, TAddressFamily::kNone) << c.text;
    EXPECT_EQ(AddressFaultOf(c.text), c.fault) << c.text;
  }
  EXPECT_EQ(AddressFaultText(TAddressFault::kLeadingZero), " has a part with a leading zero");
}

TEST(AddressGrammar, AFieldIsPaddedWithBlanksAndWrappedInQuotesOrBrackets) {
  EXPECT_EQ(FieldAddressText(" \t1.2.3.4\t "), "1.2.3.4");
  EXPECT_EQ(FieldAddressText(" [::1] "), "::1");
  EXPECT_EQ(FieldAddressText("\"1.2.3.4\""), "1.2.3.4");
  EXPECT_EQ(FieldAddressText("[[::1]]"), "[::1]");  // one pair only
  // A quote and a bracket are no pair, so both stay.
  EXPECT_EQ(FieldAddressText("\"1.2.3.4]"), "\"1.2.3.4]");
  EXPECT_EQ(FieldAddressText("[ ::1 ]"), " ::1 ");  // blanks inside the wrapping stay
  // A carriage return is not a blank here, so it stays in the text.
  EXPECT_EQ(FieldAddressText("1.2.3.4\r"), "1.2.3.4\r");
  EXPECT_EQ(FieldAddressText("1.2. 3.4"), "1.2. 3.4");
  EXPECT_EQ(FieldAddressText("  "), "");
}

// Every text of up to six bytes over the bytes that decide a reading.
TEST(AddressGrammar, ReadsEveryShortTextOverItsAlphabetAsInetPtonDoes) {
  const std::string alphabet = ":.01fFg";
  std::string text;
  int64_t accepted = 0;
  for (std::size_t length = 0; length <= 6; ++length) {
    // An odometer of alphabet indexes whose first digit turns fastest: a digit that passes the
    // last letter goes back to 0 and carries into the next. Length 0 makes one pass, with the
    // empty text; lengths 0 to 6 give 1 + 7 + 49 + ... + 117649 = 137257 texts.
    std::vector<std::size_t> digits(length, 0);
    for (;;) {
      text.clear();
      for (const std::size_t d : digits) text += alphabet[d];
      const TParsedAddress ours = ParseAddressText(text);
      ASSERT_TRUE(SameAddress(ours, RefereeParse(text))) << text;
      accepted += ours.family != TAddressFamily::kNone;
      std::size_t at = 0;
      while (at < length && ++digits[at] == alphabet.size()) digits[at++] = 0;
      // The carry ran off the end, so each text of this length has been read.
      if (at == length) break;
    }
  }
  // Guards against agreement by refusing everything.
  EXPECT_GT(accepted, 100);  // "::", "1::f", "f::1"... are among them
}

TEST(AddressGrammar, ReadsGeneratedStringsAsInetPtonDoes) {
  TAddressLikeStrings strings(20261218);
  int64_t ipv4 = 0;
  int64_t ipv6 = 0;
  int64_t refused = 0;
  int64_t failures = 0;
  for (int64_t i = 0; i < kGeneratedStrings; ++i) {
    const std::string text = strings.Next();
    const TParsedAddress ours = ParseAddressText(text);
    // Counts each mismatch but prints the first ten, so that a broken parser does not flood the
    // log.
    if (!SameAddress(ours, RefereeParse(text)) && ++failures <= 10) {
      ADD_FAILURE() << Shown(text) << ": the grammar and inet_pton differ";
    }
    ipv4 += ours.family == TAddressFamily::kIpv4;
    ipv6 += ours.family == TAddressFamily::kIpv6;
    refused += ours.family == TAddressFamily::kNone;
  }
  EXPECT_EQ(failures, 0);
  // The strings reach both families and the refusals in earnest.
  EXPECT_GT(ipv4, kGeneratedStrings / 10);
  EXPECT_GT(ipv6, kGeneratedStrings / 10);
  EXPECT_GT(refused, kGeneratedStrings / 10);
}

// The shortest and the exploded form of random addresses, and the IPv4-mapped form of IPv4
// ones, give back the address.
TEST(AddressGrammar, ReadsBackTheFormsAddressesAreWrittenIn) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    Uint128 address = Uint128{random()} << 64 | random();
    // Runs of zero groups, so that "::" stands everywhere in the shortest forms.
    for (int group = 0; group < 8; ++group) {
      if (random() % 3 == 0) address &= ~(Uint128{0xffffu} << (16 * group));
    }
    for (const std::string& text : {FormatIpv6(address), testing::ExplodedIpv6(address)}) {
      const TParsedAddress parsed = ParseAddressText(text);
      ASSERT_EQ(parsed.family, TAddressFamily::kIpv6) << text;
      ASSERT_TRUE(parsed.ipv6 == address) << text;
    }
    const auto ipv4 = static_cast<uint32_t>(random());
    // The mapped form must stay an IPv6 address and not be folded into the IPv4 one it holds.
    const TParsedAddress mapped = ParseAddressText(FormatIpv6(MapIpv4(ipv4)));
    ASSERT_TRUE(mapped.family == TAddressFamily::kIpv6 && mapped.ipv6 == MapIpv4(ipv4));
  }
}

}  // namespace
}  // namespace geodex
