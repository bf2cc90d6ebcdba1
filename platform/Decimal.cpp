/*
 * Converts between integers and decimal text; StrToInt takes an optional sign followed by digits,
 * and raises EConvertError for other text or a value outside 32 bits.
 */
#include "platform/Decimal.h"

#include <string>

#include "geodex/Exceptions.h"

namespace geodex {

ByteString IntToStr(int64_t value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Negated as unsigned, so the lowest int64_t, which has no positive counterpart, still gives
  // 9223372036854775808.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return ByteString(p, static_cast<std::size_t>(end - p));
}

int32_t StrToInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  bool valid = i < text.size();
  for (; valid && i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      valid = false;
    } else {
      value = value * 10 + (c - '0');
      // Tested after each digit, so value stays far inside the int64_t range however long the
      // text.
      if (value > limit) valid = false;
    }
  }
  if (!valid) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace geodex
