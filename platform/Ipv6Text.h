// IPv6 addresses in text, through the system's inet_pton and inet_ntop (RFC 4291 section 2.2,
// strictly): eight groups of one to four hex digits, one "::" at most, an IPv4 dotted quad in
// the last 32 bits allowed; no zone, brackets, prefix length or blanks. The 16 bytes are in
// network order, first group first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace geodex {

using TIpv6Bytes = std::array<uint8_t, 16>;

// False when text is not an IPv6 address; address is then unchanged.
bool ParseIpv6Text(std::string_view text, TIpv6Bytes& address);
// The shortest form, lower case ("2001:db8::1", "::ffff:1.2.3.4").
std::string FormatIpv6Text(const TIpv6Bytes& address);

}  // namespace geodex
