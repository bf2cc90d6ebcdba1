/*
 * Converts between dotted text and a 32-bit address number whose top byte is the first part,
 * parsing in a single left-to-right pass.
 */
#include "geodex/StrictAddress.h"

namespace geodex {

bool ParseStrictAddress(std::string_view text, uint32_t& address) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    if (at == end) return false;
    // A character below '0' wraps to a huge unsigned value, so the one test against 9 refuses it
    // as well.
    uint32_t value = static_cast<unsigned char>(*at) - uint32_t{'0'};
    if (value > 9) return false;
    ++at;
    // A leading 0 stands alone; otherwise up to two more digits.
    for (int more = 0; value != 0 && more < 2 && at != end; ++more) {
      const uint32_t digit = static_cast<unsigned char>(*at) - uint32_t{'0'};
      if (digit > 9) break;
      value = value * 10 + digit;
      ++at;
    }
    if (value > 255) return false;
    result = result << 8 | value;
  }
  if (at != end) return false;
  address = result;
  return true;
}

std::string FormatAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xffu) + "." +
         std::to_string((address >> 8) & 0xffu) + "." + std::to_string(address & 0xffu);
}

}  // namespace geodex
