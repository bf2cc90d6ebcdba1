// The ranges of one country in a database, as CIDR blocks: the engine of "geodex export".
//
// The database is walked range by range through its lookups (every address from the first
// range's start to the last address), adjacent ranges of the country are joined, and each
// joined range is written as its fewest CIDR blocks (AddressBlocks.h), one a line: the IPv4
// ranges first, then, in a file that holds IPv6, the IPv6 ones. The IPv4-mapped block
// (::ffff:0:0/96) answers as IPv4 and is left out of the IPv6 part.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "geodex/Database.h"

namespace geodex::tools {

struct TExportCounts {
  int64_t ranges = 0;  // joined ranges written
  int64_t blocks = 0;  // lines written
};

// write takes the output a large piece at a time; progress gets the share of the walk done
// (0 to 1), now and then.
TExportCounts ExportCountry(const Database& db, CountryCode country,
                            const std::function<void(std::string_view)>& write,
                            const std::function<void(double)>& progress);

}  // namespace geodex::tools
