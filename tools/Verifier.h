// The database verifier: checks a file's bytes against every rule of the format
// (geodex/DatabaseFormat.h, rules 1 to 6) and, given a range map, that every address
// answers as the map says.
//
// The format rules are the reader's own check (geodex/FormatCheck.h), run first and in file
// order; then the map. The first violation is reported, with the byte offset in the file
// where it shows.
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
