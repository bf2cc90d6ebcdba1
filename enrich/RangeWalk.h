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

struct TWalkedRange {
  CountryCode code;
  Uint128 first = 0;  // an IPv4 range's ends are below 2^32
  Uint128 last = 0;
  bool ipv6 = false;
};

// The walk one range at a time, one Find a range. db must outlive the cursor.
class TRangeCursor {
 public:
  TRangeCursor(const Database& db, bool ipv4, bool ipv6);
  // The next range; false after the last.
  bool Next(TWalkedRange& range);

 private:
  bool StartFamily();

  const Database& FDb;
  bool FIpv6Next;  // the IPv6 part follows the IPv4 one
  bool FIpv6;      // in the IPv6 part
  bool FMore;      // FNext is an address of the current part still to walk
  Uint128 FNext = 0;
};

struct TRangeVisitor {
  std::function<void(CountryCode code, uint32_t first, uint32_t last)> ipv4;
  std::function<void(CountryCode code, Uint128 first, Uint128 last)> ipv6;
  // The share of the walk done (0 to 1), now and then; may be empty.
  std::function<void(double)> progress;
};

void WalkRanges(const Database& db, const TRangeVisitor& visitor);

}  // namespace geodex::tools
