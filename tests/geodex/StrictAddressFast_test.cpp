// ParseStrictAddressFast against ParseStrictAddress, the plain reading: the same answer, the same
// address, and the address left alone on a refusal, for every text. Each text is handed over in
// a heap block of exactly its size, so that under AddressSanitizer a read past either end of it
// fails the test.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "geodex/AddressGrammar.h"
#include "geodex/StrictAddress.h"
#include "support/AddressShapes.h"

namespace geodex {
namespace {

using testing::Shown;

constexpr int64_t kGeneratedStrings = testing::GeneratedStrings(2000000);

// Empty when both readings agree; else what each made of the text.
std::string Disagreement(std::string_view text) {
  const auto exact = std::make_unique<char[]>(text.size());
  text.copy(exact.get(), text.size());
  const std::string_view view(exact.get(), text.size());
  constexpr uint32_t kUntouched = 0x5a5a5a5au;
  uint32_t plain = kUntouched;
  uint32_t fast = kUntouched;
  const bool plainTakes = ParseStrictAddress(view, plain);
  const bool fastTakes = ParseStrictAddressFast(view, fast);
  if (plainTakes == fastTakes && plain == fast) return "";
  return Shown(text) + ": plain " + (plainTakes ? FormatAddress(plain) : "refuses") + ", fast " +
         (fastTakes ? FormatAddress(fast) : "refuses") +
         (fastTakes || fast == kUntouched ? "" : " (address changed)");
}

TEST(StrictAddressFast, ReadsEveryShapeAsThePlainReadingDoes) {
  const struct {
    std::string text;
    uint32_t address;  // 0 where refused
    bool taken;
  } cases[] = {
      {"0.0.0.0", 0, true},
      {"1.2.3.4", 0x01020304u, true},
      {"255.255.255.255", 0xffffffffu, true},
      {"10.200.3.45", 0x0ac8032du, true},
      {"100.0.10.9", 0x64000a09u, true},
      {"9.99.199.249", 0x0963c7f9u, true},
      {"1.2.3.256", 0, false},
      {"256.2.3.4", 0, false},
      {"01.2.3.4", 0, false},
      {"1.2.3.00", 0, false},
      {"1.2.3.4.", 0, false},
      {".1.2.3.4", 0, false},
      {"1..2.3.4", 0, false},
      {"1.2.3.4.5", 0, false},
      {"1.2.3", 0, false},
      {"1111.2.3.4", 0, false},
      {"1.2.3.4 ", 0, false},
      {std::string("1.2.3.4\0", 8), 0, false},
      {std::string("1.2\0.3.4", 8), 0, false},
      {"1.2.3.4\xb0", 0, false},
      {"1.2.3./", 0, false},
      {"1.2.3.:", 0, false},
      {"1:2:3:4", 0, false},
      {"255.255.255.2555", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Disagreement(c.text), "");
    uint32_t address = 0;
    EXPECT_EQ(ParseStrictAddressFast(c.text, address), c.taken) << Shown(c.text);
    EXPECT_EQ(address, c.address) << Shown(c.text);  // left at 0 on a refusal
  }
  for (const std::string& text : testing::AddressShapes()) EXPECT_EQ(Disagreement(text), "");
}

// Four parts, each of every part text a reading treats apart, and three or five of them.
TEST(StrictAddressFast, ReadsEveryDottedShapeAsThePlainReadingDoes) {
  const std::vector<std::string>& parts = testing::DottedParts();
  int64_t taken = 0;
  for (const std::string& a : parts) {
    for (const std::string& b : parts) {
      for (const std::string& c : parts) {
        const std::string three = a + "." + b + "." + c;
        ASSERT_EQ(Disagreement(three), "");
        for (const std::string& d : parts) {
          const std::string four = three + "." + d;
          ASSERT_EQ(Disagreement(four), "");
          ASSERT_EQ(Disagreement(four + "." + a), "");
          uint32_t address = 0;
          taken += ParseStrictAddressFast(four, address) ? 1 : 0;
        }
      }
    }
  }
  // 0, 1, 9, 10, 99, 100, 199, 200, 249, 250, 255 in every part.
  EXPECT_EQ(taken, 11 * 11 * 11 * 11);
}

// Every text of up to 7 bytes over digits, a full stop and a byte that is neither, then every
// text of 8 to 11 bytes over fewer: the fast reading starts at 7 bytes and loads them in
// overlapping words whose layout depends on the length.
TEST(StrictAddressFast, ReadsEveryShortTextAsThePlainReadingDoes) {
  const auto every = [](std::string_view alphabet, std::size_t from, std::size_t to) {
    for (std::size_t size = from; size <= to; ++size) {
      std::string text(size, alphabet[0]);
      std::vector<std::size_t> digit(size, 0);
      for (;;) {
        ASSERT_EQ(Disagreement(text), "");
        std::size_t at = 0;
        while (at < size && ++digit[at] == alphabet.size()) {
          digit[at] = 0;
          text[at] = alphabet[0];
          ++at;
        }
        if (at == size) break;
        text[at] = alphabet[digit[at]];
      }
    }
  };
  every("0125.x", 0, 7);
  every("01.9", 8, 9);
  every("0.9", 10, 11);
}

// Dotted texts of 3 to 19 bytes with one to three bytes changed to any byte, put in or taken
// out, and the generated address-like strings of the other readers' tests.
TEST(StrictAddressFast, ReadsNearAddressesAsThePlainReadingDoes) {
  std::mt19937_64 random(20270102);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string>& parts = testing::DottedParts();
  int64_t taken = 0;
  for (int64_t round = 0; round < kGeneratedStrings / 2; ++round) {
    // Half of the parts any number up to 255, the rest any part text.
    const auto part = [&]() {
      return pick(2) == 0 ? std::to_string(pick(256)) : parts[pick(parts.size())];
    };
    std::string text = part();
    for (int more = 1; more < 4; ++more) text += "." + part();
    const std::size_t changes = pick(4);
    for (std::size_t i = 0; i < changes && !text.empty(); ++i) {
      const std::size_t at = pick(text.size());
      const char byte = pick(2) == 0 ? "0123456789./:"[pick(13)] : static_cast<char>(random());
      switch (pick(3)) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    ASSERT_EQ(Disagreement(text), "");
    uint32_t address = 0;
    taken += ParseStrictAddress(text, address) ? 1 : 0;
  }
  EXPECT_GT(taken, kGeneratedStrings / 20);  // the mutations leave many addresses whole
  testing::TAddressLikeStrings strings(7);
  for (int64_t i = 0; i < kGeneratedStrings / 2; ++i) ASSERT_EQ(Disagreement(strings.Next()), "");
}

// The grammar reads dotted text with the fast reading: its answer is the plain one's.
TEST(StrictAddressFast, IsTheGrammarsReadingOfDottedText) {
  for (const std::string& text : testing::AddressShapes()) {
    uint32_t plain = 0;
    const bool plainTakes = ParseStrictAddress(text, plain);
    const TParsedAddress parsed = ParseAddressText(text);
    if (parsed.family == TAddressFamily::kIpv6) continue;
    EXPECT_EQ(parsed.family == TAddressFamily::kIpv4, plainTakes) << Shown(text);
    EXPECT_EQ(parsed.ipv4, plainTakes ? plain : 0) << Shown(text);
  }
}

}  // namespace
}  // namespace geodex
