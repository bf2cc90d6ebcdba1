// ParseIpv6Fast against ParseIpv6, the plain reading: the same answer and the same address
// for every text. Each text is handed over in a heap block of exactly its size, so that under
// AddressSanitizer a read past either end of it fails the test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "geodex/Ipv6Address.h"
#include "support/AddressReferee.h"
#include "support/AddressShapes.h"

namespace geodex {
namespace {

using testing::Shown;

// Under the sanitizers a sixth of the addresses.
constexpr int kAddresses = testing::kUnderSanitizers ? 500 : 3000;
constexpr int64_t kGeneratedStrings = testing::GeneratedStrings(2000000);

// Empty when both readings agree; else what each made of the text.
std::string Disagreement(std::string_view text) {
  const std::vector<char> exact(text.begin(), text.end());
  const std::string_view view(exact.data(), exact.size());
  Uint128 plain = 7;
  Uint128 fast = 7;
  const bool plainTakes = ParseIpv6(view, plain);
  const bool fastTakes = ParseIpv6Fast(view, fast);
  if (plainTakes == fastTakes && plain == fast) return "";
  return Shown(text) + ": plain " + (plainTakes ? FormatIpv6(plain) : "refuses") + ", fast " +
         (fastTakes ? FormatIpv6(fast) : "refuses") + (fast == 7 ? "" : " (address changed)");
}

TEST(Ipv6AddressFast, ReadsEveryRuleAsThePlainReadingDoes) {
  const struct {
    std::string text;
    bool address;
  } cases[] = {
      // Taken: every place of "::", short and long groups, either case, an IPv4 tail.
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"a::b", true},
      {"2001:db8::1", true},
      {"2001:DB8:0:0:8:800:200C:417A", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"1:2:3:4::6:7:8", true},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"0000:0000:0000:0000:0000:0000:0000:0000", true},
      {"::ffff:192.0.2.1", true},
      {"::1.2.3.4", true},
      {"1::1.2.3.4", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", true},
      // Too many or too few groups, with and without "::".
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4::5:6:7:8", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"1:2:3:4:5:6::1.2.3.4", false},
      // Colons: three or four in a row, two "::", a single colon first or last.
      {":::", false},
      {"1:::2", false},
      {"::::", false},
      {"1::2::3", false},
      {":", false},
      {":1::", false},
      {"::1:", false},
      {":1:2:3:4:5:6:7:8", false},
      {"1:2:3:4:5:6:7:8:", false},
      {":1.2.3.4", false},
      // Five hex digits, first, in the middle and last.
      {"12345::", false},
      {"1:12345::", false},
      {"::12345", false},
      {"00000:0:0:0:0:0:0:0", false},
      // IPv4 tail errors.
      {"::1.2.3", false},
      {"::1.2.3.4.5", false},
      {"::1.2.3.256", false},
      {"::01.2.3.4", false},
      {"::1.2.3.4:1", false},
      {"::1.2.3.4::", false},
      {"1.2.3.4::", false},
      {"::a1.2.3.4", false},
      {"::1.2.3.", false},
      {"::.1.2.3", false},
      {"1.2::", false},
      {"::ffff:1.2.3.4x", false},
      // Zones, brackets, prefix lengths, blanks, and no text.
      {"fe80::1%eth0", false},
      {"fe80::1%1", false},
      {"[::1]", false},
      {"::1/128", false},
      {" ::1", false},
      {"::1 ", false},
      {"::1\r", false},
      {"", false},
      // Other bytes: NUL inside and at either end, non-ASCII, near-digits and near-letters.
      {std::string("::1\0", 4), false},
      {std::string("\0::1", 4), false},
      {std::string("2001:db8:\0:1", 12), false},
      {"2001:db8::\x80", false},
      {"\xff\xff::", false},
      {"2001:db8::\xb0", false},
      {"g::", false},
      {"G::", false},
      {"/::", false},
      {"@::", false},
      {"`::", false},
      {"::;", false},
      // Too long for any address.
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555", false},
      {std::string(46, ':'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Disagreement(c.text), "");
    Uint128 value = 0;
    EXPECT_EQ(ParseIpv6Fast(c.text, value), c.address) << Shown(c.text);
  }
  for (const std::string& text : testing::AddressShapes()) EXPECT_EQ(Disagreement(text), "");
}

// Valid texts of every length from 2 to 45 bytes, then each cut short, each with one byte
// changed at every position and each with one byte put in at every position: the blocks a
// text is read in, and where they overlap, depend on its length.
TEST(Ipv6AddressFast, ReadsEveryLengthAndEveryPositionAsThePlainReadingDoes) {
  std::mt19937_64 random(20270102);
  std::vector<std::string> texts = {"::",
                                    "::1",
                                    "1::",
                                    "a::b",
                                    "::ab",
                                    "ab::",
                                    "1::2",
                                    "a:b::",
                                    "a:b::c",
                                    "ab:cd::",
                                    "abc::def",
                                    "::1.2.3.4",
                                    "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"};
  for (int i = 0; i < kAddresses; ++i) {
    // From all groups zero to none, and groups of one to four digits.
    const uint64_t zeroOneIn = random() % 5;
    Uint128 address = 0;
    for (int group = 0; group < 8; ++group) {
      const uint64_t value = random() >> (random() % 4 * 4 + 48);
      address = address << 16 | (zeroOneIn != 0 && random() % zeroOneIn == 0 ? 0 : value);
    }
    texts.push_back(FormatIpv6(address));
    texts.push_back(testing::ExplodedIpv6(address));
    // The last 32 bits as a dotted IPv4 address, after the shortest and the exploded form.
    const auto low = static_cast<uint32_t>(address);
    const std::string dotted = std::to_string(low >> 24) + "." + std::to_string(low >> 16 & 0xff) +
                               "." + std::to_string(low >> 8 & 0xff) + "." +
                               std::to_string(low & 0xff);
    // The groups before it as the shortest form writes them: it ends ":ffff:ffff", or for an
    // IPv4-mapped address "::ffff:255.255.255.255".
    const std::string shortest = FormatIpv6(address | 0xffffffffu);
    texts.push_back((shortest.find('.') == std::string::npos
                         ? shortest.substr(0, shortest.size() - 9)
                         : shortest.substr(0, shortest.rfind(':') + 1)) +
                    dotted);
    texts.push_back(testing::ExplodedIpv6(address).substr(0, 30) + dotted);
  }
  std::vector<bool> lengths(46, false);
  const std::string bytes = std::string(":.0fFg%\x80", 8) + std::string(1, '\0');
  int64_t taken = 0;
  for (const std::string& text : texts) {
    lengths[text.size()] = true;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ASSERT_EQ(Disagreement(text.substr(0, cut)), "");
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (const char byte : bytes) {
        std::string changed = text;
        changed[at] = byte;
        ASSERT_EQ(Disagreement(changed), "");
        std::string longer = text;
        longer.insert(at, 1, byte);
        ASSERT_EQ(Disagreement(longer), "");
      }
    }
    Uint128 value = 0;
    taken += ParseIpv6Fast(text, value);
  }
  EXPECT_EQ(taken, static_cast<int64_t>(texts.size()));
  for (std::size_t length = 2; length <= 45; ++length) EXPECT_TRUE(lengths[length]) << length;
}

TEST(Ipv6AddressFast, ReadsGeneratedStringsAsThePlainReadingDoes) {
  testing::TAddressLikeStrings strings(20270102);
  int64_t failures = 0;
  int64_t taken = 0;
  for (int64_t i = 0; i < kGeneratedStrings; ++i) {
    const std::string text = strings.Next();
    const std::string disagreement = Disagreement(text);
    if (!disagreement.empty() && ++failures <= 10) ADD_FAILURE() << disagreement;
    Uint128 value = 0;
    taken += ParseIpv6(text, value);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(taken, kGeneratedStrings / 10);  // the strings reach taken addresses in earnest
}

}  // namespace
}  // namespace geodex
