/*
 * Builds a quoted, escaped copy of a field in one pass over its bytes.
 */
#include "tools/Quote.h"

namespace geodex::tools {

std::string QuoteField(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool cut = text.size() > kQuotedBytes;
  // Cut before escaping, so 40 unprintable bytes still give 160 characters, plus quotes and dots:
  // 165 at most.
  if (cut) text = text.substr(0, kQuotedBytes);
  std::string quoted = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      quoted.append("\\\\");
    } else if (byte >= 0x20 && byte < 0x7f) {
      quoted.push_back(c);
    } else {
      quoted.append("\\x").push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 0xf]);
    }
  }
  if (cut) quoted.append("...");
  return quoted.append("'");
}

}  // namespace geodex::tools
