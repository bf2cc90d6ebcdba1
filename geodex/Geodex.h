// TGeodex: the country code of any IPv4 address, read from a database file (see
// DatabaseFormat.h for the layout).
//
//   auto db = TGeodex::Create("../data/geodex.dat");   // dynamic mode: file held open
//   db->Preload();                                     // optional: all blocks in, file closed
//   ByteString code = db->Lookup("192.0.2.1");         // two bytes, as stored
//
// A lookup first tries the last range it found (FLastRange); otherwise it floor-searches the
// in-memory index for the block, fetches the block (from the cache, or by one read of the
// block and its successor record), and floor-searches the block's 6-byte records. Blocks,
// once read, stay cached for the object's life. Lookups on a cached block allocate nothing.
//
// Errors: EFOpenError when the file cannot be opened; EGeodexError when the header or a block
// would make the reader use bytes the file does not hold; Exception "Binary find failure" for
// an address below the first range; the errors of a2bin for malformed text. A failed
// constructor leaves no file open and no object behind.
//
// Lookups on 4-byte keys take shortcuts that give the same answers, errors and FLastRange and
// ask the cache the same on each block's first use: the index and blocks whose starts ascend
// strictly are searched through floor tables (FloorTable.h), each index entry keeps its block
// once fetched, and after Preload a range table (RangeTable.h) answers without any search.
// Where a shortcut gave the last range and would give it again for any key it holds, the
// next lookup skips the check of it and runs inline; FLastRange's bytes are then written when
// it is next read (LastRange, or a lookup the inline path leaves).
//
// An object is used by one thread at a time: lookups change the cache and FLastRange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorTable.h"
#include "geodex/HeapArray.h"
#include "geodex/RangeTable.h"
#include "lookups/Lookups.h"
#include "platform/ByteString.h"
#include "platform/FileStream.h"

namespace geodex {

class TGeodex {
 public:
  // Opens fileName (an empty name stands for "geodex.dat") and loads the index. The file is
  // read through env, the operating system's unless a test gives another.
  static std::unique_ptr<TGeodex> Create(std::string_view fileName);
  static std::unique_ptr<TGeodex> Create(std::string_view fileName, TEnv& env);
  explicit TGeodex(std::string_view fileName, TEnv& env = TEnv::Default());
  TGeodex(const TGeodex&) = delete;
  TGeodex& operator=(const TGeodex&) = delete;
  virtual ~TGeodex();  // Destroy: closes the file if still open, frees every cached block

  // Text address (four decimal numbers joined by ".") to its 4-byte binary form. Leading
  // zeros are allowed, values above 255 are taken modulo 256, full stops may trail.
  // Raises Exception "Invalid IP address: <text>" for a byte that is neither digit nor full
  // stop, or a digit after the fourth part; EConvertError for an empty or too large part.
  static ByteString a2bin(std::string_view text);
  // The first four bytes of a binary address as dotted decimal text.
  static ByteString bin2a(std::string_view binary);

  // Reads every block into the cache and closes the file. Does nothing once done.
  void Preload();

  // The country code of a binary address, or of a text address.
  inline ByteString LookupBin(std::string_view key);
  ByteString Lookup(std::string_view text);

  // The block at blockOffset in the data section, followed by its successor record:
  // blockLength + 6 bytes in dynamic mode, cut at the end of the data section in preload
  // mode. Cached on first use; a cached block is returned whatever length is asked.
  ByteString GetBlock(int32_t blockOffset, int32_t blockLength);

  // Floor search over the whole records of table (recordSize bytes each, starting with a
  // 4-byte start address): the found record followed by up to 4 bytes after it (the next
  // record's start address). Raises Exception "Binary find failure" when key lies below the
  // first record or the table holds no whole record.
  static ByteString BinaryFind(std::string_view table, std::string_view key, int32_t recordSize);
  // The block offset and block length of the index entry whose block covers key.
  void FindIndexEntry(std::string_view key, int32_t& blockOffset, int32_t& blockLength) const;

  // Read-only views for tools and tests.
  const ByteString& LastRange() const noexcept {
    SettleLastRange();
    return FLastRange;
  }
  int32_t IndexCount() const noexcept { return FIndexCount; }
  int32_t DataSize() const noexcept { return FDataSize; }
  bool IsPreloaded() const noexcept { return FStream == nullptr; }
  int32_t CachedBlockCount() const noexcept { return FBlocks ? FBlocks->Count() : 0; }
  const std::string& FileName() const noexcept { return FFileName; }
  // Bytes the lookup shortcuts hold beside the index and the cache.
  std::size_t ShortcutBytes() const noexcept;

