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
// once read, stay cached for the object's life. Lookups on a block that a lookup before has
// found in the cache allocate nothing.
//
// Errors: EFOpenError when the file cannot be opened; EGeodexError when the header or a block
// would make the reader use bytes the file does not hold; Exception "Binary find failure" for
// an address below the first range; the errors of a2bin for malformed text. A failed
// constructor leaves no file open and no object behind.
//
// A 4-byte key that the last range does not answer is offered to the accelerator, kept in
// the implementation, which answers as the index search, the block fetch and the block
// search would, or declines; the reader then takes those steps itself.
//
// An object is used by one thread at a time: lookups change the cache and FLastRange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "geodex/ByteString.h"

namespace geodex {

// Kept in the implementation: a user names none of them.
class TEnv;
class TFileStream;
class TGeodexAccelerator;
class TIntToStrLookup;

class TGeodex {
 public:
  // Opens fileName (an empty name stands for "geodex.dat") and loads the index. The file is
  // read through env, the operating system's unless a test gives another.
  static std::unique_ptr<TGeodex> Create(std::string_view fileName);
  static std::unique_ptr<TGeodex> Create(std::string_view fileName, TEnv& env);
  explicit TGeodex(std::string_view fileName, TEnv& env = DefaultEnv());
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
  const ByteString& LastRange() const noexcept { return FLastRange; }
  int32_t IndexCount() const noexcept { return FIndexCount; }
  int32_t DataSize() const noexcept { return FDataSize; }
  bool IsPreloaded() const noexcept { return FStream == nullptr; }
  int32_t CachedBlockCount() const noexcept;
  // Whether the cache is known to be in key order: a search of it puts it in order, an
  // addition takes that back.
  bool CacheSorted() const noexcept;
  const std::string& FileName() const noexcept { return FFileName; }
  // Bytes the accelerator holds beside the index and the cache.
  std::size_t ShortcutBytes() const noexcept;

 private:
  // The bytes of a last range as DatabaseFormat.h lays out a record and the start after it
  // (Geodex.cpp holds these figures to that header): the record's 4-byte start, its 2-byte
  // code, then the next record's start.
  static constexpr int32_t kAddressSize = 4;
  static constexpr int32_t kCodeOffset = 4;
  static constexpr int32_t kCodeSize = 2;
  static constexpr int32_t kRangeSize = 10;
  // A 4-byte start as a number (format::ReadAddress); address order is numeric order.
  static uint32_t StartNumber(const char* bytes) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
  }

  // The accelerator, whose type stays in the implementation, lives in place: most lookups
  // reach it, and in a heap block of its own it would be one dependent load further, about a
  // tenth of a lookup on random keys. Geodex.cpp holds the size to the type's.
  static constexpr std::size_t kAcceleratorSize = 176;
  static constexpr std::size_t kAcceleratorAlignment = 8;
  TGeodexAccelerator& Accelerator() noexcept;
  const TGeodexAccelerator& Accelerator() const noexcept;

  // The operating system's files, TEnv::Default(): the constructor's default.
  static TEnv& DefaultEnv();
  [[noreturn]] void RaiseFormatError(const std::string& what) const;
  // Whether the last range holds the 4-byte key whose number is address.
  inline bool InLastRange(uint32_t address) const noexcept;
  // For a 4-byte key that the last range does not hold: the accelerator's answer (the
  // address of its code, the last range set), or null where it declines.
  const char* AcceleratedCode(uint32_t address);
  // A key of any other length: the last range's answer, compared byte by byte, or else the
  // full path's.
  ByteString LookupOtherKey(std::string_view key);
  // The full path, for any key: the index search, the block, the block search, whose result
  // becomes the last range.
  [[gnu::noinline]] ByteString FullPath(std::string_view key);

  ByteString FIndex;
  int32_t FIndexCount = 0;
  std::unique_ptr<TIntToStrLookup> FBlocks;
  int32_t FDataSize = 0;
  int32_t FDataStart = 0;
  std::unique_ptr<TFileStream> FStream;
  ByteString FLastRange;
  std::string FFileName;  // absolute, for error messages
  // Built last by the constructor, destroyed by the destructor.
  alignas(kAcceleratorAlignment) std::byte FAccelerator[kAcceleratorSize];
};

bool TGeodex::InLastRange(uint32_t address) const noexcept {
  if (FLastRange.Length() != kRangeSize) return false;
  // One branch, taken almost never, in place of two: whether a key lies below the start is
  // a coin toss, and the range's bytes wait on the lookup before, so a branch on that alone
  // would be found mispredicted late, losing the lookups begun behind it.
  const char* const range = FLastRange.Data();
  const uint32_t first = StartNumber(range);
  const uint32_t last = StartNumber(range + kCodeOffset + kCodeSize);
  const uint32_t width = last > first ? last - first : 0;  // no address where end <= start
  return address - first < width;
}

// Written here, so that the commonest case of keys near each other, a key the last range
// answers, runs inline; the rest is one call away.
ByteString TGeodex::LookupBin(std::string_view key) {
  if (key.size() != kAddressSize) return LookupOtherKey(key);
  const uint32_t address = StartNumber(key.data());  // read once
  // 1. The range test: the last range found answers while the key lies in [start, end).
  if (InLastRange(address)) return ByteString(FLastRange.Data() + kCodeOffset, kCodeSize);
  // 2. The full path, which the accelerator takes where it can.
  if (const char* code = AcceleratedCode(address)) return ByteString(code, kCodeSize);
  return FullPath(key);
}

}  // namespace geodex
