// The test data file, described once for the test program that reads it and the tool that
// writes it.
//
// A flat sequence of 6-byte records and nothing else: no header, no count. Bytes after the
// last whole record are ignored.
//
//   offset  size  field
//   0       4     binary address: four octets, first octet first (as in the database)
//   4       2     expected country code, compared byte for byte with the database's answer
#pragma once

#include <cstdint>

#include "geodex/DatabaseFormat.h"

namespace geodex {

inline constexpr int32_t kTestRecordSize = 6;
inline constexpr int32_t kTestAddressOffset = 0;
inline constexpr int32_t kTestAddressSize = format::kAddressSize;
inline constexpr int32_t kTestCodeOffset = 4;
inline constexpr int32_t kTestCodeSize = format::kCodeSize;

static_assert(kTestAddressOffset + kTestAddressSize == kTestCodeOffset &&
              kTestCodeOffset + kTestCodeSize == kTestRecordSize);

// Writes one record at out (kTestRecordSize bytes); address as a number (1.2.3.4 is
// 0x01020304), written first octet first whatever the host's byte order; code, 2 bytes.
inline void WriteTestRecord(char* out, uint32_t address, const char* code) noexcept {
  format::WriteAddress(out + kTestAddressOffset, address);
  out[kTestCodeOffset] = code[0];
  out[kTestCodeOffset + 1] = code[1];
}

}  // namespace geodex
