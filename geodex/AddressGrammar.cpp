/*
 * Reads address text into numbers and, for text it refuses, finds the reason to show.
 * ParseAddressText picks a family from the first bytes and leaves the digits to that family's
 * parser. AddressFaultOf goes through a refused text again to name its fault, which
 * AddressFaultText puts into words.
 */
#include "geodex/AddressGrammar.h"

#include <algorithm>

#include "geodex/StrictAddress.h"
#include "platform/Lines.h"

namespace geodex {

TParsedAddress ParseAddressText(std::string_view text) noexcept {
  TParsedAddress parsed;
  if (text.size() > kLongestAddressText) return parsed;
  // An IPv6 address has a colon within its first five bytes; dotted IPv4 never has one.
  const std::size_t head = std::min<std::size_t>(text.size(), 5);
  bool colon = false;
  // The longest first group puts its colon at index 4, as in "2001:db8::1".
  for (std::size_t i = 0; i < head; ++i) colon |= text[i] == ':';
  if (colon) {
    if (ParseIpv6Fast(text, parsed.ipv6)) parsed.family = TAddressFamily::kIpv6;
  } else if (ParseStrictAddressFast(text, parsed.ipv4)) {
    parsed.family = TAddressFamily::kIpv4;
  }
  return parsed;
}

TAddressFault AddressFaultOf(std::string_view text) noexcept {
  if (text.find(':') != std::string_view::npos) return TAddressFault::kNotIpv6;
  bool above255 = false;
  bool leadingZero = false;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0) {
      if (at == text.size() || text[at] != '.') return TAddressFault::kNotDotted;
      ++at;
    }
    const std::size_t first = at;
    unsigned value = 0;
    // Stops after a fourth digit: enough to refuse the part, while value stays at 9999 or less.
    while (at < text.size() && at - first < 4 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || digits > 3) return TAddressFault::kNotDotted;
    // Noted rather than returned, because a bad shape further on wins: "256.1.1" gives kNotDotted.
    above255 |= value > 255;
    leadingZero |= digits > 1 && text[first] == '0';
  }
  if (at != text.size()) return TAddressFault::kNotDotted;
  if (above255) return TAddressFault::kPartAbove255;
  // A valid address would also give kNotDotted, so ask only about refused text.
  return leadingZero ? TAddressFault::kLeadingZero : TAddressFault::kNotDotted;
}

std::string_view AddressFaultText(TAddressFault fault) noexcept {
  switch (fault) {
    case TAddressFault::kNotIpv6:
      return " is not an IPv6 address";
    case TAddressFault::kPartAbove255:
      return " has a part above 255";
    case TAddressFault::kLeadingZero:
      return " has a part with a leading zero";
    case TAddressFault::kNotDotted:
      break;
  }
  return " is not a dotted IPv4 address";
}

std::string_view FieldAddressText(std::string_view field) noexcept {
  field = WithoutBlanks(field);
  // The size test keeps a lone quote from counting as both ends, which would make size() - 2 wrap
  // around.
  if (field.size() >= 2 && ((field.front() == '"' && field.back() == '"') ||
                            (field.front() == '[' && field.back() == ']'))) {
    field = field.substr(1, field.size() - 2);
  }
  return field;
}

}  // namespace geodex
