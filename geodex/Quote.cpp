#include "geodex/Quote.h"

namespace geodex {
namespace {

// Appends text as ShowField shows it. Both forms are built by appending, which keeps GCC's
// -Wrestrict from misreading a string prepended to a temporary.
void AppendShown(std::string_view text, std::string& shown) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool cut = text.size() > kQuotedBytes;
  if (cut) text = text.substr(0, kQuotedBytes);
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
}

}  // namespace

std::string ShowField(std::string_view text) {
  std::string shown;
  AppendShown(text, shown);
  return shown;
}

std::string QuoteField(std::string_view text) {
  std::string quoted(1, '\'');
  AppendShown(text, quoted);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace geodex
