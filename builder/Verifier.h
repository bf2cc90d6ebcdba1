// The database verifier: checks a file's bytes against every rule of the format
// (geodex/DatabaseFormat.h, rules 1 to 14) and, given range maps, that every address
// answers as the maps say.
//
// The format rules are the reader's own check (geodex/FormatCheck.h, the extension's in
// geodex/Extension.h), run first and in file order; then the maps. The first violation is reported,
// with the byte offset in the file where it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "builder/RangeMap.h"

namespace geodex::tools {

struct TVerifyResult {
  bool ok = true;
  int rule = 0;           // 1 to 14 for a format rule, 0 for a difference from the map
  int64_t offset = 0;     // in the file
  std::string message;    // "offset <n>: rule <r>: <what>" or "offset <n>: <address> answers ..."
  int64_t blocks = 0;     // counted when the index is sound
  int64_t records = 0;    // data records, terminal included
  int formatVersion = 0;  // 1 or 2, when the file is sound
  int64_t blocks6 = 0;    // of a format 2 file
  int64_t records6 = 0;
};

// map and map6 may be null: the format rules alone. A format 2 file checked against an IPv4
// map alone has its IPv6 sections checked by the rules only; a format 1 file checked against
// an IPv6 map fails, since it answers no IPv6 address.
TVerifyResult VerifyDatabase(std::string_view file, const TRangeMap* map,
                             const TRangeMap6* map6 = nullptr);

}  // namespace geodex::tools
