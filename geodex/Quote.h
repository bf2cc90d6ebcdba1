// A field of bad input, shown in a message: at most a short prefix of it (a 50 MB line is not
// echoed whole), with every byte that is not printable ASCII, and the quote, written as \xNN
// and the backslash as \\, so that a message never carries control bytes to a terminal or a
// log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geodex {

inline constexpr std::size_t kQuotedBytes = 40;

// The escaped text, or its first kQuotedBytes bytes followed by "..." when longer.
std::string ShowField(std::string_view text);
// ShowField in single quotes.
std::string QuoteField(std::string_view text);

}  // namespace geodex
