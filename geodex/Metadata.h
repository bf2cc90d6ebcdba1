// What a format 2 file records of its build (DatabaseFormat.h lays out its bytes), as
// Database::Metadata gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace geodex::format {

struct TSourceFileInfo {
  std::string name;  // as given to the build
  int64_t size = 0;  // bytes
};

struct TMetadata {
  int64_t buildTime = 0;  // seconds since 1970-01-01 00:00 UTC
  int64_t rows4 = 0;      // source rows used, per family
  int64_t rows6 = 0;
  int64_t ranges4 = 0;  // records of each data section, terminal included
  int64_t ranges6 = 0;
  std::vector<TSourceFileInfo> sources;
};

}  // namespace geodex::format
