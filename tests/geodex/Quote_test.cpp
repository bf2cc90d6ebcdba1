/*
 * Checks how arbitrary bytes are turned into printable ASCII. Shown replaces unprintable bytes
 * with \x and two hex digits; QuoteField and QuoteText also add quotes, escape their own quote
 * character and the backslash, and cut long input.
 */
#include "geodex/Quote.h"

#include <gtest/gtest.h>

#include <string>

namespace geodex {
namespace {

using namespace std::string_literals;

TEST(Quote, ShowsPrintableAsciiAndEscapesEveryOtherByte) {
  struct TCase {
    std::string text;
    std::string shown;   // Shown
    std::string quoted;  // QuoteField
  };
  // Some literals are split because a \x escape takes every hex digit that follows: "\x9b31m"
  // would read 9b31 as one number. The NUL is appended to a std::string since a C string would end
  // there.
  const TCase cases[] = {
      {"plain text 1.2.3.4", "plain text 1.2.3.4", "'plain text 1.2.3.4'"},
      {"\x1b[2J", "\\x1b[2J", "'\\x1b[2J'"},  // ESC, a C0 control
      {"a\x9b"
       "31m",
       "a\\x9b31m", "'a\\x9b31m'"},  // CSI as one C1 byte
      {"a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m", "'a\\xc2\\x9b31m'"},               // CSI in UTF-8
      {"caf\xc3\xa9", "caf\\xc3\\xa9", "'caf\\xc3\\xa9'"},  // any UTF-8, one rule
      {"\x7f\xff\r\n\t"s + '\0', "\\x7f\\xff\\x0d\\x0a\\x09\\x00",
       "'\\x7f\\xff\\x0d\\x0a\\x09\\x00'"},
      {"back\\slash", "back\\slash", "'back\\\\slash'"},
      {"it's \"so\"", "it's \"so\"", "'it\\x27s \"so\"'"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Shown(c.text), c.shown) << c.shown;
    EXPECT_EQ(QuoteField(c.text), c.quoted) << c.shown;
  }
}

TEST(Quote, WhatTheRuleWroteIsPrintableAndPassesThroughItUnchanged) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  for (const std::string& shown : {Shown(every), QuoteText(every), QuoteField(every)}) {
    for (const char c : shown) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
    }
    // This holds because Shown leaves backslashes alone. If it doubled them, \x00 would change on
    // a second pass.
    EXPECT_EQ(Shown(shown), shown);
  }
}

TEST(Quote, LongTextIsCut) {
  const std::string text(1000, '7');
  EXPECT_EQ(Shown(text), text);
  // QuoteField puts the dots inside the quotes, QuoteText outside and with the full length. Text
  // of exactly kQuotedBytes is not cut.
  EXPECT_EQ(QuoteField(text), "'" + std::string(kQuotedBytes, '7') + "...'");
  EXPECT_EQ(QuoteField(std::string(kQuotedBytes, '7')), "'" + std::string(kQuotedBytes, '7') + "'");
  EXPECT_EQ(QuoteText(text), "\"" + std::string(kQuotedTextLimit, '7') + "\"... (1000 bytes)");
  EXPECT_EQ(QuoteText("1.2.3"), "\"1.2.3\"");
  EXPECT_EQ(QuoteText("a\"b'c\\"), "\"a\\x22b'c\\\\\"");
  // The cut counts input bytes, before escaping.
  EXPECT_EQ(
      QuoteField(std::string(kQuotedBytes + 1, '\n')), "'" + [] {
        std::string s;
        for (std::size_t i = 0; i < kQuotedBytes; ++i) s += "\\x0a";
        return s;
      }() + "...'");
}

}  // namespace
}  // namespace geodex
