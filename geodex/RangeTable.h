// TRangeTable: the answer for any address of a reader whose blocks are all in memory, found
// without searching the index or a block.
//
// The address space is cut into segments, each answered by one record of one block, or by
// the search failure (below the first index entry, or below its block's first record); a
// segment runs from its start to the next one's. A table on the top 16 bits of the address
// gives the first and last segment that may hold an address of that prefix, and branch-free
// steps over the segment starts settle it.
//
// It is built only where it gives what the index and block searches give: the index's starts
// and every block's starts ascend strictly (any block string, cut or not, whatever its first
// record). Memory: 8 bytes per segment (its start and its code) (about one per range), 12 per
// segment whose answer is not its own record followed by the next segment's start (about one per
// file), 256 KiB for the prefix table and 8 KiB for its flags.
#pragma once

#include <cstdint>
#include <string_view>

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSteps.h"
#include "geodex/HeapArray.h"
#include "geodex/PrefixTable.h"

namespace geodex {

class TRangeTable {
 public:
  // What the searches end on: the found record followed by up to 4 bytes of what comes after
  // it in its block string, or failure.
  struct TAnswer {
    char bytes[10];
    uint8_t length;
    bool failure;
  };

  // The block string of an index entry, as the cache holds it; the bytes outlive the table.
  class TBlockSource {
   public:
    virtual std::string_view Block(int32_t blockOffset) const = 0;

   protected:
    ~TBlockSource() = default;
  };

  // Builds the table over the first entryCount entries of index; false, with the table left
  // empty, where the starts do not ascend strictly or the segments would pass maxSegments.
  // Raises EOutOfMemory when the storage cannot be had, the table left as it was.
  bool Build(std::string_view index, int32_t entryCount, const TBlockSource& blocks,
             std::size_t maxSegments);

  bool IsEmpty() const noexcept { return FStarts.IsEmpty(); }
  std::size_t SegmentCount() const noexcept { return FAnswers.Size(); }
  std::size_t MemoryBytes() const noexcept {
    return FPrefixes.Bytes() + FSpecialPrefixes.Bytes() + FStarts.Bytes() + FAnswers.Bytes() +
           FSpecial.Bytes();
  }

  // The segment holding address. Its answer is Special(segment) when IsSpecial(segment),
  // else Start(segment), Code(segment) and NextStart(segment).
  uint32_t Find(uint32_t address) const noexcept { return Search(address); }
  // The same where the segment is plain; false, with segment unset, where any segment the
  // address's prefix may end on is special, so that the branch waits on the flags alone.
  bool FindPlain(uint32_t address, uint32_t& segment) const noexcept {
    const std::size_t prefix = TPrefix::Bucket(address);
    if (((FSpecialPrefixes[prefix / 64] >> (prefix % 64)) & 1u) != 0) return false;
    segment = Search(address);
    return true;
  }
  uint32_t Start(uint32_t segment) const noexcept { return FStarts[segment]; }
  uint32_t NextStart(uint32_t segment) const noexcept { return FStarts[segment + 1]; }
  const char* Code(uint32_t segment) const noexcept { return FAnswers[segment].code; }
  bool IsSpecial(uint32_t segment) const noexcept { return FAnswers[segment].special != 0; }
  const TAnswer& Special(uint32_t segment) const noexcept {
    return FSpecial[FAnswers[segment].special - 1u];
  }

 private:
  using TPrefix = TPrefixTable<uint32_t>;

  uint32_t Search(uint32_t address) const noexcept {
    const TFloorSpan span = TPrefix(FPrefixes.Data()).Span(address);
    // The answer lies near the candidates: its miss overlaps the search.
    __builtin_prefetch(FAnswers.Data() + span.first);
    return static_cast<uint32_t>(FloorIn(FStarts.Data() + span.first, span.count, address) -
                                 FStarts.Data());
  }

  // The prefix table over the segments' starts; a prefix's bit in FSpecialPrefixes is set
  // where a special segment lies among its candidates. Segments are fewer than 2^32.
  THeapArray<uint32_t> FPrefixes;
  THeapArray<uint64_t> FSpecialPrefixes;
  // The segments' starts apart from their answers, so that the search's steps read 16 starts
  // a cache line; after the last segment, one more whose start is the largest address.
  THeapArray<uint32_t> FStarts;
  struct TCode {
    char code[2];
    uint16_t special;  // 0, or 1 + the answer's place in FSpecial
  };
  THeapArray<TCode> FAnswers;
  static constexpr std::size_t kMaxSpecial = 0xffff;
  THeapArray<TAnswer> FSpecial;
};

}  // namespace geodex