 private:
  // What a lookup needs of an index entry's block after its first use.
  struct TBlockSlot {
    const char* records = nullptr;  // the cached block's bytes; null before the entry's first use
    int32_t size = 0;
    bool ascending = false;  // its starts ascend strictly
    // Its first `whole` records have the 4 bytes after them. When its starts and the index's
    // ascend, a lookup that ends on a later record leaves a last range that is never checked,
    // and when the ranges of the whole records lie within the entry's, `repeatable` is
    // `whole`: the searches give again, for any key such a range holds, that range.
    uint32_t whole = 0;
    uint32_t repeatable = 0;
    TFloorTable table;  // over its starts, when they ascend
  };
  // Where FLastRange's bytes are to be had while they are not yet written.
  // Four bytes wide: a store of a byte-sized type may alias anything, so after it the compiler
  // reloads every member the inline path reads.
  enum class TPending : uint32_t { kNone, kSegment, kRecord };
  enum class TOrder : uint8_t { kUnknown, kAscending, kOther };

  [[noreturn]] void RaiseFormatError(const std::string& what) const;
  ByteString LookupSteps(std::string_view key);
  // The range table's plain segments and the slots' records answer here, leaving FLastRange
  // to be written (FPending) and FAnswersAgain to the caller; false for any other case,
  // nothing changed.
  inline bool Shortcut(uint32_t address, const char*& code) noexcept;
  // A plain segment's code, FLastRange left to be written from the segment.
  const char* AnswerSegment(uint32_t segment) noexcept {
    FLastNumber = segment;
    FPending = TPending::kSegment;
    return FRanges.Code(segment);
  }
  uint32_t RepeatableRecords(int64_t entry, std::string_view block, uint32_t whole) const noexcept;
  // LookupBin past the inline path.
  ByteString LookupShortcuts(std::string_view key);
  // LookupBin past its shortcuts.
  [[gnu::noinline]] ByteString LookupAddress(std::string_view key);
  int64_t FindEntry(std::string_view key, uint32_t address);
  // The block of index entry `entry`, held by the cache or, when no slot keeps it, by held.
  std::string_view EntryBlock(int64_t entry, ByteString& held, bool& ascending);
  // Writes FLastRange's bytes where the inline path left them to be written.
  void SettleLastRange() const noexcept {
    if (FPending != TPending::kNone) WriteLastRange();
  }
  void WriteLastRange() const noexcept;
  void SetLastRange(std::string_view found);

  ByteString FIndex;
  int32_t FIndexCount = 0;
  std::unique_ptr<TIntToStrLookup> FBlocks;
  int32_t FDataSize = 0;
  int32_t FDataStart = 0;
  std::unique_ptr<TFileStream> FStream;
  // Written late when FPending says so (see SettleLastRange); every read settles it first.
  mutable ByteString FLastRange;
  std::string FFileName;  // absolute, for error messages

  TOrder FIndexOrder = TOrder::kUnknown;
  // No block was added since the cache was last searched. A search after an addition puts
  // the cache in order, so the shortcuts that skip the search wait for one.
  bool FCacheSearched = true;
  TFloorTable FIndexTable;        // over the index's starts, when they ascend
  THeapArray<TBlockSlot> FSlots;  // one per index entry, from the first lookup on
  // FLastRange is an answer of Shortcut, given after the cache was searched: Shortcut answers
  // the next 4-byte key as the steps would, FLastRange included, so the check of FLastRange
  // may be skipped.
  bool FAnswersAgain = false;
  // FLastRange is segment FLastNumber's answer, or record FLastNumber of entry FLastEntry's
  // block, its bytes not yet written: the inline path stores numbers where the bytes would
  // be stores the compiler must assume alias anything, and reloads all it knows after them.
  mutable TPending FPending = TPending::kNone;
  uint32_t FLastNumber = 0;
  uint32_t FLastEntry = 0;
  TRangeTable FRanges;  // built by Preload
};

bool TGeodex::Shortcut(uint32_t address, const char*& code) noexcept {
  if (!FRanges.IsEmpty()) {
    uint32_t segment;
    if (!FRanges.FindPlain(address, segment)) return false;
    code = AnswerSegment(segment);
  } else {
    if (FSlots.IsEmpty() || FIndexTable.IsEmpty() || address < FIndexTable.First()) return false;
    const uint32_t entry = FIndexTable.Find(address);
    const TBlockSlot& slot = FSlots[entry];
    if (slot.table.IsEmpty() || address < slot.table.First()) return false;
    const uint32_t record = slot.table.Find(address);
    if (record < slot.whole && record >= slot.repeatable) return false;
    code = slot.records + int64_t{record} * format::kRecordSize + format::kRecordCodeOffset;
    FLastNumber = record;
    FLastEntry = entry;
    FPending = TPending::kRecord;
  }
  return true;
}

// The commonest case answers inline, since how many lookups the processor keeps in flight,
// each waiting on memory, depends on how few instructions each takes.
inline ByteString TGeodex::LookupBin(std::string_view key) {
  const char* code;
  if (key.size() == format::kAddressSize && FAnswersAgain &&
      Shortcut(format::ReadAddress(key.data()), code)) {
    return ByteString(code, format::kCodeSize);
  }
  return LookupShortcuts(key);
}

}  // namespace geodex
