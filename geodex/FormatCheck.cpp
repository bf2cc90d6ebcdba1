#include "geodex/FormatCheck.h"

#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/StrictAddress.h"

namespace geodex::format {
namespace {

std::optional<TFormatViolation> Violation(int rule, int64_t offset, std::string what) {
  return TFormatViolation{rule, offset, std::move(what)};
}

}  // namespace

std::string TFormatViolation::Message() const {
  return "offset " + std::to_string(offset) + ": rule " + std::to_string(rule) + ": " + what;
}

std::optional<TFormatViolation> CheckFileSize(int64_t fileSize) {
  if (fileSize > kMaxFileSize) {
    return Violation(1, kMaxFileSize,
                     "the file holds " + std::to_string(fileSize) + " bytes, more than the " +
                         std::to_string(kMaxFileSize) + " a database can address");
  }
  if (fileSize < kHeaderSize) {
    return Violation(1, 0,
                     "the file holds " + std::to_string(fileSize) + " bytes, fewer than the " +
                         std::to_string(kHeaderSize) + "-byte header");
  }
  return std::nullopt;
}

std::optional<TFormatViolation> CheckFormat(std::string_view file, TFormatSummary* summary) {
  const int64_t fileSize = static_cast<int64_t>(file.size());
  if (auto violation = CheckFileSize(fileSize)) return violation;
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
  if (total > kMaxFileSize) {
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
  if (indexSize == 0) {
    return Violation(2, kIndexSizeOffset, "index size 0: no block, so no address has an answer");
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
  TExtension extension;
  if (auto violation = CheckExtension(file, total, records, extension)) return violation;
  if (summary != nullptr) *summary = TFormatSummary{entries, records};
  return std::nullopt;
}

}  // namespace geodex::format
