// The database builder: the bytes of a database file (geodex/DatabaseFormat.h) that answers
// every address as a range map does, and the writing of them over a target file.
//
// Each range becomes one record; the records go kDefaultRecordsPerBlock (or as asked) to a
// block, and the last range becomes the terminal record, which answers up to
// 255.255.255.255. A map of a single range gets a second record at 255.255.255.255 with the
// same code, since the file needs a block and a terminal record. The bytes depend on the map
// and the block size alone, so the same source gives the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Env.h"
#include "tools/RangeMap.h"

namespace geodex::tools {

// Records per block unless asked otherwise, from geodex-bench's sweep on the full data set:
// lookups get faster up to about 4,096 records (24 KiB, still one short read), then level
// off; fewer blocks also keep the block cache's searches and lazy sorting cheap.
inline constexpr int32_t kDefaultRecordsPerBlock = 4096;

// The file's bytes. Raises Exception when recordsPerBlock is below 1 or the file would not
// fit the format's signed 32-bit sizes.
std::string BuildDatabase(const TRangeMap& map, int32_t recordsPerBlock);

struct TBuildReport {
  int64_t ranges = 0;
  int64_t blocks = 0;
  int64_t bytes = 0;
};

// Builds the database and puts it at fileName atomically (AtomicFile.h), after reading it
// back and checking it against every rule of the format and against the map.
TBuildReport WriteDatabase(std::string_view fileName, const TRangeMap& map, int32_t recordsPerBlock,
                           TEnv& env = TEnv::Default());

}  // namespace geodex::tools
