#include "geodex/Geodex.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSearch.h"
#include "geodex/GeodexError.h"
#include "geodex/SelfTest.h"
#include "platform/Program.h"

namespace geodex {
namespace {

constexpr int64_t kMaxFilePosition = std::numeric_limits<int32_t>::max();
// Past these sizes, out of reach of any real database, lookups go without the shortcut: slots
// for the index entries, the range table's segments.
constexpr int32_t kMaxSlotEntries = int32_t{1} << 20;
constexpr std::size_t kMaxSegments = std::size_t{1} << 26;

// The cached blocks by offset, for building the range table without searching the cache
// itself, which would put it in order sooner than the steps do.
class TCachedBlocks final : public TRangeTable::TBlockSource {
 public:
  explicit TCachedBlocks(const TIntToStrLookup& cache)
      : FItems(static_cast<std::size_t>(cache.Count())) {
    for (int32_t i = 0; i < cache.Count(); ++i) FItems[static_cast<std::size_t>(i)] = cache.Item(i);
    std::sort(FItems.Data(), FItems.Data() + FItems.Size(),
              [](const TLookupItem& a, const TLookupItem& b) { return a.Key < b.Key; });
  }
  // Every index entry's block is cached once the blocks are preloaded.
  std::string_view Block(int32_t blockOffset) const override {
    const TLookupItem* const end = FItems.Data() + FItems.Size();
    const TLookupItem* found =
        std::lower_bound(FItems.Data(), end, blockOffset,
                         [](const TLookupItem& item, int32_t key) { return item.Key < key; });
    if (found == end || found->Key != blockOffset) return {};
    return static_cast<const ByteString*>(found->Value)->View();
  }

