// The database file, described once for the reader, the builder and the verifier.
//
// All integers are signed 32-bit two's complement, least significant byte first. Addresses
// are binary addresses: four octets, first octet first, so that comparing them byte by
// byte gives address order.
//
//   offset          size          field
//   0               4             index size: length of the index section in bytes
//   4               4             data size: length of the data section in bytes
//   8               index size    index section: one 12-byte index entry per block
//   8 + index size  data size     data section: the blocks, then the terminal record
//
// Index entry (12 bytes): start address (4) of the block's first record, block offset (4)
// counted from the first byte of the data section, block length (4) in bytes, 6 per record.
//
// Range record (6 bytes): start address (4), country code (2). A range runs from its start
// address up to the next record's start address; the terminal record, which closes the data
// section after the last block, runs to 255.255.255.255. The six bytes after a block are its
// successor record: the next block's first record, or the terminal record.
//
// A well-formed file keeps these rules:
//   1. the file holds at most 2^31 - 1 bytes, both sizes are 0 or more, 8 + index size +
//      data size fits in a signed 32-bit integer, and the file holds at least that many bytes;
//   2. the index size is a multiple of 12 and not 0: at least one block, since a file without
//      one answers no address;
//   3. index entries ascend strictly by start address, each equal to the start address of
//      its block's first record;
//   4. every block holds at least one record;
//   5. start addresses ascend strictly through the whole data section, terminal included;
//   6. blocks lie back to back in index order from the first byte of the data section, then
//      the terminal record, and nothing else: data size = sum of block lengths + 6.
#pragma once

#include <cstdint>
#include <cstring>

namespace geodex::format {

constexpr int32_t kHeaderSize = 8;
constexpr int32_t kIndexSizeOffset = 0;
constexpr int32_t kDataSizeOffset = 4;

constexpr int32_t kAddressSize = 4;

constexpr int32_t kIndexEntrySize = 12;
constexpr int32_t kEntryStartOffset = 0;
constexpr int32_t kEntryBlockOffset = 4;
constexpr int32_t kEntryBlockLength = 8;

constexpr int32_t kRecordSize = 6;
constexpr int32_t kRecordStartOffset = 0;
constexpr int32_t kRecordCodeOffset = 4;
constexpr int32_t kCodeSize = 2;

// A block is always fetched with its successor record.
constexpr int32_t kSuccessorSize = kRecordSize;

inline int32_t ReadInt32(const char* bytes) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}

inline void WriteInt32(char* bytes, int32_t value) noexcept {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
}

// An address as a number, for arithmetic on ranges; address order is numeric order.
inline uint32_t ReadAddress(const char* bytes) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

inline void WriteAddress(char* bytes, uint32_t address) noexcept {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((address >> (24 - 8 * i)) & 0xffu);
}

}  // namespace geodex::format
