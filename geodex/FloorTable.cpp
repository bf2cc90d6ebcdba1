/*
 * Copies the records' start addresses into one dense array that sits behind a table of per-bucket
 * counts, both in a single heap array. Find can then pick a bucket by subtracting the first start
 * and shifting, and search just that bucket's candidates.
 */
#include "geodex/FloorTable.h"

#include "geodex/FloorSearch.h"

namespace geodex {

void TFloorTable::Build(const char* records, int64_t n, int32_t recordSize,
                        THeapArray<uint32_t> storage) {
  const uint32_t first = StartAddress(records);
  const uint32_t span = StartAddress(records + (n - 1) * recordSize) - first;
  // The smallest shift that brings the last bucket number below n. Four starts spanning 1000 stop
  // at shift 8, since 1000 >> 7 is 7 but 1000 >> 8 is 3, which gives 4 buckets.
  uint32_t shift = 0;
  while (shift < 32 && (uint64_t{span} >> shift) >= static_cast<uint64_t>(n)) ++shift;
  const auto buckets = static_cast<std::size_t>((uint64_t{span} >> shift) + 1);

  // buckets <= n, so storage of StorageSize(n) holds their counts and the starts.
  uint32_t* const starts = storage.Data() + buckets + 1;
  for (int64_t i = 0; i < n; ++i) starts[i] = StartAddress(records + i * recordSize);
  FillCountsBelow(storage.Data(), buckets, static_cast<std::size_t>(n),
                  [&](std::size_t i) { return (starts[i] - first) >> shift; });

  FStorage = std::move(storage);
  FStarts = FStorage.Data() + buckets + 1;
  FFirst = first;
  FShift = shift;
  FLastBucket = static_cast<uint32_t>(buckets - 1);
}

}  // namespace geodex
