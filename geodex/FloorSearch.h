// The floor search over a byte string of fixed-size records, each beginning with a 4-byte
// start address, with a look-ahead at the next record so that a key between two records is
// settled in one step. The probe sees the number of every record compared, in order; the
// reader passes NoProbe.
//
// FloorAscending is the same search for tables whose starts are known to ascend strictly,
// where both give the same record: the floor steps of FloorSteps.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "geodex/ByteString.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/FloorSteps.h"

namespace geodex {

struct NoProbe {
  void operator()(int64_t) const noexcept {}
};

// A 4-byte start address as a number; address order is numeric order.
inline uint32_t StartAddress(const char* start) noexcept { return format::ReadAddress(start); }

// Ordinal comparison of a key with the 4-byte start address at start; 4-byte keys, the only
// ones the system makes, compare as big-endian numbers.
inline int CompareWithStart(std::string_view key, const char* start) noexcept {
  if (key.size() == 4) {
    const uint32_t a = StartAddress(key.data());
    const uint32_t b = StartAddress(start);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return CompareBytes(key, std::string_view(start, 4));
}

[[noreturn]] inline void RaiseBinaryFindFailure() { throw Exception("Binary find failure"); }

namespace internal {

// The steps of the search; compare(start) is the sign of the key against the 4-byte start
// address at start.
template <class Compare, class Probe>
int64_t FloorSteps(const char* records, int64_t n, int64_t size, Compare&& compare, Probe&& probe) {
  int64_t lo = 0;
  int64_t hi = n - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    probe(mid);
    const int c = compare(records + mid * size);
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid - 1;
      continue;
    }
    if (mid + 1 >= n) return mid;
    probe(mid + 1);
    const int next = compare(records + (mid + 1) * size);
    if (next == 0) return mid + 1;
    if (next < 0) return mid;
    lo = mid + 1;  // not mid + 2: the next step may look at record mid + 1 again
  }
  RaiseBinaryFindFailure();
}

}  // namespace internal

// The number of the record with the greatest start address not above key (on a table whose
// start addresses ascend; on any other table, the record the steps end on).
// Raises Exception "Binary find failure" when key lies below the first record or the table
// holds no whole record.
template <class Probe>
int64_t FloorRecord(std::string_view table, std::string_view key, int32_t recordSize,
                    Probe&& probe) {
  const int64_t size = recordSize;
  const int64_t n = static_cast<int64_t>(table.size()) / size;
  if (key.size() == 4) {
    // The only keys the system makes: read once, compared as numbers.
    const uint32_t k = StartAddress(key.data());
    return internal::FloorSteps(
        table.data(), n, size,
        [k](const char* start) {
          const uint32_t s = StartAddress(start);
          return k < s ? -1 : (k > s ? 1 : 0);
        },
        probe);
  }
  return internal::FloorSteps(
      table.data(), n, size,
      [key](const char* start) { return CompareBytes(key, std::string_view(start, 4)); }, probe);
}

// The number of the record with the greatest start not above key, among the first n records
// (n >= 1) of a table whose starts ascend strictly and whose first start is not above key.
template <int32_t kRecordSize>
inline int64_t FloorAscending(const char* records, int64_t n, uint32_t key) noexcept {
  return static_cast<int64_t>(
      FloorSteps(0, static_cast<std::size_t>(n), key,
                 [records](std::size_t i) { return StartAddress(records + i * kRecordSize); }));
}

// Whether the starts of the first n records ascend strictly.
inline bool StartsAscend(const char* records, int64_t n, int64_t recordSize) noexcept {
  for (int64_t i = 1; i < n; ++i) {
    if (StartAddress(records + (i - 1) * recordSize) >= StartAddress(records + i * recordSize)) {
      return false;
    }
  }
  return true;
}

// The bytes of record i followed by those after it, up to 4 (the next record's start
// address; none after the last whole record).
inline std::string_view FloorResult(std::string_view table, int64_t i, int32_t recordSize) {
  const int64_t from = i * recordSize;
  const int64_t rest = static_cast<int64_t>(table.size()) - from;
  const int64_t count = rest < recordSize + 4 ? rest : recordSize + 4;
  return table.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
}

// The found record followed by the bytes after it up to 4, as a string of its own.
template <class Probe>
ByteString FloorSearch(std::string_view table, std::string_view key, int32_t recordSize,
                       Probe&& probe) {
  return ByteString(FloorResult(
      table, FloorRecord(table, key, recordSize, std::forward<Probe>(probe)), recordSize));
}

}  // namespace geodex
