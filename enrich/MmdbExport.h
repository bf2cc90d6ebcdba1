// A database as an MMDB file (builder/MmdbWriter.h): the engine of "geodex export --format
// mmdb". Every range the database answers is walked (RangeWalk.h) and written with its code;
// ranges with the gap code get no entry. The metadata's build time is the database's own
// (format 2), or buildEpoch for a format 1 file, which records none.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "builder/MmdbWriter.h"
#include "geodex/Database.h"

namespace geodex::tools {

struct TMmdbExportOptions {
  TCountryCode gapCode = kDefaultGapCode;
  TMmdbSchema schema = TMmdbSchema::kBoth;
  int64_t buildEpoch = 0;  // for a format 1 database
  std::function<void(double)> progress;
};

// The writer's content for db: its ranges, and metadata naming the database file.
TMmdbContent MmdbContentOf(const Database& db, const TMmdbExportOptions& options);

}  // namespace geodex::tools
