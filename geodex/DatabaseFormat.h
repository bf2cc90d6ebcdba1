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
//
// That is the whole of a file that answers IPv4 alone (format 1). A file that also answers
// IPv6 (format 2) goes on, right after the IPv4 data section, with the extension section; a
// reader of the IPv4 sections never reads past the IPv4 data, so the IPv4 part of a format 2
// file is a complete format 1 file and answers exactly as one.
//
//   offset in extension  size           field
//   0                    8              marker "GEODEX+6": a geodex database's extension
//   8                    4              format version: 2
//   12                   4              extension size: its length in bytes, marker included
//   16                   4              metadata size
//   20                   4              IPv6 index size
//   24                   4              IPv6 data size
//   28                   metadata size  metadata
//   28 + metadata size   IPv6 index size  IPv6 index section: one 24-byte entry per block
//   ... + index size     IPv6 data size   IPv6 data section: the blocks, then the terminal
//
// IPv6 index entry (24 bytes): start address (16) of the block's first record, block offset
// (4) counted from the first byte of the IPv6 data section, block length (4), 18 per record.
// IPv6 range record (18 bytes): start address (16), country code (2). IPv6 addresses are 16
// bytes, first byte first, so that byte order is address order; ranges, successor records
// and the terminal record (up to ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff) work as for IPv4.
//
// Metadata: signed 64-bit integers, least significant byte first, then the sources.
//   0   8  build time, seconds since 1970-01-01 00:00 UTC
//   8   8  IPv4 rows used            16  8  IPv6 rows used
//   24  8  IPv4 ranges (records of the IPv4 data section, terminal included)
//   32  8  IPv6 ranges (records of the IPv6 data section, terminal included)
//   40  4  source count (signed 32-bit), then for each source file in build order:
//          size in bytes (8), name length (4), name (that many bytes, as given to the build)
//
// IPv4-mapped addresses (::ffff:a.b.c.d) answer as the IPv4 address a.b.c.d; the builder puts
// what a source says about them into the IPv4 sections, so the IPv6 sections answer the gap
// code over ::ffff:0:0/96.
//
// The extension keeps these rules, checked after rules 1 to 6 (the offsets in messages are
// counted from the start of the file):
//   7. bytes after the IPv4 data section are an extension: at least its 28-byte header, the
//      marker, format version 2;
//   8. the extension's sizes are 0 or more, the extension size is 28 + metadata size + IPv6
//      index size + IPv6 data size, the file ends exactly where the extension does, and the
//      whole file fits in a signed 32-bit size;
//   9. the metadata fills its size exactly as laid out above, every count and length 0 or
//      more, and its range counts equal the records of the two data sections;
//  10. the IPv6 index size is a non-zero multiple of 24;
//  11. IPv6 index entries ascend strictly by start address, each equal to the start address
//      of its block's first record;
//  12. every IPv6 block holds at least one whole record;
//  13. IPv6 blocks lie back to back in index order, then the terminal record, and nothing
//      else: IPv6 data size = sum of block lengths + 18;
//  14. start addresses ascend strictly through the whole IPv6 data section, terminal included.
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

// Format versions: 1 is the IPv4 sections alone (no marker), 2 adds the extension.
constexpr int32_t kFormatVersionIpv4 = 1;
constexpr int32_t kFormatVersionIpv6 = 2;

constexpr char kExtensionMarker[8] = {'G', 'E', 'O', 'D', 'E', 'X', '+', '6'};
constexpr int32_t kExtensionMarkerSize = 8;
constexpr int32_t kExtensionVersionOffset = 8;
constexpr int32_t kExtensionSizeOffset = 12;
constexpr int32_t kMetadataSizeOffset = 16;
constexpr int32_t kIndex6SizeOffset = 20;
constexpr int32_t kData6SizeOffset = 24;
constexpr int32_t kExtensionHeaderSize = 28;

constexpr int32_t kAddress6Size = 16;

constexpr int32_t kIndex6EntrySize = 24;
constexpr int32_t kEntry6StartOffset = 0;
constexpr int32_t kEntry6BlockOffset = 16;
constexpr int32_t kEntry6BlockLength = 20;

constexpr int32_t kRecord6Size = 18;
constexpr int32_t kRecord6StartOffset = 0;
constexpr int32_t kRecord6CodeOffset = 16;

constexpr int32_t kMetaBuildTimeOffset = 0;
constexpr int32_t kMetaRows4Offset = 8;
constexpr int32_t kMetaRows6Offset = 16;
constexpr int32_t kMetaRanges4Offset = 24;
constexpr int32_t kMetaRanges6Offset = 32;
constexpr int32_t kMetaSourceCountOffset = 40;
constexpr int32_t kMetaFixedSize = 44;
constexpr int32_t kMetaSourceSizeSize = 8;    // each source: its size,
constexpr int32_t kMetaSourceNameLength = 4;  // the length of its name, then the name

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

inline int64_t ReadInt64(const char* bytes) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | b[i];
  return static_cast<int64_t>(value);
}

inline void WriteInt64(char* bytes, int64_t value) noexcept {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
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
