// IPv6 addresses: the 128-bit number, its 16-byte binary form (first byte first, so that
// comparing bytes gives address order, as for IPv4) and its text form.
//
// ParseIpv6 takes exactly what inet_pton(AF_INET6) takes: eight groups of one to four hex
// digits (either case) joined by ':', one "::" at most standing for one or more zero groups,
// and optionally a dotted IPv4 address (four decimal numbers 0 to 255, no leading zeros) in
// place of the last two groups. Nothing else: no zone ("%eth0"), brackets, blanks or prefix
// length. FormatIpv6 writes the canonical form of RFC 5952 (lower case, no leading zeros, the
// longest run of two or more zero groups as "::"), and IPv4-mapped addresses as ::ffff:a.b.c.d.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace geodex {

__extension__ typedef unsigned __int128 Uint128;

constexpr int kIpv6AddressSize = 16;
constexpr Uint128 kIpv6Top = ~Uint128{0};

// ::ffff:0:0/96, where IPv4 addresses are written as IPv6 ones (RFC 4291, 2.5.5.2).
constexpr Uint128 kIpv4MappedFirst = Uint128{0xffffu} << 32;
constexpr Uint128 kIpv4MappedLast = kIpv4MappedFirst | 0xffffffffu;

constexpr bool IsIpv4Mapped(Uint128 address) noexcept { return address >> 32 == 0xffffu; }
constexpr Uint128 MapIpv4(uint32_t address) noexcept { return kIpv4MappedFirst | address; }

inline Uint128 ReadIpv6(const char* bytes) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    // Two loads and two byte swaps: the checks and tables of a file read every start.
    uint64_t high;
    uint64_t low;
    std::memcpy(&high, bytes, sizeof high);
    std::memcpy(&low, bytes + sizeof high, sizeof low);
    return Uint128{__builtin_bswap64(high)} << 64 | __builtin_bswap64(low);
  }
  Uint128 value = 0;
  for (int i = 0; i < kIpv6AddressSize; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

inline void WriteIpv6(char* bytes, Uint128 address) noexcept {
  for (int i = kIpv6AddressSize - 1; i >= 0; --i) {
    bytes[i] = static_cast<char>(static_cast<unsigned>(address & 0xffu));
    address >>= 8;
  }
}

// False, leaving address unchanged, for any text inet_pton(AF_INET6) refuses.
bool ParseIpv6(std::string_view text, Uint128& address) noexcept;

// The same reading as ParseIpv6, in a fixed number of steps for any text (Ipv6AddressFast.cpp);
// the grammar's entry point reads IPv6 text with it. ParseIpv6 stays the plain reading that
// tests and the fuzzer hold it equal to.
bool ParseIpv6Fast(std::string_view text, Uint128& address) noexcept;

std::string FormatIpv6(Uint128 address);

}  // namespace geodex
