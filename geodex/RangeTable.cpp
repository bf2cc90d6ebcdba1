/*
 * Flattens the lookup of an index entry and then of a record in its block into one ascending list
 * of segments. The same walk runs twice, first to check the order and count, then to fill
 * temporary answers. Those are split into short codes and a list of special answers, and the
 * prefix counts and flags are derived from them. The members are replaced only at the end, once
 * every array has been allocated.
 */
#include "geodex/RangeTable.h"

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSearch.h"

namespace geodex {
namespace {

// One past the largest address, hence 64 bits: the last entry can still take a record starting at
// 0xffffffff.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// Walks the segments in address order, giving each to segment(start, block, record), with
// record -1 for a failure; false where a block's starts do not ascend strictly.
template <class Segment>
bool WalkSegments(std::string_view index, int32_t entryCount,
                  const TRangeTable::TBlockSource& blocks, Segment&& segment) {
  const char* const entries = index.data();
  auto entryStart = [&](int32_t e) {
    return StartAddress(entries + int64_t{e} * format::kIndexEntrySize + format::kEntryStartOffset);
  };
  // Makes the first segment start at 0 in every case, so that any address has a floor among the
  // starts.
  if (entryCount == 0 || entryStart(0) != 0) segment(0, std::string_view(), -1);
  for (int32_t e = 0; e < entryCount; ++e) {
    const uint32_t low = entryStart(e);
    const uint64_t high = e + 1 < entryCount ? entryStart(e + 1) : kAddressSpaceEnd;
    const std::string_view block = blocks.Block(format::ReadInt32(
        entries + int64_t{e} * format::kIndexEntrySize + format::kEntryBlockOffset));
    const int64_t n = static_cast<int64_t>(block.size()) / format::kRecordSize;
    if (!StartsAscend(block.data(), n, format::kRecordSize)) return false;
    auto recordStart = [&](int64_t j) {
      return StartAddress(block.data() + j * format::kRecordSize);
    };
    int64_t next = 0;  // the first record that starts a segment of its own
    if (n == 0 || recordStart(0) > low) {
      segment(low, block, -1);
    } else {
      // An entry may start inside a record: with low 100 and records at 50, 80 and 120, record 1
      // (80) answers the segment at 100, and 120 opens the next.
      next = FloorAscending<format::kRecordSize>(block.data(), n, low);
      segment(low, block, next);
      ++next;
    }
    // Addresses from high on are answered through the next entry, so this block's records there
    // get no segment.
    for (; next < n && recordStart(next) < high; ++next) {
      segment(recordStart(next), block, next);
    }
  }
  return true;
}

}  // namespace

bool TRangeTable::Build(std::string_view index, int32_t entryCount, const TBlockSource& blocks,
                        std::size_t maxSegments) {
  if (!StartsAscend(index.data(), entryCount, format::kIndexEntrySize)) return false;
  std::size_t count = 0;
  if (!WalkSegments(index, entryCount, blocks,
                    [&](uint32_t, std::string_view, int64_t) { ++count; }) ||
      count > maxSegments) {
    return false;
  }

  // The segments with their full answers first, then each answer that the segment's own
  // start, code and successor give is kept as its code alone.
  THeapArray<uint32_t> starts(count);
  THeapArray<TAnswer> answers(count);
  std::size_t at = 0;
  WalkSegments(index, entryCount, blocks, [&](uint32_t start, std::string_view block, int64_t j) {
    starts[at] = start;
    TAnswer& answer = answers[at];
    ++at;
    if (j < 0) {
      answer.failure = true;
      return;
    }
    const std::string_view found = FloorResult(block, j, format::kRecordSize);
    found.copy(answer.bytes, found.size());
    answer.length = static_cast<uint8_t>(found.size());
  });
  std::size_t specialCount = 0;
  // A segment that starts inside its record fails the start test, and the last segment has no
  // successor to compare, so both keep their full answer.
  auto isPlain = [&](std::size_t i) {
    const TAnswer& answer = answers[i];
    return !answer.failure && answer.length == 10 && i + 1 < count &&
           format::ReadAddress(answer.bytes) == starts[i] &&
           format::ReadAddress(answer.bytes + 6) == starts[i + 1];
  };
  for (std::size_t i = 0; i < count; ++i) specialCount += isPlain(i) ? 0u : 1u;
  // The 16-bit special field stores the place plus 1, so 65,535 answers are the most it can
  // number.
  if (specialCount > kMaxSpecial) return false;
  // One more start closes the last segment, so that every segment has a successor to read.
  THeapArray<uint32_t> segmentStarts(count + 1);
  THeapArray<TCode> codes(count);
  THeapArray<TAnswer> special(specialCount);
  specialCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    segmentStarts[i] = starts[i];
    if (isPlain(i)) {
      codes[i].code[0] = answers[i].bytes[format::kRecordCodeOffset];
      codes[i].code[1] = answers[i].bytes[format::kRecordCodeOffset + 1];
    } else {
      special[specialCount] = answers[i];
      ++specialCount;
      codes[i].special = static_cast<uint16_t>(specialCount);
    }
  }
  segmentStarts[count] = 0xffffffffu;
  THeapArray<uint32_t> prefixes(TPrefix::kCountSize);
  TPrefix::Fill(prefixes.Data(), count, [&](std::size_t i) { return starts[i]; });
  THeapArray<uint64_t> specialPrefixes(TPrefix::kBuckets / 64);
  for (std::size_t prefix = 0; prefix < TPrefix::kBuckets; ++prefix) {
    const TFloorSpan span = SpanOf(prefixes.Data(), prefix);
    for (std::size_t s = span.first; s < span.first + span.count; ++s) {
      if (codes[s].special != 0) {
        specialPrefixes[prefix / 64] |= uint64_t{1} << (prefix % 64);
        break;
      }
    }
  }

  FPrefixes = std::move(prefixes);
  FSpecialPrefixes = std::move(specialPrefixes);
  FStarts = std::move(segmentStarts);
  FAnswers = std::move(codes);
  FSpecial = std::move(special);
  return true;
}

}  // namespace geodex
