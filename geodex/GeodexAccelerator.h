// TGeodexAccelerator: the full path of a TGeodex lookup (the index search, the block from the
// cache, the block search) answered from tables kept beside the index and the cache, where
// they give exactly what that path gives; every other case it declines, and the reader takes
// the path itself.
//
//   after Preload    a range table (RangeTable.h) answers any address without a search, where
//                    the starts of the index and of every block ascend strictly;
//   otherwise        a floor table (FloorTable.h) over the index's starts, where they ascend
//                    strictly, finds the entry, and a floor table over its block's starts the
//                    record, where the cache holds the block and its starts ascend strictly.
//
// It never reads the file and never adds to the cache, so it answers only from blocks the
// cache already holds, and only while the cache is in order: the path's search of the cache
// would otherwise put it in order. It declines where the path raises "Binary find failure"
// (below the first entry or below the block's first record), so errors always come from the
// path. It neither reads nor writes the last range: the reader checks and keeps that.
//
// Its tables are built on first need, before anything else changes, so running out of memory
// raises EOutOfMemory from a lookup that has changed nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "geodex/ByteString.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSearch.h"
#include "geodex/FloorTable.h"
#include "geodex/HeapArray.h"
#include "geodex/RangeTable.h"
#include "lookups/Lookups.h"

namespace geodex {

class TGeodexAccelerator {
 public:
  // The reader's index, its whole entries and its cache, which outlive the accelerator.
  void Open(std::string_view index, int32_t entryCount, TIntToStrLookup& cache) noexcept {
    FIndex = index;
    FEntryCount = entryCount;
    FCache = &cache;
  }
  // Builds the range table once the cache holds the block of every index entry.
  void Preloaded();

  // For a 4-byte key whose last range (lastRange) did not answer: leaves in lastRange what
  // the full path would leave there (the found record followed by up to 4 bytes after it in
  // its block string) and gives the address of the found record's country code, which stays
  // where it is; or declines, giving null with nothing changed.
  inline const char* Answer(uint32_t address, ByteString& lastRange);

  std::size_t MemoryBytes() const noexcept;

 private:
  static constexpr int32_t kRangeSize = format::kRecordSize + format::kAddressSize;
  enum class TState : uint8_t { kUnknown, kReady, kDeclines };
  // An index entry's block, as the cache holds it.
  struct TSlot {
    TState state = TState::kUnknown;
    const char* records = nullptr;
    uint32_t size = 0;      // bytes of the block string
    uint32_t count = 0;     // its whole records
    uint32_t followed = 0;  // its records with 4 bytes after them
    uint32_t first = 0;     // the first record's start
    TFloorTable table;      // over its starts, for blocks of more than kDirectRecords
  };
  // Blocks up to this size are searched in place, with no table to build.
  static constexpr uint32_t kDirectRecords = 16;

  // The bytes of a 10-byte last range, to be written in place. A string that short lives
  // inside the object, so its bytes are its own and setting its length allocates nothing.
  // They are written in the widths in which the next lookup reads them: a read that spans
  // two stores waits until both are done.
  static char* RangeBytes(ByteString& lastRange) noexcept {
    if (lastRange.Length() != kRangeSize) lastRange.SetLength(kRangeSize);
    return const_cast<char*>(lastRange.Data());
  }
  // A plain segment's answer: its start, its code, the next segment's start. All is read
  // before anything is written, since a write of bytes may alias every member.
  const char* PlainAnswer(uint32_t segment, ByteString& lastRange) const noexcept {
    const uint32_t start = FRanges.Start(segment);
    const uint32_t end = FRanges.NextStart(segment);
    const char* const code = FRanges.Code(segment);
    char codeBytes[format::kCodeSize];
    std::memcpy(codeBytes, code, format::kCodeSize);
    char* const range = RangeBytes(lastRange);
    format::WriteAddress(range, start);
    std::memcpy(range + format::kRecordCodeOffset, codeBytes, format::kCodeSize);
    format::WriteAddress(range + format::kRecordSize, end);
    return code;
  }
  inline const char* AnswerFromBlocks(uint32_t address, ByteString& lastRange);
  const char* AnswerSpecial(uint32_t address, ByteString& lastRange) const;
  // The index table and the slots, built on the first lookup; false where they cannot help.
  bool PrepareIndex();
  // The slot of index entry `entry` from the cache; false where it cannot answer yet.
  bool FillSlot(uint32_t entry);

  std::string_view FIndex;
  int32_t FEntryCount = 0;
  TIntToStrLookup* FCache = nullptr;
  TState FIndexState = TState::kUnknown;
  TFloorTable FIndexTable;
  THeapArray<TSlot> FSlots;  // one per index entry
  TRangeTable FRanges;
};

const char* TGeodexAccelerator::Answer(uint32_t address, ByteString& lastRange) {
  if (!FCache->Sorted()) return nullptr;
  if (FRanges.IsEmpty()) return AnswerFromBlocks(address, lastRange);
  uint32_t segment;
  if (!FRanges.FindPlain(address, segment)) return AnswerSpecial(address, lastRange);
  return PlainAnswer(segment, lastRange);
}

const char* TGeodexAccelerator::AnswerFromBlocks(uint32_t address, ByteString& lastRange) {
  if (FIndexState != TState::kReady && !PrepareIndex()) return nullptr;
  if (address < FIndexTable.First()) return nullptr;
  const uint32_t entry = FIndexTable.Find(address);
  if (FSlots[entry].state != TState::kReady && !FillSlot(entry)) return nullptr;
  const TSlot& slot = FSlots[entry];
  if (address < slot.first) return nullptr;
  const uint32_t record = slot.table.IsEmpty()
                              ? static_cast<uint32_t>(FloorAscending<format::kRecordSize>(
                                    slot.records, slot.count, address))
                              : slot.table.Find(address);
  const char* const found = slot.records + std::size_t{record} * format::kRecordSize;
  if (record < slot.followed) {
    char* const range = RangeBytes(lastRange);
    std::memcpy(range, found, format::kAddressSize);
    std::memcpy(range + format::kRecordCodeOffset, found + format::kRecordCodeOffset,
                format::kCodeSize);
    std::memcpy(range + format::kRecordSize, found + format::kRecordSize, format::kAddressSize);
  } else {
    lastRange = ByteString(FloorResult({slot.records, slot.size}, record, format::kRecordSize));
  }
  return found + format::kRecordCodeOffset;
}

}  // namespace geodex
