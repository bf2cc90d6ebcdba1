#include "geodex/Quote.h"

namespace geodex {

std::string ShowField(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool cut = text.size() > kQuotedBytes;
  if (cut) text = text.substr(0, kQuotedBytes);
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown.append("\\\\");
    } else if (byte >= 0x20 && byte < 0x7f && c != '\'') {
      shown.push_back(c);
    } else {
      shown.append("\\x").push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    }
  }
  if (cut) shown.append("...");
  return shown;
}

std::string QuoteField(std::string_view text) { return "'" + ShowField(text) + "'"; }

}  // namespace geodex
