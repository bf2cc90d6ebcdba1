// Bytes shown to people, in messages and in what a command prints about a file: one rule for
// every byte that may reach a terminal or a log. Printable ASCII (0x20 to 0x7e) is shown as
// it is; every other byte (C0 and C1 controls, DEL, each byte of a UTF-8 sequence, which a
// terminal may read as a C1 control such as CSI) is written \xNN, so that nothing shown can
// move the cursor, recolour the screen or break the line.
//
// Text that stands in quotes escapes, besides, the backslash as \\ and its quote mark as \xNN,
// so that where it ends is never in doubt and the bytes can be read back. Text written
// by the rule is printable ASCII, and passing it through the rule again leaves it unchanged:
// a message that holds quoted fields may be shown by the rule as a whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geodex {

// The rule alone, on the whole text: for names and messages shown outside quotes.
std::string Shown(std::string_view text);

inline constexpr std::size_t kQuotedBytes = 40;

// A field of bad input as shown in single quotes: escaped as above, and only its first kQuotedBytes
// bytes followed by "..." when longer (a 50 MB line is not echoed whole).
std::string ShowField(std::string_view text);
// ShowField in single quotes.
std::string QuoteField(std::string_view text);

// text in double quotes, at most kQuotedTextLimit bytes of it followed by "..." and its
// length when longer, so that a message stays one short line whatever the text held.
inline constexpr std::size_t kQuotedTextLimit = 64;
std::string QuoteText(std::string_view text);

}  // namespace geodex
