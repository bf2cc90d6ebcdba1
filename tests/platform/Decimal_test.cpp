/*
 * Checks conversion between integers and decimal text at the limits of the 32-bit range.
 */
#include "platform/Decimal.h"

#include <gtest/gtest.h>

#include "geodex/Exceptions.h"

namespace geodex {
namespace {

TEST(Decimal, IntToStr) {
  EXPECT_EQ(IntToStr(0).View(), "0");
  EXPECT_EQ(IntToStr(-7).View(), "-7");
  // Above the signed 32-bit range, so the argument must be wider.
  EXPECT_EQ(IntToStr(4294967295LL).View(), "4294967295");
  EXPECT_EQ(IntToStr(-2147483648LL).View(), "-2147483648");
}

TEST(Decimal, StrToIntAccepts) {
  EXPECT_EQ(StrToInt("0"), 0);
  // Leading zeros do not make it octal.
  EXPECT_EQ(StrToInt("000255"), 255);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
}

TEST(Decimal, StrToIntRejectsWithTheText) {
  // One past the maximum, far past 64 bits, then trailing, missing or foreign characters.
  for (const char* text : {"", "2147483648", "99999999999999999999", "1 ", "x", "-", "1.5"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), "'" + std::string(text) + "' is not a valid integer value");
      EXPECT_EQ(error.ClassName(), "EConvertError");
    }
  }
}

}  // namespace
}  // namespace geodex
