// Lines of text as the tools take them: a line ends at a line feed, with or without a carriage
// return before it, and the last one of a text may end without one. Every line reader of the
// tools cuts with NextLine, whole texts and the chunks of LineChunker.h alike. Blanks, the
// padding between and around the fields of a line, are spaces and tabs (IsBlank).
#pragma once

#include <cstddef>
#include <string_view>

namespace geodex {

inline constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// text without the blanks before and after it.
inline constexpr std::string_view WithoutBlanks(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line without the carriage return of a CRLF line end, if it has one.
inline constexpr std::string_view WithoutLineEnd(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The line of text that begins at start, without its line feed; start moves past the line
// feed, or to text.size() + 1 after a last line without one. start < text.size() tells
// whether a line is left.
inline std::string_view NextLine(std::string_view text, std::size_t& start) noexcept {
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view line = text.substr(start, end - start);
  start = end + 1;
  return line;
}

}  // namespace geodex
