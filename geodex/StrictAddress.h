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

// text as an error message shows it: in double quotes, at most kQuotedTextLimit bytes of it
// followed by "..." and its length when longer, with quotes, backslashes, control bytes and
// bytes above 126 written as escapes (\", \\, \xNN), so that a message stays one short line
// whatever the text held.
constexpr std::size_t kQuotedTextLimit = 64;
std::string QuoteText(std::string_view text);

// Dotted text of an address given as a number.
std::string FormatAddress(uint32_t address);

}  // namespace geodex
