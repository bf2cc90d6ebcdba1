/*
 * Checks the conversions between IPv6 text, a Uint128 value and its 16 bytes. Tables of accepted
 * and refused texts pin down the rules one by one, then random texts and random values are held
 * against the system's inet_pton and inet_ntop. Parsed values are compared as Hex strings, so a
 * failure prints the digits of the address. The random generator has a fixed seed, so a failure
 * comes back on the next run.
 */
#include "geodex/Ipv6Address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace geodex {
namespace {

// g0 is the most significant group: every step moves the value up by 16 bits and puts the next
// group in the low ones. Groups(1, 0, 0, 0, 0, 0, 0, 0) is therefore 1 << 112, the address 1::.
Uint128 Groups(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, uint16_t g5,
               uint16_t g6, uint16_t g7) {
  Uint128 value = 0;
  for (uint16_t g : {g0, g1, g2, g3, g4, g5, g6, g7}) value = value << 16 | g;
  return value;
}

// Leading zeros stay, so the result has 32 digits whatever the value: 7 gives 31 zeros and a 7.
std::string Hex(Uint128 value) {
  char bytes[16];
  WriteIpv6(bytes, value);
  std::string out;
  for (char b : bytes) {
    static const char* const kDigits = "0123456789abcdef";
    // Plain char may be signed. Without the cast a byte of 0xff would shift to -1 and index before
    // the digits.
    out += kDigits[static_cast<unsigned char>(b) >> 4];
    out += kDigits[static_cast<unsigned char>(b) & 0xf];
  }
  return out;
}

// The text is parsed and compared with value, and value is formatted and compared with canonical,
// so the text itself need not be canonical.
struct TTextCase {
  const char* text;
  Uint128 value;
  const char* canonical;
};

TEST(Ipv6Address, ParsesEveryFormInetPtonTakesAndFormatsItCanonically) {
  const TTextCase cases[] = {
      {"::", 0, "::"},
      {"::1", 1, "::1"},
      {"1::", Groups(1, 0, 0, 0, 0, 0, 0, 0), "1::"},
      {"2001:DB8::A:0:0:1", Groups(0x2001, 0xdb8, 0, 0, 0xa, 0, 0, 1), "2001:db8::a:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", Groups(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1),
       "2001:db8::1"},
      {"1:2:3:4:5:6:7::", Groups(1, 2, 3, 4, 5, 6, 7, 0), "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", Groups(0, 2, 3, 4, 5, 6, 7, 8), "0:2:3:4:5:6:7:8"},
      {"1:0:0:2:0:0:0:3", Groups(1, 0, 0, 2, 0, 0, 0, 3), "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", Groups(1, 0, 0, 2, 0, 0, 3, 4), "1::2:0:0:3:4"},
      {"2c0f:e9a0:2:0:0:0:2a::", Groups(0x2c0f, 0xe9a0, 2, 0, 0, 0, 0x2a, 0), "2c0f:e9a0:2::2a:0"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kIpv6Top,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:192.0.2.1", MapIpv4(0xc0000201u), "::ffff:192.0.2.1"},
      {"::FFFF:c000:0201", MapIpv4(0xc0000201u), "::ffff:192.0.2.1"},
      {"::ffff:0:0", kIpv4MappedFirst, "::ffff:0.0.0.0"},
      {"::1.2.3.4", 0x01020304u, "::102:304"},
      {"1:2:3:4:5:6:255.255.255.255", Groups(1, 2, 3, 4, 5, 6, 0xffff, 0xffff),
       "1:2:3:4:5:6:ffff:ffff"},
      {"0:0:0:0:0:ffff:10.0.0.1", MapIpv4(0x0a000001u), "::ffff:10.0.0.1"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 7, so a parser that returned true without storing a result would be caught.
    Uint128 value = 7;
    ASSERT_TRUE(ParseIpv6(c.text, value));
    EXPECT_EQ(Hex(value), Hex(c.value));
    EXPECT_EQ(FormatIpv6(c.value), c.canonical);
  }
}

TEST(Ipv6Address, RefusesWhatInetPtonRefusesAndLeavesTheAddressAlone) {
  const char* const refused[] = {"",
                                 ":",
                                 ":::",
                                 "1",
                                 "1.2.3.4",
                                 ":1::",
                                 "1::2::3",
                                 "1:2:3:4:5:6:7:8:9",
                                 "1:2:3:4:5:6:7",
                                 "1:2:3:4:5:6:7:8::",
                                 "::1:2:3:4:5:6:7:8",
                                 "1:2:3:4:5:6:7:",
                                 ":1:2:3:4:5:6:7:8",
                                 "12345::",
                                 "g::",
                                 "::1 ",
                                 " ::1",
                                 "::1%eth0",
                                 "[::1]",
                                 "::/0",
                                 "::ffff:1.2.3",
                                 "::ffff:1.2.3.4.5",
                                 "::ffff:256.0.0.1",
                                 "::ffff:01.2.3.4",
                                 "::1.2.3.4:5",
                                 "1:2:3:4:5:6:7:1.2.3.4",
                                 "::1.2.3.",
                                 "::.1.2.3",
                                 "1::2:",
                                 "::ffff:1.2.3.4x"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    Uint128 value = 7;
    EXPECT_FALSE(ParseIpv6(text, value));
    EXPECT_EQ(Hex(value), Hex(7));
  }
  Uint128 value = 7;
  // The length is given because a view built from the pointer alone would stop at the NUL and hold
  // "::1", which is accepted.
  EXPECT_FALSE(ParseIpv6(std::string_view("::1\0", 4), value));  // a NUL inside the text
}

// The parser and the system's inet_pton, on texts built to sit near the rules' edges.
TEST(Ipv6Address, AgreesWithInetPtonOnRandomTextsAndFormatRoundTrips) {
  std::mt19937 random(20261218);
  const std::string pieces[] = {"0",
                                "1",
                                "ff",
                                "FFFF",
                                "12345",
                                "00000",
                                ":",
                                "::",
                                ".",
                                "1.2.3.4",
                                "255.255.255.255",
                                "256",
                                "01",
                                "::ffff:",
                                "a",
                                "",
                                "0:0"};
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < parts; ++p) text += pieces[random() % std::size(pieces)];
    Uint128 ours = 0;
    unsigned char theirs[16] = {};
    const bool accepted = ParseIpv6(text, ours);
    // No piece contains a NUL, so c_str() shows inet_pton the same text that ParseIpv6 sees.
    ASSERT_EQ(accepted, inet_pton(AF_INET6, text.c_str(), theirs) == 1) << text;
    if (!accepted) continue;
    ASSERT_EQ(Hex(ours), Hex(ReadIpv6(reinterpret_cast<const char*>(theirs)))) << text;
    Uint128 again = 0;
    ASSERT_TRUE(ParseIpv6(FormatIpv6(ours), again)) << FormatIpv6(ours);
    ASSERT_EQ(Hex(again), Hex(ours)) << text;
  }
  for (int round = 0; round < 100000; ++round) {
    // Sparse groups, so that zero runs of every length and place appear.
    Uint128 value = 0;
    // A group keeps its random bits about one time in three and is zero otherwise.
    for (int g = 0; g < 8; ++g) value = value << 16 | (random() % 3 == 0 ? random() & 0xffff : 0);
    char text[64];
    unsigned char bytes[16];
    WriteIpv6(reinterpret_cast<char*>(bytes), value);
    ASSERT_NE(inet_ntop(AF_INET6, bytes, text, sizeof text), nullptr);
    const std::string ours = FormatIpv6(value);
    Uint128 back = 0;
    ASSERT_TRUE(ParseIpv6(ours, back)) << ours;
    ASSERT_EQ(Hex(back), Hex(value)) << ours;
    if (value >> 48 != 0 || value >> 32 == 0xffff) {
      ASSERT_EQ(ours, text);  // inet_ntop writes ::a.b.c.d forms for a few more prefixes
    }
  }
}

}  // namespace
}  // namespace geodex
