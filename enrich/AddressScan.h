// The addresses that stand in free text, for geodex enrich without a field: a log line's
// client address among timestamps, ports and words.
//
// A candidate is a run of hex digits, colons and full stops that starts with a hex digit or a
// colon. It is an IPv6 address when the run, without full stops at its end, is one; it is an
// IPv4 address when the run starts with a digit and its text up to the first colon (a port),
// or the whole run without one full stop at its end (a sentence's), is one. Both readings are
// those of the one grammar (geodex/AddressGrammar.h): "01.2.3.4" is no address here either.
#pragma once

#include <cstddef>
#include <string_view>

#include "geodex/AddressGrammar.h"

namespace geodex::tools {

// The next address of line from at on: true with at past its run and address filled in;
// false, at then at the end, when no run left holds one.
bool NextAddressIn(std::string_view line, std::size_t& at, TParsedAddress& address) noexcept;

}  // namespace geodex::tools
