// The one grammar of address text. Every reader of addresses in the project takes text through
// it: Database and LiveDatabase, geodex lookup (every thread count and format), geodex enrich,
// the source tables of build and verify, and the Python module. docs/address-grammar.md states
// it for users.
//
// An address is exactly one of
//   - dotted IPv4 (ParseStrictAddress, StrictAddress.h): four decimal numbers 0 to 255 joined
//     by single full stops, no leading zeros ("0" alone is fine), no sign;
//   - IPv6 (ParseIpv6, Ipv6Address.h; read here by ParseIpv6Fast, the same reading): eight
//     groups of one to four hex digits, either case, joined by ':', one "::" at most standing
//     for one or more zero groups, and optionally a dotted IPv4 address as above in place of
//     the last two groups;
// with nothing before or after it: no blanks, line ends, zone, brackets or prefix length.
// These are the rules of inet_pton for AF_INET and AF_INET6; a text with a ':' is read as
// IPv6, any other as IPv4.
//
// The one leniency, for an address that stands in a field of a log line (geodex enrich
// --field): spaces and tabs around the field are padding, and then one pair of double quotes
// or square brackets around it is the log's own wrapping (FieldAddressText). Where a whole
// line is an address (geodex lookup), the line end, a line feed with or without a carriage
// return before it, is not part of the address. The fields of a source table are split by
// the CSV rules of its format (SourceTable.h), which take blanks and quotes around a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "geodex/Ipv6Address.h"

namespace geodex {

enum class TAddressFamily : uint8_t { kNone, kIpv4, kIpv6 };

struct TParsedAddress {
  TAddressFamily family = TAddressFamily::kNone;
  uint32_t ipv4 = 0;  // 1.2.3.4 is 0x01020304
  Uint128 ipv6 = 0;
};

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255": no longer text is an address.
inline constexpr std::size_t kLongestAddressText = 45;

// The address text stands for; family kNone, and the numbers 0, for any text that is not one.
TParsedAddress ParseAddressText(std::string_view text) noexcept;

// Why a text that ParseAddressText refuses is not an address, for messages.
enum class TAddressFault : uint8_t {
  kNotIpv6,       // has a ':' but is no IPv6 address
  kNotDotted,     // not four parts of one to three digits
  kPartAbove255,  // four parts of digits, one above 255
  kLeadingZero,   // four parts of digits up to 255, one written with a leading zero
};
TAddressFault AddressFaultOf(std::string_view text) noexcept;
// The fault as the tool's messages end: " is not an IPv6 address", " has a part above 255"...
std::string_view AddressFaultText(TAddressFault fault) noexcept;

// The address text of a field of a log line: the field without the spaces and tabs around
// it, then without one pair of double quotes or square brackets around what is left.
std::string_view FieldAddressText(std::string_view field) noexcept;

}  // namespace geodex
