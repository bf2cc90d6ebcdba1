#include "tools/Verifier.h"

#include <limits>

#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

TVerifyResult Violation(int rule, int64_t offset, const std::string& what) {
  TVerifyResult result;
  result.ok = false;
  result.rule = rule;
  result.offset = offset;
  result.message = "offset " + std::to_string(offset) + ": " +
                   (rule != 0 ? "rule " + std::to_string(rule) + ": " : std::string()) + what;
  return result;
}

// Every address between the records' ranges and the map's ranges, walked together.
TVerifyResult CompareWithMap(const char* data, int64_t dataStart, int64_t records,
                             const TRangeMap& map) {
  const std::vector<TRange>& ranges = map.Ranges();
  const uint32_t firstStart = ReadAddress(data);
  if (firstStart != 0) {
    return Violation(0, dataStart,
                     "addresses 0.0.0.0 to " + FormatAddress(firstStart - 1) +
                         " have no range; the source gives " +
                         std::string(CodeView(ranges.front().code)));
  }
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data + r * kRecordSize;
    const uint64_t first = ReadAddress(record + kRecordStartOffset);
    const uint64_t last = r + 1 < records
                              ? ReadAddress(record + kRecordSize + kRecordStartOffset) - uint64_t{1}
                              : uint64_t{0xffffffffu};
    const std::string_view code(record + kRecordCodeOffset, kCodeSize);
    while (ranges[range].last < first) ++range;
    for (std::size_t m = range; m < ranges.size() && ranges[m].first <= last; ++m) {
      if (CodeView(ranges[m].code) != code) {
        const uint64_t at = std::max<uint64_t>(first, ranges[m].first);
        return Violation(0, dataStart + r * kRecordSize,
                         FormatAddress(static_cast<uint32_t>(at)) + " answers " +
                             std::string(code) + ", the source gives " +
                             std::string(CodeView(ranges[m].code)));
      }
    }
  }
  return {};
}

// The IPv6 records against the IPv6 map, as CompareWithMap does for IPv4.
TVerifyResult CompareWithMap6(std::string_view data6, int64_t dataStart, const TRangeMap6& map) {
  const std::vector<TRange6>& ranges = map.Ranges();
  const int64_t records = static_cast<int64_t>(data6.size()) / kRecord6Size;
  const Uint128 firstStart = ReadIpv6(data6.data());
  if (firstStart != 0) {
    return Violation(0, dataStart,
                     "addresses :: to " + FormatIpv6(firstStart - 1) +
                         " have no range; the source gives " +
                         std::string(CodeView(ranges.front().code)));
  }
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data6.data() + r * kRecord6Size;
    const Uint128 first = ReadIpv6(record + kRecord6StartOffset);
    const Uint128 last =
        r + 1 < records ? ReadIpv6(record + kRecord6Size + kRecord6StartOffset) - 1 : kIpv6Top;
    const std::string_view code(record + kRecord6CodeOffset, kCodeSize);
    while (ranges[range].last < first) ++range;
    for (std::size_t m = range; m < ranges.size() && ranges[m].first <= last; ++m) {
      if (CodeView(ranges[m].code) != code) {
        const Uint128 at = std::max(first, ranges[m].first);
        return Violation(0, dataStart + r * kRecord6Size,
                         FormatIpv6(at) + " answers " + std::string(code) + ", the source gives " +
                             std::string(CodeView(ranges[m].code)));
      }
    }
  }
  return {};
}

}  // namespace

