// Strict dotted IPv4 text, the form inet_pton takes: four decimal numbers 0 to 255 joined by
// single full stops, no leading zeros (0 alone is fine), no sign, no blanks, nothing before or
// after. Unlike TGeodex::a2bin, which is lenient by design, it never guesses: any other text
// is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace geodex {

// One pass, no allocation. address gets 1.2.3.4 as 0x01020304; false for any other text,
// address then unchanged.
bool ParseStrictAddress(std::string_view text, uint32_t& address) noexcept;

// The same reading, with no branch on the digit counts of the parts (StrictAddressFast.cpp); the
// grammar's entry point reads dotted text with it. Whatever text it does not take it hands to
// ParseStrictAddress, which stays the plain reading that tests and the fuzzer hold it equal to.
bool ParseStrictAddressFast(std::string_view text, uint32_t& address) noexcept;

// Dotted text of an address given as a number.
std::string FormatAddress(uint32_t address);

}  // namespace geodex
