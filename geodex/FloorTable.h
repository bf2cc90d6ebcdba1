// TFloorTable: the floor search over a table of strictly ascending starts, narrowed by a
// prefix table (PrefixTable.h) whose buckets are equal spans: the starts are copied densely,
// the span from the first start to the last is cut into about as many buckets as there are
// starts, and the floor steps (FloorSteps.h) settle the candidates of a bucket.
// Memory: 4 bytes per start and about 4 per bucket.
#pragma once

#include <algorithm>
#include <cstdint>

#include "geodex/FloorSteps.h"
#include "geodex/HeapArray.h"
#include "geodex/PrefixTable.h"

namespace geodex {

class TFloorTable {
 public:
  // The storage a table over n starts needs at most.
  static std::size_t StorageSize(int64_t n) noexcept { return 2 * static_cast<std::size_t>(n) + 1; }
  // Over the n records (n >= 1) of recordSize bytes at records, starts ascending strictly, in
  // storage of at least StorageSize(n) values, which the table takes.
  void Build(const char* records, int64_t n, int32_t recordSize, THeapArray<uint32_t> storage);
  // The same in storage of its own. Raises EOutOfMemory when it cannot be had, the table left
  // as it was.
  void Build(const char* records, int64_t n, int32_t recordSize) {
    Build(records, n, recordSize, THeapArray<uint32_t>(StorageSize(n)));
  }

  bool IsEmpty() const noexcept { return FStorage.IsEmpty(); }
  uint32_t First() const noexcept { return FFirst; }
  std::size_t MemoryBytes() const noexcept { return FStorage.Bytes(); }

  // The number of the record with the greatest start not above address, which is not below
  // First().
  uint32_t Find(uint32_t address) const noexcept {
    const uint32_t bucket = std::min((address - FFirst) >> FShift, FLastBucket);
    const TFloorSpan span = SpanOf(FStorage.Data(), bucket);
    return static_cast<uint32_t>(FloorIn(FStarts + span.first, span.count, address) - FStarts);
  }

 private:
  THeapArray<uint32_t> FStorage;  // the buckets' counts, then the starts
  const uint32_t* FStarts = nullptr;
  uint32_t FFirst = 0;
  uint32_t FShift = 0;
  uint32_t FLastBucket = 0;
};

}  // namespace geodex