TVerifyResult VerifyDatabase(std::string_view file, const TRangeMap* map, const TRangeMap6* map6) {
  const int64_t fileSize = static_cast<int64_t>(file.size());
  if (fileSize < kHeaderSize) {
    return Violation(1, 0,
                     "the file holds " + std::to_string(fileSize) + " bytes, fewer than the " +
                         std::to_string(kHeaderSize) + "-byte header");
  }
  const int64_t indexSize = ReadInt32(file.data() + kIndexSizeOffset);
  const int64_t dataSize = ReadInt32(file.data() + kDataSizeOffset);
  if (indexSize < 0) {
    return Violation(1, kIndexSizeOffset,
                     "index size " + std::to_string(indexSize) + " is negative");
  }
  if (dataSize < 0) {
    return Violation(1, kDataSizeOffset, "data size " + std::to_string(dataSize) + " is negative");
  }
  const int64_t total = kHeaderSize + indexSize + dataSize;
  if (total > std::numeric_limits<int32_t>::max()) {
    return Violation(1, kIndexSizeOffset,
                     "8 + index size + data size = " + std::to_string(total) +
                         " does not fit a signed 32-bit integer");
  }
  if (fileSize < total) {
    return Violation(1, fileSize,
                     "the header asks for " + std::to_string(total) + " bytes, the file holds " +
                         std::to_string(fileSize));
  }
  if (indexSize % kIndexEntrySize != 0) {
    return Violation(2, kIndexSizeOffset,
                     "index size " + std::to_string(indexSize) + " is not a multiple of " +
                         std::to_string(kIndexEntrySize));
  }
  const int64_t dataStart = kHeaderSize + indexSize;
  const char* index = file.data() + kHeaderSize;
  const char* data = file.data() + dataStart;
  const int64_t entries = indexSize / kIndexEntrySize;
  int64_t expectedOffset = 0;
  for (int64_t e = 0; e < entries; ++e) {
    const char* entry = index + e * kIndexEntrySize;
    const int64_t at = kHeaderSize + e * kIndexEntrySize;
    const int32_t blockOffset = ReadInt32(entry + kEntryBlockOffset);
    const int32_t blockLength = ReadInt32(entry + kEntryBlockLength);
    const std::string name = "index entry " + std::to_string(e);
    if (blockLength <= 0) {
      return Violation(4, at + kEntryBlockLength,
                       name + ": block length " + std::to_string(blockLength) + " holds no record");
    }
    if (blockLength % kRecordSize != 0) {
      return Violation(6, at + kEntryBlockLength,
                       name + ": block length " + std::to_string(blockLength) +
                           " is not a whole number of records");
    }
    if (blockOffset != expectedOffset) {
      return Violation(6, at + kEntryBlockOffset,
                       name + ": block offset " + std::to_string(blockOffset) + ", expected " +
                           std::to_string(expectedOffset) + " (blocks lie back to back)");
    }
    if (expectedOffset + blockLength + kRecordSize > dataSize) {
      return Violation(6, at + kEntryBlockLength,
                       name + ": block and its successor record end at data offset " +
                           std::to_string(expectedOffset + blockLength + kRecordSize) +
                           ", past the data size " + std::to_string(dataSize));
    }
    const uint32_t start = ReadAddress(entry + kEntryStartOffset);
    if (e > 0 && start <= ReadAddress(entry - kIndexEntrySize + kEntryStartOffset)) {
      return Violation(3, at + kEntryStartOffset,
                       name + ": start address " + FormatAddress(start) + " does not ascend");
    }
    const uint32_t recordStart = ReadAddress(data + blockOffset + kRecordStartOffset);
    if (start != recordStart) {
      return Violation(3, at + kEntryStartOffset,
                       name + ": start address " + FormatAddress(start) +
                           " differs from its block's first record " + FormatAddress(recordStart));
    }
    expectedOffset += blockLength;
  }
  if (dataSize != expectedOffset + kRecordSize) {
    return Violation(6, kDataSizeOffset,
                     "data size " + std::to_string(dataSize) + ", expected " +
                         std::to_string(expectedOffset + kRecordSize) +
                         " (the blocks and one terminal record)");
  }
  const int64_t records = dataSize / kRecordSize;
  for (int64_t r = 1; r < records; ++r) {
    const char* record = data + r * kRecordSize;
    if (ReadAddress(record) <= ReadAddress(record - kRecordSize)) {
      return Violation(5, dataStart + r * kRecordSize,
                       "record " + std::to_string(r) + ": start address " +
                           FormatAddress(ReadAddress(record)) + " does not ascend past " +
                           FormatAddress(ReadAddress(record - kRecordSize)));
    }
  }
  format::TExtension extension;
  format::TFormatViolation violation;
  if (!format::ReadExtension(file, total, records, extension, violation)) {
    return Violation(violation.rule, violation.offset, violation.what);
  }
  if (map6 != nullptr && !extension.present) {
    return Violation(0, total, "the file holds no IPv6 sections, so no IPv6 address has an answer");
  }
  if (map != nullptr && entries == 0) {
    return Violation(0, kIndexSizeOffset, "the index is empty, so no address has an answer");
  }
  if (map != nullptr) {
    TVerifyResult result = CompareWithMap(data, dataStart, records, *map);
    if (!result.ok) return result;
  }
  if (map6 != nullptr) {
    TVerifyResult result = CompareWithMap6(extension.data6, extension.data6Offset, *map6);
    if (!result.ok) return result;
  }
  TVerifyResult result;
  result.blocks = entries;
  result.records = records;
  result.formatVersion = extension.present ? kFormatVersionIpv6 : kFormatVersionIpv4;
  if (extension.present) {
    result.blocks6 = static_cast<int64_t>(extension.index6.size()) / kIndex6EntrySize;
    result.records6 = static_cast<int64_t>(extension.data6.size()) / kRecord6Size;
  }
  return result;
}

}  // namespace geodex::tools
