// One address text answered as "geodex lookup --format json" answers it, with or without the
// matched range ("--range"): {"address":"1.1.1.1","code":"AU","first":"1.1.1.0",
// "last":"1.1.1.255","cidr":["1.1.1.0/24"]}. The text goes through the one grammar of
// addresses (geodex/AddressGrammar.h, as Database::Lookup takes it); a text it
// refuses, or an address no range holds, gets the lookup tool's message for it, with the text
// escaped (Quote.h).
//
// AppendAnswerLine is the fast writer of the line; it writes what the tool's writer
// (AppendAnswer, stream/AnswerFormat.h) writes, byte for byte, and hands it the rare code
// that needs JSON escapes.
#pragma once

#include <string>
#include <string_view>

#include "geodex/AddressBlocks.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "geodex/LiveDatabase.h"
#include "geodex/Quote.h"

namespace geodex::serve {

// kNoIpv6Range: an IPv6 address on a file that holds no IPv6 range at all.
enum class TAddressOutcome { kFound, kBadText, kNoRange, kNoIpv6Range };

// The answer line for text (an address the grammar took) and its match, without a line feed.
void AppendAnswerLine(std::string_view text, const Match& match, bool withRange, std::string& out);
void AppendAnswerLine(std::string_view text, const Match6& match, bool withRange, std::string& out);

// The message for a text the grammar refuses, or for an address without a range.
std::string AddressMessage(std::string_view text, TAddressOutcome outcome);

inline bool HoldsIpv6(const Database& db) noexcept { return db.RangeCount6() > 0; }
inline bool HoldsIpv6(const LiveDatabase& db) noexcept { return db.Current()->RangeCount6() > 0; }

// Appends the answer line to out when found; otherwise out is unchanged. db: a Database or a
// LiveDatabase (both find without a lock).
template <class TDb>
TAddressOutcome AnswerAddress(const TDb& db, std::string_view text, bool withRange,
                              std::string& out) {
  const TParsedAddress parsed = ParseAddressText(text);
  if (parsed.family == TAddressFamily::kIpv4) {
    Match match;
    if (!db.Find(parsed.ipv4, match)) return TAddressOutcome::kNoRange;
    AppendAnswerLine(text, match, withRange, out);
    return TAddressOutcome::kFound;
  }
  if (parsed.family == TAddressFamily::kNone) return TAddressOutcome::kBadText;
  Match6 match;
  if (!db.Find(parsed.ipv6, match)) {
    return HoldsIpv6(db) ? TAddressOutcome::kNoRange : TAddressOutcome::kNoIpv6Range;
  }
  AppendAnswerLine(text, match, withRange, out);
  return TAddressOutcome::kFound;
}

}  // namespace geodex::serve
