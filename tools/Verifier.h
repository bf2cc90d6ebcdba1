// The database verifier: checks a file's bytes against every rule of the format
// (geodex/DatabaseFormat.h, rules 1 to 6) and, given a range map, that every address
// answers as the map says.
//
// Checks run in file order: the header (rules 1, 2), then each index entry (its block
// non-empty, 4; its place in the data section, 6; its start address, 3), the data size
// (6), then every record of the data section (5), then the map. The first violation is
// reported, with the byte offset in the file where it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/RangeMap.h"

namespace geodex::tools {

struct TVerifyResult {
  bool ok = true;
  int rule = 0;         // 1 to 6 for a format rule, 0 for a difference from the map
  int64_t offset = 0;   // in the file
  std::string message;  // "offset <n>: rule <r>: <what>" or "offset <n>: <address> answers ..."
  int64_t blocks = 0;   // counted when the index is sound
  int64_t records = 0;  // data records, terminal included
};

// map may be null: the format rules alone.
TVerifyResult VerifyDatabase(std::string_view file, const TRangeMap* map);

}  // namespace geodex::tools
