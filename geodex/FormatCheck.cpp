/*
 * Walks the bytes of a database and returns the first broken rule as a value, or nothing when
 * every check passes. CheckFormat settles the header, cuts the IPv4 index and data sections out of
 * the bytes for CheckSections, then gives CheckExtension its turn. Each check leans on those
 * before it: sizes are settled before sections are cut, and the layout of the blocks before the
 * records are walked. The section checks are templates whose sizes, field offsets, rule numbers
 * and address type come from Family, so a change to one of them reaches both address families.
 */
#include "geodex/FormatCheck.h"

#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/PrefixTable.h"

namespace geodex::format {
namespace {

std::optional<TFormatViolation> Violation(int rule, int64_t offset, std::string what) {
  return TFormatViolation{rule, offset, std::move(what)};
}

}  // namespace

// Needs only the number, not the index bytes, so it can be asked before the index is read.
template <class Family>
std::optional<TFormatViolation> CheckIndexSize(int64_t indexSize, const TSectionPlaces& places) {
  const std::string family = Family::kName;
  if (indexSize % Family::kEntrySize != 0) {
    return Violation(Family::kRules.indexSize, places.indexSizeAt,
                     family + "index size " + std::to_string(indexSize) + " is not a multiple of " +
                         std::to_string(Family::kEntrySize));
  }
  // Zero is a multiple of any entry size and so passes the test above; it needs a test of its own.
  if (indexSize == 0) {
    return Violation(Family::kRules.indexSize, places.indexSizeAt,
                     family + "index size 0: no block, so no " + family + "address has an answer");
  }
  return std::nullopt;
}

// Rule 5 or 14 over the records of a data section whose layout is checked; each start goes to
// visit(r, start) as it is read.
template <class Family, class Visit>
std::optional<TFormatViolation> CheckAscending(std::string_view data, const TSectionPlaces& places,
                                               Visit&& visit) {
  // CheckSections has by now shown the data to be whole blocks plus one terminal record, so the
  // division is exact and record 0 exists to be read.
  const int64_t records = static_cast<int64_t>(data.size()) / Family::kRecord;
  auto before = Family::Read(data.data() + Family::kRecordStart);
  visit(0, before);
  for (int64_t r = 1; r < records; ++r) {
    const auto start = Family::Read(data.data() + r * Family::kRecord + Family::kRecordStart);
    // An equal start fails too, since a repeated start would leave the earlier record an empty
    // range.
    if (start <= before) [[unlikely]] {
      return Violation(Family::kRules.ascend, places.dataBase + r * Family::kRecord,
                       std::string(Family::kName) + "record " + std::to_string(r) +
                           ": start address " + Family::Format(start) + " does not ascend past " +
                           Family::Format(before));
    }
    // Visited only after the comparison, so visit sees strictly ascending starts even when a later
    // record ends the walk.
    visit(r, start);
    before = start;
  }
  return std::nullopt;
}

template <class Family>
std::optional<TFormatViolation> CheckSections(std::string_view index, std::string_view data,
                                              const TSectionPlaces& places,
                                              uint32_t* prefixCounts) {
  constexpr TSectionRules kRules = Family::kRules;
  const std::string family = Family::kName;
  const int64_t indexSize = static_cast<int64_t>(index.size());
  const int64_t dataSize = static_cast<int64_t>(data.size());
  if (auto violation = CheckIndexSize<Family>(indexSize, places)) return violation;
  const int64_t entries = indexSize / Family::kEntrySize;
  // The sum of the block lengths accepted so far, which is where the next block must begin. It is
  // 64 bits wide so that adding a 32-bit length cannot wrap.
  int64_t expectedOffset = 0;
  for (int64_t e = 0; e < entries; ++e) {
    const char* entry = index.data() + e * Family::kEntrySize;
    const int64_t at = places.indexBase + e * Family::kEntrySize;
    const int32_t blockOffset = ReadInt32(entry + Family::kEntryOffset);
    const int32_t blockLength = ReadInt32(entry + Family::kEntryLength);
    // A lambda, so that the text is built only for an entry that is reported.
    const auto name = [&] { return family + "index entry " + std::to_string(e); };
    // Tested before the remainder, because zero and negative multiples would pass that test: -12 %
    // 6 is 0.
    if (blockLength <= 0) {
      return Violation(
          kRules.nonEmpty, at + Family::kEntryLength,
          name() + ": block length " + std::to_string(blockLength) + " holds no record");
    }
    if (blockLength % Family::kRecord != 0) {
      return Violation(kRules.wholeRecords, at + Family::kEntryLength,
                       name() + ": block length " + std::to_string(blockLength) +
                           " is not a whole number of records");
    }
    if (blockOffset != expectedOffset) {
      return Violation(kRules.layout, at + Family::kEntryOffset,
                       name() + ": block offset " + std::to_string(blockOffset) + ", expected " +
                           std::to_string(expectedOffset) + " (blocks lie back to back)");
    }
    // The offset equals expectedOffset here, so this is the block's end plus one record, the
    // successor that a block is read with. Passing it also keeps the read of the block's first
    // record, below, inside the data.
    if (expectedOffset + blockLength + Family::kRecord > dataSize) {
      return Violation(kRules.layout, at + Family::kEntryLength,
                       name() + ": block and its successor record end at " + family +
                           "data offset " +
                           std::to_string(expectedOffset + blockLength + Family::kRecord) +
                           ", past the " + family + "data size " + std::to_string(dataSize));
    }
    const auto start = Family::Read(entry + Family::kEntryStart);
    // The entry before is read only when e > 0; for entry 0 that address would lie ahead of the
    // index.
    if (e > 0 && start <= Family::Read(entry - Family::kEntrySize + Family::kEntryStart)) {
      return Violation(kRules.entryStart, at + Family::kEntryStart,
                       name() + ": start address " + Family::Format(start) + " does not ascend");
    }
    // The index repeats the start of each block's first record. Were the two to differ, the index
    // search could pick a block whose records do not cover the key.
    const auto recordStart = Family::Read(data.data() + blockOffset + Family::kRecordStart);
    if (start != recordStart) {
      return Violation(kRules.entryStart, at + Family::kEntryStart,
                       name() + ": start address " + Family::Format(start) +
                           " differs from its block's first record " + Family::Format(recordStart));
    }
    expectedOffset += blockLength;
  }
  // With 6-byte records, blocks of 12 and 18 bytes must lie at offsets 0 and 12 and leave
  // expectedOffset at 30, so the data section must hold exactly 36 bytes.
  if (dataSize != expectedOffset + Family::kRecord) {
    return Violation(kRules.layout, places.dataSizeAt,
                     family + "data size " + std::to_string(dataSize) + ", expected " +
                         std::to_string(expectedOffset + Family::kRecord) +
                         " (the blocks and one terminal record)");
  }
  // Without a table to fill, the order of the records is still checked, with a visitor that does
  // nothing.
  if (prefixCounts == nullptr) {
    return CheckAscending<Family>(data, places, [](int64_t, const auto&) {});
  }
  using TPrefix = TPrefixTable<typename Family::TAddress>;
  TCountsBelowFill fill(prefixCounts, TPrefix::kBuckets);
  auto violation = CheckAscending<Family>(
      data, places, [&fill](int64_t r, const typename Family::TAddress& start) {
        fill.Add(static_cast<std::size_t>(r), TPrefix::Bucket(start));
      });
  // Runs after a violation as well, when only the records before it were added; the counts are
  // then not to be used.
  fill.Finish();
  return violation;
}

// The template bodies stand here and not in the header, so other source files link against these
// instantiations. A new family, or a new direct use of CheckIndexSize, needs its line here.
template std::optional<TFormatViolation> CheckIndexSize<TIpv4Family>(int64_t,
                                                                     const TSectionPlaces&);
template std::optional<TFormatViolation> CheckSections<TIpv4Family>(std::string_view,
                                                                    std::string_view,
                                                                    const TSectionPlaces&,
                                                                    uint32_t*);
template std::optional<TFormatViolation> CheckSections<TIpv6Family>(std::string_view,
                                                                    std::string_view,
                                                                    const TSectionPlaces&,
                                                                    uint32_t*);

std::string TFormatViolation::Message() const {
  return "offset " + std::to_string(offset) + ": rule " + std::to_string(rule) + ": " + what;
}

std::optional<TFormatViolation> CheckFileSize(int64_t fileSize) {
  if (fileSize > kMaxFileSize) {
    // The offset reported is that of the first byte beyond the limit.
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

std::optional<TFormatViolation> CheckHeader(std::string_view header, int64_t fileSize) {
  if (auto violation = CheckFileSize(fileSize)) return violation;
  // Widened to 64 bits at once: two sizes near 2147483647 add up to about 4.29 billion, which the
  // 32-bit type could not hold for the comparison below.
  const int64_t indexSize = ReadInt32(header.data() + kIndexSizeOffset);
  const int64_t dataSize = ReadInt32(header.data() + kDataSizeOffset);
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
  // Only a shortfall is a violation here; bytes after the total are left to CheckExtension. With a
  // total of 50 and a file of 44 bytes, the offset reported is 44, where the bytes run out.
  if (fileSize < total) {
    return Violation(1, fileSize,
                     "the header asks for " + std::to_string(total) + " bytes, the file holds " +
                         std::to_string(fileSize));
  }
  return std::nullopt;
}

int64_t Ipv4End(std::string_view header) noexcept {
  // The first operand is 64 bits wide, which makes the whole sum so. Nothing is checked here.
  return int64_t{kHeaderSize} + ReadInt32(header.data() + kIndexSizeOffset) +
         ReadInt32(header.data() + kDataSizeOffset);
}

std::optional<TFormatViolation> CheckFormat(std::string_view file, TFormatSummary* summary) {
  return CheckFormat(file, TFormatScan{summary});
}

std::optional<TFormatViolation> CheckFormat(std::string_view file, const TFormatScan& scan) {
  const int64_t fileSize = static_cast<int64_t>(file.size());
  // The whole file stands in for the header, of which the first 8 bytes are read. Once this
  // passes, both substr calls below stay within the file.
  if (auto violation = CheckHeader(file, fileSize)) return violation;
  const int64_t indexSize = ReadInt32(file.data() + kIndexSizeOffset);
  const int64_t dataSize = ReadInt32(file.data() + kDataSizeOffset);
  const int64_t total = kHeaderSize + indexSize + dataSize;
  const int64_t dataStart = kHeaderSize + indexSize;
  if (auto violation = CheckSections<TIpv4Family>(
          file.substr(kHeaderSize, static_cast<std::size_t>(indexSize)),
          file.substr(static_cast<std::size_t>(dataStart), static_cast<std::size_t>(dataSize)),
          TSectionPlaces{kHeaderSize, dataStart, kIndexSizeOffset, kDataSizeOffset},
          scan.prefix4)) {
    return violation;
  }
  // Both divisions are exact, since CheckSections has passed.
  const int64_t entries = indexSize / kIndexEntrySize;
  const int64_t records = dataSize / kRecordSize;
  TExtension local;
  // CheckExtension takes a reference, so a local object receives its result when the caller asked
  // for none.
  TExtension& extension = scan.extension != nullptr ? *scan.extension : local;
  if (auto violation = CheckExtension(file, total, records, extension, scan.prefix6)) {
    return violation;
  }
  // Written last, so a violation leaves the caller's summary as it was, while the prefix tables
  // may already be partly filled.
  if (scan.summary != nullptr) *scan.summary = TFormatSummary{entries, records};
  return std::nullopt;
}

}  // namespace geodex::format
