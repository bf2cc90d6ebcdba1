// The referee of address text in tests: what the C library's inet_pton makes of a text, the
// rules the project's grammar (geodex/AddressGrammar.h) follows; and the forms of text that
// tests hand over.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "geodex/AddressGrammar.h"

namespace geodex::testing {

// inet_pton reads a C string: a text holding a NUL is no address (the grammar reads the bytes
// it is given, all of them).
inline TParsedAddress RefereeParse(std::string_view text) {
  TParsedAddress parsed;
  if (text.find('\0') != std::string_view::npos) return parsed;
  // Texts of addresses are short: most are copied to the stack rather than the heap.
  char shortCopy[64];
  std::string longCopy;
  const char* terminated = shortCopy;
  if (text.size() < sizeof shortCopy) {
    text.copy(shortCopy, text.size());
    shortCopy[text.size()] = '\0';
  } else {
    longCopy = std::string(text);
    terminated = longCopy.c_str();
  }
  unsigned char bytes[16];
  if (inet_pton(AF_INET, terminated, bytes) == 1) {
    parsed.family = TAddressFamily::kIpv4;
    parsed.ipv4 =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  } else if (inet_pton(AF_INET6, terminated, bytes) == 1) {
    parsed.family = TAddressFamily::kIpv6;
    for (const unsigned char byte : bytes) parsed.ipv6 = parsed.ipv6 << 8 | byte;
  }
  return parsed;
}

inline bool SameAddress(const TParsedAddress& a, const TParsedAddress& b) {
  return a.family == b.family && a.ipv4 == b.ipv4 && a.ipv6 == b.ipv6;
}

// Every group in four hex digits: "2001:0db8:0000:...".
inline std::string ExplodedIpv6(Uint128 address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int group = 0; group < 8; ++group) {
    if (group != 0) text += ':';
    for (int digit = 0; digit < 4; ++digit) {
      text += kDigits[static_cast<unsigned>(address >> (124 - 16 * group - 4 * digit)) & 0xfu];
    }
  }
  return text;
}

}  // namespace geodex::testing
