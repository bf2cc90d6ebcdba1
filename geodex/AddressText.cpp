// The text form of addresses: a2bin and bin2a.
#include <string>

#include "geodex/Geodex.h"
#include "platform/Decimal.h"
#include "platform/Exceptions.h"

namespace geodex {

namespace {

// A part above this is out of the conversion's range; values are held at it once past.
constexpr uint32_t kPartLimit = 2147483647u;

}  // namespace

// One pass: each byte is checked as it comes, so a bad byte is reported whatever the parts
// are, and the parts are converted on the way; only a failing part's text is looked at again,
// by the conversion that reports it.
ByteString TGeodex::a2bin(std::string_view text) {
  uint32_t value[4] = {0, 0, 0, 0};
  std::size_t begin[4] = {0, 0, 0, 0};
  std::size_t length[4] = {0, 0, 0, 0};
  std::size_t part = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) - '0';
    if (digit < 10 && part < 4) {
      if (length[part] == 0) begin[part] = i;
      ++length[part];
      const uint32_t next = value[part] * 10 + digit;
      value[part] = value[part] > kPartLimit / 10 || next > kPartLimit ? kPartLimit + 1 : next;
    } else if (text[i] == '.') {
      ++part;
    } else {
      throw Exception("Invalid IP address: " + std::string(text));
    }
  }
  char octets[4];
  for (int p = 0; p < 4; ++p) {
    if (length[p] == 0 || value[p] > kPartLimit) StrToInt(text.substr(begin[p], length[p]));
    octets[p] = static_cast<char>(value[p] & 0xffu);
  }
  return ByteString(octets, 4);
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
