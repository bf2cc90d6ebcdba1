// Every range a database answers, in address order, through its lookups: the IPv4 ranges
// from the first address a range holds to 255.255.255.255, then, in a file that holds IPv6,
// the IPv6 ones from the first held address to the top. The IPv4-mapped block
// (::ffff:0:0/96) answers as IPv4 and is left out of the IPv6 part: an IPv6 range that
// reaches into it ends at its edge.
#pragma once

#include <cstdint>
#include <functional>

#include "geodex/Database.h"

namespace geodex::tools {

struct TRangeVisitor {
  std::function<void(CountryCode code, uint32_t first, uint32_t last)> ipv4;
  std::function<void(CountryCode code, Uint128 first, Uint128 last)> ipv6;
  // The share of the walk done (0 to 1), now and then; may be empty.
  std::function<void(double)> progress;
};

void WalkRanges(const Database& db, const TRangeVisitor& visitor);

}  // namespace geodex::tools
