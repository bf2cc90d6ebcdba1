#include "geodex/FloorTable.h"

#include <algorithm>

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
  // Bucket b holds the addresses from first + (b << shift): its first candidate is their
  // floor, the last start at or below b's first address, so the last start whose bucket,
  // rounded up, is not above b. Each start is written at its rounded-up bucket (at most
  // `buckets`), a later one over an earlier, then a running maximum fills the rest: no branch
  // waits on the starts, which the first block lookups of a reader would otherwise pay for.
  uint32_t* const floors = storage.Data();
  std::fill(floors, floors + buckets + 1, 0u);
  const uint64_t roundUp = (uint64_t{1} << shift) - 1;
  for (int64_t i = 0; i < n; ++i) {
    floors[(uint64_t{starts[i] - first} + roundUp) >> shift] = static_cast<uint32_t>(i);
  }
  uint32_t floor = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    floor = std::max(floor, floors[b]);
    floors[b] = floor;
  }
  floors[buckets] = static_cast<uint32_t>(n - 1);

  FStorage = std::move(storage);
  FStarts = FStorage.Data() + buckets + 1;
  FFirst = first;
  FShift = shift;
  FLastBucket = static_cast<uint32_t>(buckets - 1);
}

}  // namespace geodex