 private:
  THeapArray<TLookupItem> FItems;
};

// The address conversions are checked once per process, before the entry routine runs.
const bool kSelfTestRegistered =
    RegisterUnitStartup([] { CheckAddressConversions(&TGeodex::a2bin, &TGeodex::bin2a); });

}  // namespace

std::unique_ptr<TGeodex> TGeodex::Create(std::string_view fileName) {
  return std::make_unique<TGeodex>(fileName);
}

std::unique_ptr<TGeodex> TGeodex::Create(std::string_view fileName, TEnv& env) {
  return std::make_unique<TGeodex>(fileName, env);
}

// Members built before a failure are released by their own destructors, so a constructor
// that raises leaves no file open and no cache behind.
TGeodex::TGeodex(std::string_view fileName, TEnv& env) {
  (void)kSelfTestRegistered;
  FBlocks = std::make_unique<TIntToStrLookup>();
  FStream = std::make_unique<TFileStream>(fileName.empty() ? "geodex.dat" : fileName, env);
  FFileName = FStream->FileName();

  const int64_t fileSize = FStream->Size();
  char header[format::kHeaderSize];
  if (fileSize < format::kHeaderSize ||
      FStream->Read(header, format::kHeaderSize) != format::kHeaderSize) {
    RaiseFormatError("the file is shorter than its " + std::to_string(format::kHeaderSize) +
                     "-byte header");
  }
  const int32_t indexSize = format::ReadInt32(header + format::kIndexSizeOffset);
  const int32_t dataSize = format::ReadInt32(header + format::kDataSizeOffset);
  if (indexSize < 0) RaiseFormatError("negative index size " + std::to_string(indexSize));
  if (dataSize < 0) RaiseFormatError("negative data size " + std::to_string(dataSize));
  const int64_t end = int64_t{format::kHeaderSize} + indexSize + dataSize;
  if (end > kMaxFilePosition) {
    RaiseFormatError("index size " + std::to_string(indexSize) + " and data size " +
                     std::to_string(dataSize) + " reach past 2 GiB");
  }
  if (end > fileSize) {
    RaiseFormatError("the header describes " + std::to_string(end) + " bytes but the file holds " +
                     std::to_string(fileSize));
  }
  FDataStart = indexSize + format::kHeaderSize;
  FDataSize = dataSize;
  FIndex = ByteString::Zeroed(indexSize);
  if (indexSize > 0 && FStream->Read(FIndex.MutableData(), indexSize) != indexSize) {
    RaiseFormatError("the index section could not be read in full");
  }
  FIndexCount = FIndex.Length() / format::kIndexEntrySize;
}

TGeodex::~TGeodex() {
  FStream.reset();
  FBlocks.reset();
}

void TGeodex::RaiseFormatError(const std::string& what) const {
  throw EGeodexError("Invalid database file \"" + FFileName + "\": " + what);
}

ByteString TGeodex::GetBlock(int32_t blockOffset, int32_t blockLength) {
  if (!FBlocks->Exists(blockOffset)) {
    const std::string where = "block at offset " + std::to_string(blockOffset);
    if (FStream == nullptr) RaiseFormatError(where + " is not among the preloaded blocks");
    if (blockOffset < 0) RaiseFormatError(where + " has a negative offset");
    if (blockLength < 0) {
      RaiseFormatError(where + " has a negative length " + std::to_string(blockLength));
    }
    const int64_t position = int64_t{FDataStart} + blockOffset;
    const int64_t count = int64_t{blockLength} + format::kSuccessorSize;
    // Checked before allocating, so a hostile length cannot ask for gigabytes.
    if (position + count > kMaxFilePosition || position + count > FStream->Size()) {
      RaiseFormatError(where + " with its successor record (" + std::to_string(count) +
                       " bytes) reaches past the end of the file");
    }
    ByteString block = ByteString::Zeroed(static_cast<int32_t>(count));
    if (!FStream->Seek(position) ||
        FStream->Read(block.MutableData(), static_cast<int32_t>(count)) != count) {
      RaiseFormatError(where + " could not be read in full");
    }
    FBlocks->AddString(blockOffset, block);
  }
  ByteString value = FBlocks->GetValue(blockOffset);
  FCacheSearched = true;
  return value;
}

void TGeodex::Preload() {
  if (FStream == nullptr) return;
  SettleLastRange();
  ByteString data = ByteString::Zeroed(FDataSize);
  if (FDataSize > 0 &&
      (!FStream->Seek(FDataStart) || FStream->Read(data.MutableData(), FDataSize) != FDataSize)) {
    RaiseFormatError("the data section could not be read in full");
  }
  for (int32_t i = 0; i < FIndexCount; ++i) {
    const char* entry = FIndex.Data() + int64_t{i} * format::kIndexEntrySize;
    const int32_t blockOffset = format::ReadInt32(entry + format::kEntryBlockOffset);
    const int32_t blockLength = format::ReadInt32(entry + format::kEntryBlockLength);
    if (FBlocks->Exists(blockOffset)) continue;
    if (blockOffset < 0 || blockLength < 0) {
      RaiseFormatError("index entry " + std::to_string(i) +
                       " has a negative block offset or length");
    }
    const int64_t count = int64_t{blockLength} + format::kSuccessorSize;
    FCacheSearched = false;
    FAnswersAgain = false;
    FBlocks->AddString(
        blockOffset,
        data.Copy(blockOffset,
                  static_cast<int32_t>(count < kMaxFilePosition ? count : kMaxFilePosition)));
  }
  // Built while the file is still held, so that running out of memory leaves dynamic mode.
  if (FRanges.IsEmpty()) FRanges.Build(FIndex, FIndexCount, TCachedBlocks(*FBlocks), kMaxSegments);
  FStream.reset();
}

ByteString TGeodex::BinaryFind(std::string_view table, std::string_view key, int32_t recordSize) {
  return FloorSearch(table, key, recordSize, NoProbe{});
}

void TGeodex::FindIndexEntry(std::string_view key, int32_t& blockOffset,
                             int32_t& blockLength) const {
  const int64_t found = FloorRecord(FIndex, key, format::kIndexEntrySize, NoProbe{});
  const char* entry = FIndex.Data() + found * format::kIndexEntrySize;
  blockOffset = format::ReadInt32(entry + format::kEntryBlockOffset);
  blockLength = format::ReadInt32(entry + format::kEntryBlockLength);
}

// The steps as described, for keys of any length.
ByteString TGeodex::LookupSteps(std::string_view key) {
  // The last range found answers while the key lies in [start, end).
  if (FLastRange.Length() == format::kRecordSize + format::kAddressSize) {
    const char* range = FLastRange.Data();
    if (CompareWithStart(key, range) >= 0 &&
        CompareWithStart(key, range + format::kRecordSize) < 0) {
      return ByteString(range + format::kRecordCodeOffset, format::kCodeSize);
    }
  }
  int32_t blockOffset;
  int32_t blockLength;
  FindIndexEntry(key, blockOffset, blockLength);
  const ByteString block = GetBlock(blockOffset, blockLength);
  const std::string_view found = FloorResult(
      block, FloorRecord(block, key, format::kRecordSize, NoProbe{}), format::kRecordSize);
  FLastRange = ByteString(found);
  FAnswersAgain = false;
  return ByteString(found.data() + format::kRecordCodeOffset, format::kCodeSize);
}

int64_t TGeodex::FindEntry(std::string_view key, uint32_t address) {
  if (FIndexOrder == TOrder::kUnknown) {
    FIndexOrder = StartsAscend(FIndex.Data(), FIndexCount, format::kIndexEntrySize)
                      ? TOrder::kAscending
                      : TOrder::kOther;
  }
  if (FIndexOrder == TOrder::kOther) {
    return FloorRecord(FIndex, key, format::kIndexEntrySize, NoProbe{});
  }
  if (FIndexCount == 0 || StartAddress(FIndex.Data()) > address) RaiseBinaryFindFailure();
  if (FIndexTable.IsEmpty()) FIndexTable.Build(FIndex.Data(), FIndexCount, format::kIndexEntrySize);
  return FIndexTable.Find(address);
}

std::string_view TGeodex::EntryBlock(int64_t entry, ByteString& held, bool& ascending) {
  const auto slotNumber = static_cast<std::size_t>(entry);
  if (FCacheSearched && !FSlots.IsEmpty() && FSlots[slotNumber].records != nullptr) {
    const TBlockSlot& slot = FSlots[slotNumber];
    ascending = slot.ascending;
    return {slot.records, static_cast<std::size_t>(slot.size)};
  }
  const char* at = FIndex.Data() + entry * format::kIndexEntrySize;
  const int32_t blockOffset = format::ReadInt32(at + format::kEntryBlockOffset);
  const int32_t blockLength = format::ReadInt32(at + format::kEntryBlockLength);
  // In dynamic mode the storage is had before the block is fetched, so that running out of
  // memory leaves the cache as it was; only for a block the file holds, so that a hostile
  // length asks for nothing.
  const bool slotted = FIndexCount <= kMaxSlotEntries;
  THeapArray<uint32_t> storage;
  int64_t reserved = 0;
  if (slotted && FStream != nullptr && blockOffset >= 0 &&
      int64_t{blockLength} + format::kSuccessorSize > ByteString::kInlineCapacity &&
      int64_t{FDataStart} + blockOffset + blockLength + format::kSuccessorSize <= FStream->Size()) {
    if (FSlots.IsEmpty()) FSlots = THeapArray<TBlockSlot>(static_cast<std::size_t>(FIndexCount));
    reserved = (int64_t{blockLength} + format::kSuccessorSize) / format::kRecordSize;
    storage = THeapArray<uint32_t>(TFloorTable::StorageSize(reserved));
  }
  held = GetBlock(blockOffset, blockLength);
  ascending = false;
  // A long string's bytes stay where they are while the cache holds it; a short one's live
  // in the string itself, so it gets no slot and goes through the steps each time.
  if (slotted && held.Length() > ByteString::kInlineCapacity) {
    const int64_t n = held.Length() / format::kRecordSize;
    if (FStream == nullptr) {  // preload mode: the cache cannot change any more
      if (FSlots.IsEmpty()) FSlots = THeapArray<TBlockSlot>(static_cast<std::size_t>(FIndexCount));
      reserved = n;
      storage = THeapArray<uint32_t>(TFloorTable::StorageSize(n));
    }
    ascending = StartsAscend(held.Data(), n, format::kRecordSize);
    if (!FSlots.IsEmpty()) {
      TBlockSlot& slot = FSlots[slotNumber];
      // A block cached before under another length may hold more records than reserved for.
      if (ascending && n != 0 && n <= reserved) {
        slot.table.Build(held.Data(), n, format::kRecordSize, std::move(storage));
        constexpr int32_t kRangeSize = format::kRecordSize + format::kAddressSize;
        slot.whole =
            held.Length() < kRangeSize
                ? 0
                : static_cast<uint32_t>((held.Length() - kRangeSize) / format::kRecordSize + 1);
        slot.repeatable = RepeatableRecords(entry, held.View(), slot.whole);
      }
      slot.size = held.Length();
      slot.ascending = ascending;
      slot.records = held.Data();
    }
  }
  return held.View();
}

// Records whose ranges lie within the entry's range: a key such a range holds is found in
// this entry by the index search (its starts ascend) and in that record by the block search.
// The block's last record, its successor in dynamic mode, has no bytes after it.
uint32_t TGeodex::RepeatableRecords(int64_t entry, std::string_view block,
                                    uint32_t whole) const noexcept {
  if (FIndexOrder != TOrder::kAscending || whole == 0) return 0;
  const char* const at = FIndex.Data() + entry * format::kIndexEntrySize;
  if (StartAddress(block.data()) < StartAddress(at + format::kEntryStartOffset)) return 0;
  // The ranges end at the last whole record's start, or at the start after it, which need
  // not ascend when no record holds it.
  const uint32_t end =
      std::max(StartAddress(block.data() + int64_t{whole - 1} * format::kRecordSize),
               StartAddress(block.data() + int64_t{whole} * format::kRecordSize));
  if (entry + 1 < FIndexCount &&
      end > StartAddress(at + format::kIndexEntrySize + format::kEntryStartOffset)) {
    return 0;
  }
  return whole;
}

// The cases the inline path leaves: the check of FLastRange, the first use of Shortcut after
// another answer, and the shortcuts' rarer answers. FLastRange is written in the widths in
// which the next lookup reads it.
ByteString TGeodex::LookupShortcuts(std::string_view key) {
  constexpr int32_t kRangeSize = format::kRecordSize + format::kAddressSize;
  SettleLastRange();
  if (key.size() == format::kAddressSize && FCacheSearched) {
    const uint32_t address = StartAddress(key.data());
    // A string of kRangeSize bytes lives inside the object, so its bytes are its own.
    char* const range = const_cast<char*>(FLastRange.Data());
    const bool whole = FLastRange.Length() == kRangeSize;
    if (whole && !FAnswersAgain && StartAddress(range) <= address &&
        address < StartAddress(range + format::kRecordSize)) {
      return ByteString(range + format::kRecordCodeOffset, format::kCodeSize);
    }
    const char* code;
    if (Shortcut(address, code)) {
      FAnswersAgain = true;
      return ByteString(code, format::kCodeSize);
    }
    if (!FRanges.IsEmpty()) {  // every segment answers here
      const uint32_t segment = FRanges.Find(address);
      if (!FRanges.IsSpecial(segment)) {  // in a prefix with a special segment
        FAnswersAgain = true;
        return ByteString(AnswerSegment(segment), format::kCodeSize);
      }
      const TRangeTable::TAnswer& answer = FRanges.Special(segment);
      if (answer.failure) RaiseBinaryFindFailure();
      SetLastRange({answer.bytes, answer.length});
      return ByteString(answer.bytes + format::kRecordCodeOffset, format::kCodeSize);
    } else if (!FIndexTable.IsEmpty() && !FSlots.IsEmpty() && address >= FIndexTable.First()) {
      const TBlockSlot& slot = FSlots[FIndexTable.Find(address)];
      if (!slot.table.IsEmpty() && address >= slot.table.First()) {
        const int64_t from = int64_t{slot.table.Find(address)} * format::kRecordSize;
        const char* found = slot.records + from;
        if (slot.size - from < kRangeSize || !whole) {
          SetLastRange(FloorResult({slot.records, static_cast<std::size_t>(slot.size)},
                                   from / format::kRecordSize, format::kRecordSize));
        } else {
          std::memcpy(range, found, kRangeSize);
          FAnswersAgain = false;
        }
        return ByteString(found + format::kRecordCodeOffset, format::kCodeSize);
      }
    }
  }
  return LookupAddress(key);
}

std::size_t TGeodex::ShortcutBytes() const noexcept {
  std::size_t bytes = FRanges.MemoryBytes() + FIndexTable.MemoryBytes() + FSlots.Bytes();
  for (std::size_t i = 0; i < FSlots.Size(); ++i) bytes += FSlots[i].table.MemoryBytes();
  return bytes;
}

ByteString TGeodex::LookupAddress(std::string_view key) {
  if (key.size() != format::kAddressSize) return LookupSteps(key);
  const uint32_t address = StartAddress(key.data());  // the key, decoded once
  if (FLastRange.Length() == format::kRecordSize + format::kAddressSize) {
    const char* range = FLastRange.Data();
    if (StartAddress(range) <= address && address < StartAddress(range + format::kRecordSize)) {
      return ByteString(range + format::kRecordCodeOffset, format::kCodeSize);
    }
  }
  // The range table answered in LookupShortcuts once the cache was searched; before that, the
  // block is fetched through the cache as the steps do.
  ByteString held;
  bool ascending;
  const std::string_view block = EntryBlock(FindEntry(key, address), held, ascending);
  int64_t record;
  if (ascending) {
    const int64_t n = static_cast<int64_t>(block.size()) / format::kRecordSize;
    if (n == 0 || StartAddress(block.data()) > address) RaiseBinaryFindFailure();
    record = FloorAscending<format::kRecordSize>(block.data(), n, address);
  } else {
    record = FloorRecord(block, key, format::kRecordSize, NoProbe{});
  }
  const std::string_view found = FloorResult(block, record, format::kRecordSize);
  SetLastRange(found);
  return ByteString(found.data() + format::kRecordCodeOffset, format::kCodeSize);
}

// FLastRange is at most 10 bytes, inside the string itself, so setting its length allocates
// nothing.
void TGeodex::WriteLastRange() const noexcept {
  constexpr int32_t kRangeSize = format::kRecordSize + format::kAddressSize;
  if (FPending == TPending::kSegment) {
    if (FLastRange.Length() != kRangeSize) FLastRange.SetLength(kRangeSize);
    char* const range = const_cast<char*>(FLastRange.Data());
    format::WriteAddress(range + format::kRecordStartOffset, FRanges.Start(FLastNumber));
    std::memcpy(range + format::kRecordCodeOffset, FRanges.Code(FLastNumber), format::kCodeSize);
    format::WriteAddress(range + format::kRecordSize, FRanges.NextStart(FLastNumber));
  } else {
    const TBlockSlot& slot = FSlots[FLastEntry];
    const std::string_view found = FloorResult({slot.records, static_cast<std::size_t>(slot.size)},
                                               FLastNumber, format::kRecordSize);
    if (FLastRange.Length() != static_cast<int32_t>(found.size())) {
      FLastRange.SetLength(static_cast<int32_t>(found.size()));
    }
    found.copy(const_cast<char*>(FLastRange.Data()), found.size());
  }
  FPending = TPending::kNone;
}

// FLastRange is written in place, in stores as wide as the next lookup's reads of it: a new
// string moved in would be read back in other widths, which stalls the next lookup until this
// one is done.
void TGeodex::SetLastRange(std::string_view found) {
  FAnswersAgain = false;
  if (FLastRange.Length() != static_cast<int32_t>(found.size())) {
    FLastRange.SetLength(static_cast<int32_t>(found.size()));
  }
  found.copy(FLastRange.MutableData(), found.size());
}

ByteString TGeodex::Lookup(std::string_view text) { return LookupBin(a2bin(text)); }

}  // namespace geodex
