// The floor search over a byte string of fixed-size records, each beginning with a 4-byte
// start address, with a look-ahead at the next record so that a key between two records is
// settled in one step. The probe sees the number of every record compared, in order; the
// reader passes one that does nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ByteString.h"
#include "platform/Exceptions.h"

namespace geodex {

// Ordinal comparison of a key with the 4-byte start address at start; 4-byte keys, the only
// ones the system makes, compare as big-endian numbers.
inline int CompareWithStart(std::string_view key, const char* start) noexcept {
  if (key.size() == 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, key.data(), 4);
    std::memcpy(&b, start, 4);
    a = __builtin_bswap32(a);
    b = __builtin_bswap32(b);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return CompareBytes(key, std::string_view(start, 4));
}

// The record with the greatest start address not above key, followed by the bytes after it
// up to 4 (the next record's start address; none after the last whole record).
// Raises Exception "Binary find failure" when key lies below the first record or the table
// holds no whole record.
template <class Probe>
ByteString FloorSearch(std::string_view table, std::string_view key, int32_t recordSize,
                       Probe&& probe) {
  const int64_t size = recordSize;
  const int64_t n = static_cast<int64_t>(table.size()) / size;
  auto result = [&](int64_t i) {
    const int64_t from = i * size;
    const int64_t rest = static_cast<int64_t>(table.size()) - from;
    return ByteString(table.data() + from, static_cast<std::size_t>(rest < size + 4 ? rest : size + 4));
  };
  int64_t lo = 0;
  int64_t hi = n - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    probe(mid);
    const int c = CompareWithStart(key, table.data() + mid * size);
    if (c == 0) return result(mid);
    if (c < 0) {
      hi = mid - 1;
      continue;
    }
    if (mid + 1 >= n) return result(mid);
    probe(mid + 1);
    const int next = CompareWithStart(key, table.data() + (mid + 1) * size);
    if (next == 0) return result(mid + 1);
    if (next < 0) return result(mid);
    lo = mid + 1;
  }
  throw Exception("Binary find failure");
}

}  // namespace geodex
