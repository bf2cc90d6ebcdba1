#include "geodex/Quote.h"

namespace geodex {
namespace {

bool Printable(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

// Appends text by the rule; quote: the mark it stands between, escaped with the backslash
// (0: none).
void AppendShown(std::string_view text, char quote, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (quote != 0 && c == '\\') {
      out.append("\\\\");
    } else if (Printable(byte) && c != quote) {
      out.push_back(c);
    } else {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  AppendShown(text, 0, shown);
  return shown;
}

std::string ShowField(std::string_view text) {
  const bool cut = text.size() > kQuotedBytes;
  std::string shown;
  AppendShown(cut ? text.substr(0, kQuotedBytes) : text, '\'', shown);
  if (cut) shown.append("...");
  return shown;
}

// Built by appending: GCC's -Wrestrict misreads a quote prepended to a temporary.
std::string QuoteField(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(ShowField(text)).push_back('\'');
  return quoted;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  const std::string_view shown = text.substr(0, kQuotedTextLimit);
  AppendShown(shown, '"', out);
  out += '"';
  if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace geodex
