// The database builder: the bytes of a database file (geodex/DatabaseFormat.h) that answers
// every address as the range maps do, and the writing of them over a target file.
//
// Each range becomes one record; the records go kDefaultRecordsPerBlock (or as asked) to a
// block, and the last range becomes the terminal record, which answers up to the top of the
// family's address space. A map of a single range gets a second record at the top with the
// same code, since a family's sections need a block and a terminal record. Without an IPv6
// map the file is format 1, the IPv4 sections alone; with one, format 2, whose extension
// holds the metadata and the IPv6 sections. The bytes depend on the maps, the metadata and the
// block size alone, so the same sources (and build time) give the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "builder/RangeMap.h"
#include "geodex/Extension.h"
#include "platform/Env.h"

namespace geodex::tools {

// Records per block unless asked otherwise, from geodex-bench's sweep on the full data set:
// lookups get faster up to about 4,096 records (24 KiB, still one short read), then level
// off; fewer blocks also keep the block cache's searches and lazy sorting cheap.
inline constexpr int32_t kDefaultRecordsPerBlock = 4096;

// What a build puts into a file. map6 null: IPv4 only (format 1, no metadata). The builder
// fills the metadata's range counts itself.
struct TDatabaseContent {
  const TRangeMap& map;
  const TRangeMap6* map6 = nullptr;
  format::TMetadata metadata;
};

// The file's bytes. Raises Exception when recordsPerBlock is below 1 or the file would not
// fit the format's signed 32-bit sizes.
std::string BuildDatabase(const TDatabaseContent& content, int32_t recordsPerBlock);
inline std::string BuildDatabase(const TRangeMap& map, int32_t recordsPerBlock) {
  return BuildDatabase(TDatabaseContent{map, nullptr, {}}, recordsPerBlock);
}

struct TBuildReport {
  int64_t ranges = 0;  // IPv4
  int64_t blocks = 0;
  int64_t ranges6 = 0;  // 0 for an IPv4-only file
  int64_t blocks6 = 0;
  int64_t bytes = 0;
};

// Builds the database and puts it at fileName atomically (AtomicFile.h), after reading it
// back and checking it against every rule of the format and against the maps.
TBuildReport WriteDatabase(std::string_view fileName, const TDatabaseContent& content,
                           int32_t recordsPerBlock, TEnv& env = TEnv::Default());
inline TBuildReport WriteDatabase(std::string_view fileName, const TRangeMap& map,
                                  int32_t recordsPerBlock, TEnv& env = TEnv::Default()) {
  return WriteDatabase(fileName, TDatabaseContent{map, nullptr, {}}, recordsPerBlock, env);
}

}  // namespace geodex::tools
