/*
 * Runs ParseStrictAddress over a table of texts it must accept and a table it must refuse,
 * checking both the returned flag and the address written through the second argument.
 */
#include "geodex/StrictAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "geodex/Quote.h"

namespace geodex {
namespace {

TEST(StrictAddress, TakesFourNumbersFrom0To255) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"0.0.0.0", 0},
      {"1.2.3.4", 0x01020304u},
      {"255.255.255.255", 0xffffffffu},
      {"10.0.255.0", 0x0a00ff00u},
      {"192.168.100.99", 0xc0a86463u},
      {"9.99.199.200", 0x0963c7c8u},
  };
  for (const auto& [text, expected] : cases) {
    // Starts at 1, which no row expects, so a parse that returns true without storing an address
    // fails even for 0.0.0.0.
    uint32_t address = 1;
    EXPECT_TRUE(ParseStrictAddress(text, address)) << text;
    EXPECT_EQ(address, expected) << text;
  }
}

TEST(StrictAddress, RefusesEveryOtherTextAndLeavesTheAddressAlone) {
  const std::string cases[] = {
      "",
      ".",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1.2.3.",  // shape
      "256.0.0.0",
      "1.2.3.256",
      "1.2.3.999",
      "1.2.3.1000",  // range
      "01.2.3.4",
      "1.2.3.04",
      "1.00.3.4",
      "0.0.0.00",  // leading 0
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3.4\n",
      "+1.2.3.4",
      "1.-2.3.4",
      "1.2.3.4x",  // extra bytes
      "0x1.2.3.4",
      "1,2,3,4",
      "1.2.3.4/24",
      std::string("1.2.3.4\0", 8),  // other forms
      "1.2.3.4" + std::string(100, '0'),
  };
  for (const std::string& text : cases) {
    // The marker must survive even where good numbers come first, as in 1.2.3.256.
    uint32_t address = 0x5a5a5a5au;
    EXPECT_FALSE(ParseStrictAddress(text, address)) << QuoteText(text);
    EXPECT_EQ(address, 0x5a5a5a5au) << QuoteText(text);
  }
}

}  // namespace
}  // namespace geodex
