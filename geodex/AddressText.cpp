// The text form of addresses: a2bin and bin2a.
#include <algorithm>
#include <string>

#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "geodex/StrictAddress.h"
#include "platform/Decimal.h"

namespace geodex {

namespace {

// A part above this is out of the conversion's range; values are held just past it.
constexpr uint64_t kPartLimit = 2147483647u;
constexpr uint32_t kNoPart = 4;

// The text of part `part` (0 to 3) of a text of digits and full stops.
std::string_view PartText(std::string_view text, uint32_t part) {
  std::size_t begin = 0;
  for (uint32_t p = 0; p < part && begin <= text.size(); ++p) {
    const std::size_t stop = text.find('.', begin);
    begin = stop == std::string_view::npos ? text.size() + 1 : stop + 1;
  }
  if (begin > text.size()) return {};
  const std::size_t stop = text.find('.', begin);
  return text.substr(begin, stop == std::string_view::npos ? std::string_view::npos : stop - begin);
}

}  // namespace

// One pass, each byte checked and its part's value updated as it comes. Conversion errors
// wait for the end, so a bad byte anywhere is what gets reported; the first part that is
// empty or too large is reported by the conversion itself, on its text.
ByteString TGeodex::a2bin(std::string_view text) {
  char bytes[4];
  uint32_t strict;
  // The plain dotted form, which almost every caller gives, in the strict parser's few
  // well-predicted branches; it reads such a text as the pass below does.
  if (ParseStrictAddress(text, strict)) {
    format::WriteAddress(bytes, strict);
    return ByteString(bytes, 4);
  }
  uint64_t value = 0;         // of the part being read
  uint32_t digits = 0;        // of the part being read
  uint32_t stops = 0;         // full stops so far
  uint32_t octets = 0;        // the parts closed so far, first in the highest byte
  uint32_t failed = kNoPart;  // the first part found empty or too large
  for (const char c : text) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(c)) - '0';
    if (digit < 10 && stops < 4) {
      value = std::min(value * 10 + digit, kPartLimit + 1);
      ++digits;
    } else if (c == '.') {
      if (stops < 4) {
        if (failed == kNoPart && (digits == 0 || value > kPartLimit)) failed = stops;
        octets = octets << 8 | static_cast<uint32_t>(value & 0xffu);
      }
      ++stops;
      value = 0;
      digits = 0;
    } else {
      throw Exception("Invalid IP address: " + std::string(text));
    }
  }
  // The part being read closes at the end; any after it are empty.
  if (stops < 4) {
    if (failed == kNoPart && (digits == 0 || value > kPartLimit || stops < 3)) {
      failed = digits == 0 || value > kPartLimit ? stops : stops + 1;
    }
    octets = octets << 8 | static_cast<uint32_t>(value & 0xffu);
    octets <<= 8 * (3 - stops);
  }
  if (failed != kNoPart) StrToInt(PartText(text, failed));
  format::WriteAddress(bytes, octets);
  return ByteString(bytes, 4);
}

ByteString TGeodex::bin2a(std::string_view binary) {
  // Missing bytes of a short string are written as 0.
  char text[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    unsigned value = i < binary.size() ? static_cast<unsigned char>(binary[i]) : 0u;
    if (i != 0) text[n++] = '.';
    if (value >= 100) text[n++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[n++] = static_cast<char>('0' + value / 10 % 10);
    text[n++] = static_cast<char>('0' + value % 10);
  }
  return ByteString(text, n);
}

}  // namespace geodex
