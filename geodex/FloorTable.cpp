#include "geodex/FloorTable.h"

#include "geodex/FloorSearch.h"

namespace geodex {

void TFloorTable::Build(const char* records, int64_t n, int32_t recordSize,
                        THeapArray<uint32_t> storage) {
  const uint32_t first = StartAddress(records);
  const uint32_t span = StartAddress(records + (n - 1) * recordSize) - first;
  uint32_t shift = 0;
  while (shift < 32 && (uint64_t{span} >> shift) >= static_cast<uint64_t>(n)) ++shift;
  const auto buckets = static_cast<std::size_t>((uint64_t{span} >> shift) + 1);

  // buckets <= n, so storage of StorageSize(n) holds them, their end and the starts.
  uint32_t* const starts = storage.Data() + buckets + 1;
  for (int64_t i = 0; i < n; ++i) starts[i] = StartAddress(records + i * recordSize);
  // Bucket b holds the addresses from first + (b << shift): its first candidate is their floor.
  std::size_t floor = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const uint64_t low = uint64_t{first} + (uint64_t{b} << shift);
    while (floor + 1 < static_cast<std::size_t>(n) && starts[floor + 1] <= low) ++floor;
    storage[b] = static_cast<uint32_t>(floor);
  }
  storage[buckets] = static_cast<uint32_t>(n - 1);

  FStorage = std::move(storage);
  FStarts = FStorage.Data() + buckets + 1;
  FFirst = first;
  FShift = shift;
  FLastBucket = static_cast<uint32_t>(buckets - 1);
}

}  // namespace geodex
