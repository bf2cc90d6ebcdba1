// The text form of addresses: a2bin and bin2a.
#include <string>

#include "geodex/Geodex.h"
#include "platform/Decimal.h"
#include "platform/Exceptions.h"

namespace geodex {

namespace {

// The common text: four parts of 1 to 9 digits (so no part can exceed 2147483647) joined by
// single full stops, then nothing but full stops. Reads it in one pass into octets; false for
// any other text, which the general conversion below then takes, errors and all.
bool ReadPlainAddress(std::string_view text, char octets[4]) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    const char* const first = at;
    uint32_t value = 0;
    while (at != end && static_cast<unsigned char>(*at - '0') < 10) {
      value = value * 10 + static_cast<uint32_t>(*at - '0');
      if (++at - first > 9) return false;
    }
    if (at == first) return false;
    octets[part] = static_cast<char>(value & 0xffu);
  }
  while (at != end && *at == '.') ++at;
  return at == end;
}

}  // namespace

ByteString TGeodex::a2bin(std::string_view text) {
  char plain[4];
  if (ReadPlainAddress(text, plain)) return ByteString(plain, 4);
  // Every byte is checked before any part is converted, so a bad byte is what gets
  // reported even when a part is also empty.
  std::size_t begin[4] = {0, 0, 0, 0};
  std::size_t length[4] = {0, 0, 0, 0};
  std::size_t part = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      ++part;
    } else if (c >= '0' && c <= '9' && part < 4) {
      if (length[part] == 0) begin[part] = i;
      ++length[part];
    } else {
      throw Exception("Invalid IP address: " + std::string(text));
    }
  }
  char octets[4];
  for (int p = 0; p < 4; ++p) {
    const int32_t value = StrToInt(text.substr(begin[p], length[p]));
    octets[p] = static_cast<char>(static_cast<uint32_t>(value) & 0xffu);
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
