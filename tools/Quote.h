// A field of bad input, quoted for a message: at most a short prefix of it (a 50 MB line is
// not echoed whole), with every byte that is not printable ASCII written as \xNN and the
// backslash as \\, so that a message never carries control bytes to a terminal or a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geodex::tools {

inline constexpr std::size_t kQuotedBytes = 40;

// 'text', or 'first kQuotedBytes bytes...' when longer.
std::string QuoteField(std::string_view text);

}  // namespace geodex::tools
