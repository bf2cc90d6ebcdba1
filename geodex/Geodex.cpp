/*
 * Answers lookups from an index held in memory and blocks that are fetched when first needed. The
 * constructor checks the header, loads the index and keeps the file open; GetBlock then fills the
 * cache FBlocks from it, or Preload fills it in one pass and lets the file go. FullPath chains the
 * index search, GetBlock and the block search, and leaves the range it found in FLastRange for the
 * next lookup to try first. A null FStream is the mark of preload mode, so whatever resets it also
 * changes how a cache miss is handled.
 */
#include "geodex/Geodex.h"

#include <limits>
#include <new>

#include "geodex/DatabaseFormat.h"
#include "geodex/FloorSearch.h"
#include "geodex/GeodexAccelerator.h"
#include "geodex/GeodexError.h"
#include "geodex/SelfTest.h"
#include "lookups/Lookups.h"
#include "platform/FileStream.h"
#include "platform/Program.h"

namespace geodex {
namespace {

// Sums of offsets and sizes are made in 64 bits and held against this before they are narrowed to
// int32_t.
constexpr int64_t kMaxFilePosition = std::numeric_limits<int32_t>::max();

// The address conversions are checked once per process, before the entry routine runs.
const bool kSelfTestRegistered =
    RegisterUnitStartup([] { CheckAddressConversions(&TGeodex::a2bin, &TGeodex::bin2a); });

}  // namespace

TEnv& TGeodex::DefaultEnv() { return TEnv::Default(); }

std::unique_ptr<TGeodex> TGeodex::Create(std::string_view fileName) {
  return std::make_unique<TGeodex>(fileName);
}

std::unique_ptr<TGeodex> TGeodex::Create(std::string_view fileName, TEnv& env) {
  return std::make_unique<TGeodex>(fileName, env);
}

// Members built before a failure are released by their own destructors, so a constructor
// that raises leaves no file open and no cache behind.
TGeodex::TGeodex(std::string_view fileName, TEnv& env) {
  // The last range's layout, as the header gives it for the inline range test.
  static_assert(kAddressSize == format::kAddressSize && kCodeSize == format::kCodeSize);
  static_assert(kCodeOffset == format::kRecordCodeOffset);
  static_assert(kCodeOffset + kCodeSize == format::kRecordSize);
  static_assert(kRangeSize == format::kRecordSize + format::kAddressSize);
  // The accelerator is constructed inside the byte array FAccelerator, so when its type grows or
  // shrinks the build stops here until the header's figure is changed too.
  static_assert(sizeof(TGeodexAccelerator) == kAcceleratorSize);
  static_assert(alignof(TGeodexAccelerator) <= kAcceleratorAlignment);
  (void)kSelfTestRegistered;
  FBlocks = std::make_unique<TIntToStrLookup>();
  FStream = std::make_unique<TFileStream>(fileName.empty() ? "geodex.dat" : fileName, env);
  // Set before the first check below, because RaiseFormatError puts the name in its message.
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
  // Fits in 32 bits, as the end of the data section was just shown to.
  FDataStart = indexSize + format::kHeaderSize;
  FDataSize = dataSize;
  FIndex = ByteString::Zeroed(indexSize);
  // No seek is needed: the header read left the stream at the first byte of the index.
  if (indexSize > 0 && FStream->Read(FIndex.MutableData(), indexSize) != indexSize) {
    RaiseFormatError("the index section could not be read in full");
  }
  // Whole entries only; a remainder at the end of the index is not counted.
  FIndexCount = FIndex.Length() / format::kIndexEntrySize;
  // Last, so that a constructor that raises has no accelerator to destroy.
  new (FAccelerator) TGeodexAccelerator();
  Accelerator().Open(FIndex.View(), FIndexCount, *FBlocks);
}

TGeodex::~TGeodex() {
  FStream.reset();
  // An object made by placement new needs its destructor called by hand. It goes before FBlocks,
  // the cache that Open was given.
  Accelerator().~TGeodexAccelerator();
  FBlocks.reset();
}

TGeodexAccelerator& TGeodex::Accelerator() noexcept {
  // The array is storage of another type, so std::launder is needed to obtain a valid pointer to
  // the object constructed in it.
  return *std::launder(reinterpret_cast<TGeodexAccelerator*>(FAccelerator));
}

const TGeodexAccelerator& TGeodex::Accelerator() const noexcept {
  return *std::launder(reinterpret_cast<const TGeodexAccelerator*>(FAccelerator));
}

int32_t TGeodex::CachedBlockCount() const noexcept { return FBlocks ? FBlocks->Count() : 0; }

bool TGeodex::CacheSorted() const noexcept { return FBlocks && FBlocks->Sorted(); }

std::size_t TGeodex::ShortcutBytes() const noexcept { return Accelerator().MemoryBytes(); }

void TGeodex::RaiseFormatError(const std::string& what) const {
  throw EGeodexError("Invalid database file \"" + FFileName + "\": " + what);
}

ByteString TGeodex::GetBlock(int32_t blockOffset, int32_t blockLength) {
  // The offset alone is the cache key. On a hit, neither the length nor the checks below come into
  // play.
  if (!FBlocks->Exists(blockOffset)) {
    const std::string where = "block at offset " + std::to_string(blockOffset);
    // After Preload there is no file to fall back on, so a miss can only be an error.
    if (FStream == nullptr) RaiseFormatError(where + " is not among the preloaded blocks");
    if (blockOffset < 0) RaiseFormatError(where + " has a negative offset");
    if (blockLength < 0) {
      RaiseFormatError(where + " has a negative length " + std::to_string(blockLength));
    }
    // With the data section at 100, a block at offset 12 of 18 bytes is read from position 112 as
    // 24 bytes: its three records and the successor, whose start closes the range of the third.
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
    // Added only after a full read, so a failed one leaves no partial block to be served later.
    FBlocks->AddString(blockOffset, block);
  }
  return FBlocks->GetValue(blockOffset);
}

void TGeodex::Preload() {
  if (FStream == nullptr) return;
  ByteString data = ByteString::Zeroed(FDataSize);
  if (FDataSize > 0 &&
      (!FStream->Seek(FDataStart) || FStream->Read(data.MutableData(), FDataSize) != FDataSize)) {
    RaiseFormatError("the data section could not be read in full");
  }
  for (int32_t i = 0; i < FIndexCount; ++i) {
    const char* entry = FIndex.Data() + int64_t{i} * format::kIndexEntrySize;
    const int32_t blockOffset = format::ReadInt32(entry + format::kEntryBlockOffset);
    const int32_t blockLength = format::ReadInt32(entry + format::kEntryBlockLength);
    // Keeps a block that a lookup has already cached, and passes over a second entry with the same
    // offset.
    if (FBlocks->Exists(blockOffset)) continue;
    if (blockOffset < 0 || blockLength < 0) {
      RaiseFormatError("index entry " + std::to_string(i) +
                       " has a negative block offset or length");
    }
    const int64_t count = int64_t{blockLength} + format::kSuccessorSize;
    // The length is capped before the cast: 2147483645 + 6 would not fit an int32_t and becomes
    // 2147483647.
    FBlocks->AddString(
        blockOffset,
        data.Copy(blockOffset,
                  static_cast<int32_t>(count < kMaxFilePosition ? count : kMaxFilePosition)));
  }
  // Built while the file is still held, so that running out of memory leaves dynamic mode.
  Accelerator().Preloaded();
  // Closes the file and switches to preload mode at once. An exception earlier in this method
  // leaves the stream open, so lookups can go on reading blocks one by one.
  FStream.reset();
}

ByteString TGeodex::BinaryFind(std::string_view table, std::string_view key, int32_t recordSize) {
  return FloorSearch(table, key, recordSize, NoProbe{});
}

void TGeodex::FindIndexEntry(std::string_view key, int32_t& blockOffset,
                             int32_t& blockLength) const {
  // The search gives the number of an entry, whose fields are then read in place. They go out
  // unchecked; GetBlock tests them when it has to read the file.
  const int64_t found = FloorRecord(FIndex, key, format::kIndexEntrySize, NoProbe{});
  const char* entry = FIndex.Data() + found * format::kIndexEntrySize;
  blockOffset = format::ReadInt32(entry + format::kEntryBlockOffset);
  blockLength = format::ReadInt32(entry + format::kEntryBlockLength);
}

const char* TGeodex::AcceleratedCode(uint32_t address) {
  return Accelerator().Answer(address, FLastRange);
}

ByteString TGeodex::LookupOtherKey(std::string_view key) {
  // The range is empty before the first lookup, and shorter than 10 bytes when fewer than 4 bytes
  // followed the record found. Without a full next start there is no end to compare with, so the
  // key takes the full path.
  if (FLastRange.Length() == kRangeSize) {
    const char* const range = FLastRange.Data();
    // The end is exclusive: a key equal to the next start belongs to the next record.
    if (CompareWithStart(key, range) >= 0 &&
        CompareWithStart(key, range + format::kRecordSize) < 0) {
      return ByteString(range + format::kRecordCodeOffset, format::kCodeSize);
    }
  }
  return FullPath(key);
}

ByteString TGeodex::FullPath(std::string_view key) {
  int32_t blockOffset;
  int32_t blockLength;
  FindIndexEntry(key, blockOffset, blockLength);
  const ByteString block = GetBlock(blockOffset, blockLength);
  // Assigned only once the search has returned, so a lookup that raises in any step keeps the
  // previous range. The result is the 4-byte start, the 2-byte code and up to 4 bytes of the next
  // start, which puts the code at bytes 4 and 5.
  FLastRange = BinaryFind(block, key, format::kRecordSize);
  return ByteString(FLastRange.Data() + format::kRecordCodeOffset, format::kCodeSize);
}

ByteString TGeodex::Lookup(std::string_view text) { return LookupBin(a2bin(text)); }

}  // namespace geodex
