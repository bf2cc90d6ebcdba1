#include "geodex/Ipv6Address.h"

namespace geodex {
namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal numbers 0 to 255 joined by '.', no leading zeros, nothing else.
bool ParseDottedQuad(std::string_view text, uint32_t& address) noexcept {
  uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (at == text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t first = at;
    uint32_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at > first && text[first] == '0') return false;
      number = number * 10 + static_cast<uint32_t>(text[at] - '0');
      if (number > 255) return false;
      ++at;
    }
    if (at == first) return false;
    value = value << 8 | number;
  }
  if (at != text.size()) return false;
  address = value;
  return true;
}

}  // namespace

bool ParseIpv6(std::string_view text, Uint128& address) noexcept {
  uint16_t groups[8] = {};
  int count = 0;   // groups read
  int gapAt = -1;  // groups before the "::", if any
  std::size_t at = 0;
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    gapAt = 0;
    at = 2;
    if (at == text.size()) {
      address = 0;
      return true;
    }
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (true) {
    // One group, or the dotted IPv4 address that ends the text.
    const std::size_t first = at;
    uint32_t value = 0;
    while (at < text.size() && HexValue(text[at]) >= 0 && at - first < 5) {
      value = value << 4 | static_cast<uint32_t>(HexValue(text[at]));
      ++at;
    }
    if (at < text.size() && text[at] == '.') {
      uint32_t ipv4 = 0;
      if (count > 6 || !ParseDottedQuad(text.substr(first), ipv4)) return false;
      groups[count++] = static_cast<uint16_t>(ipv4 >> 16);
      groups[count++] = static_cast<uint16_t>(ipv4 & 0xffffu);
      break;
    }
    if (at == first || at - first > 4 || count == 8) return false;
    groups[count++] = static_cast<uint16_t>(value);
    if (at == text.size()) break;
    if (text[at] != ':') return false;
    ++at;
    if (at < text.size() && text[at] == ':') {
      if (gapAt >= 0) return false;
      gapAt = count;
      ++at;
      if (at == text.size()) break;
    } else if (at == text.size()) {
      return false;  // a single ':' at the end
    }
  }
  if (gapAt >= 0 ? count > 7 : count != 8) return false;
  Uint128 value = 0;
  const int zeros = 8 - count;
  for (int i = 0, g = 0; i < 8; ++i) {
    const bool inGap = gapAt >= 0 && i >= gapAt && i < gapAt + zeros;
    value = value << 16 | (inGap ? 0u : groups[g++]);
  }
  address = value;
  return true;
}

std::string FormatIpv6(Uint128 address) {
  uint16_t groups[8];
  for (int i = 7; i >= 0; --i) {
    groups[i] = static_cast<uint16_t>(static_cast<unsigned>(address & 0xffffu));
    address >>= 16;
  }
  // The first longest run of two or more zero groups.
  int bestAt = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestAt = i;
      bestLength = end - i;
    }
    i = end;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(40);
  const bool mapped = bestAt == 0 && bestLength == 5 && groups[5] == 0xffffu;
  const int hexGroups = mapped ? 6 : 8;
  for (int i = 0; i < hexGroups; ++i) {
    if (i == bestAt) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (static_cast<unsigned>(groups[i]) >> shift) & 0xfu;
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      text += kDigits[digit];
    }
  }
  if (mapped) {
    text += ':';
    for (int octet = 0; octet < 4; ++octet) {
      if (octet != 0) text += '.';
      text += std::to_string(
          static_cast<unsigned>(groups[6 + octet / 2]) >> (octet % 2 == 0 ? 8 : 0) & 0xffu);
    }
  }
  return text;
}

}  // namespace geodex
