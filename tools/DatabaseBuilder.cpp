/*
 * Turns a range map into the file's bytes and puts them in place. BuildDatabase sizes the header,
 * index and data areas, checks the total, then fills one zeroed string through pointers into it.
 * WriteDatabase builds before it touches the target, so a build error leaves the old file alone,
 * and gives ReplaceFile a check that verifies what was read back.
 */
#include "tools/DatabaseBuilder.h"

#include <limits>

#include "geodex/DatabaseFormat.h"
#include "platform/Exceptions.h"
#include "tools/AtomicFile.h"
#include "tools/Verifier.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

struct TRecord {
  uint32_t start;
  TCountryCode code;
};

// A record keeps no end: it runs to the next record's start, so this relies on the map's ranges
// being sorted and without gaps, as TRangeMap builds them.
std::vector<TRecord> RecordsOf(const TRangeMap& map) {
  std::vector<TRecord> records;
  records.reserve(map.Ranges().size() + 1);
  for (const TRange& range : map.Ranges()) records.push_back({range.first, range.code});
  if (records.size() == 1) records.push_back({0xffffffffu, records.front().code});
  return records;
}

void PutRecord(char* out, const TRecord& record) {
  WriteAddress(out + kRecordStartOffset, record.start);
  out[kRecordCodeOffset] = record.code[0];
  out[kRecordCodeOffset + 1] = record.code[1];
}

}  // namespace

std::string BuildDatabase(const TRangeMap& map, int32_t recordsPerBlock) {
  if (recordsPerBlock < 1) throw Exception("records per block must be 1 or more");
  const std::vector<TRecord> records = RecordsOf(map);
  const int64_t blockRecords = static_cast<int64_t>(records.size()) - 1;  // all but the terminal
  // Rounded up: 10 records at 4 a block leave 9 besides the terminal one, and (9 + 3) / 4 gives 3
  // blocks, of 4, 4 and 1.
  const int64_t blocks = (blockRecords + recordsPerBlock - 1) / recordsPerBlock;
  const int64_t indexSize = blocks * kIndexEntrySize;
  const int64_t dataSize = blockRecords * kRecordSize + kRecordSize;
  // Compared in 64 bits before any narrowing: once the total fits, so do both sizes and every
  // block offset cast below.
  if (kHeaderSize + indexSize + dataSize > std::numeric_limits<int32_t>::max()) {
    throw Exception("a database of " + std::to_string(records.size()) +
                    " records does not fit the format's 32-bit sizes");
  }
  std::string file(static_cast<std::size_t>(kHeaderSize + indexSize + dataSize), '\0');
  WriteInt32(file.data() + kIndexSizeOffset, static_cast<int32_t>(indexSize));
  WriteInt32(file.data() + kDataSizeOffset, static_cast<int32_t>(dataSize));
  char* index = file.data() + kHeaderSize;
  char* data = index + indexSize;
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * recordsPerBlock;
    const int64_t count = std::min<int64_t>(recordsPerBlock, blockRecords - first);
    char* entry = index + block * kIndexEntrySize;
    WriteAddress(entry + kEntryStartOffset, records[static_cast<std::size_t>(first)].start);
    WriteInt32(entry + kEntryBlockOffset, static_cast<int32_t>(first * kRecordSize));
    WriteInt32(entry + kEntryBlockLength, static_cast<int32_t>(count * kRecordSize));
  }
  // Writes the terminal record too, which lies after the last block and is counted by no index
  // entry.
  for (std::size_t i = 0; i < records.size(); ++i) PutRecord(data + i * kRecordSize, records[i]);
  return file;
}

TBuildReport WriteDatabase(std::string_view fileName, const TRangeMap& map, int32_t recordsPerBlock,
                           TEnv& env) {
  const std::string bytes = BuildDatabase(map, recordsPerBlock);
  ReplaceFile(
      fileName, bytes,
      [&](std::string_view written) {
        const TVerifyResult result = VerifyDatabase(written, &map);
        if (!result.ok) throw Exception("the written database fails its check: " + result.message);
      },
      env);
  TBuildReport report;
  report.ranges = static_cast<int64_t>(map.Ranges().size());
  // BuildDatabase returns bytes alone, so the block count comes from the index size in the header.
  report.blocks = ReadInt32(bytes.data() + kIndexSizeOffset) / kIndexEntrySize;
  report.bytes = static_cast<int64_t>(bytes.size());
  return report;
}

}  // namespace geodex::tools
