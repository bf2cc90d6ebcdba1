// The prefix table that narrows every floor search of the component: per bucket of keys, the
// number of starts below the bucket's first key, so that the floor of a key is the last start
// below its bucket or one of the starts inside it. The buckets are the values of a key's top
// bits (TPrefixTable) or equal spans from the first start (TFloorTable); one fill writes both.
//
// The counts may lie where they were read (a file section) or in storage of the table's own;
// the table only views them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "geodex/FloorSteps.h"

namespace geodex {

// The starts that may be the floor of a key: count of them from first.
struct TFloorSpan {
  std::size_t first;
  std::size_t count;
};

// counts[b], for b in 0 to buckets, becomes the number of the n starts whose bucket is below
// b. Each start is written past its own bucket, a later one over an earlier, then a running
// maximum fills the rest: no branch waits on the starts. Add takes the starts one at a time in
// ascending order, so that a scan that reads them for another purpose (the format check's)
// fills the counts on its way.
class TCountsBelowFill {
 public:
  TCountsBelowFill(uint32_t* counts, std::size_t buckets) noexcept
      : FCounts(counts), FBuckets(buckets) {
    std::fill(counts, counts + buckets + 1, 0u);
  }
  // Start i lies in bucket (below buckets), at or past the bucket of start i - 1.
  void Add(std::size_t i, std::size_t bucket) noexcept {
    FCounts[bucket + 1] = static_cast<uint32_t>(i + 1);
  }
  void Finish() noexcept {
    uint32_t below = 0;
    for (std::size_t b = 0; b <= FBuckets; ++b) {
      below = std::max(below, FCounts[b]);
      FCounts[b] = below;
    }
  }

 private:
  uint32_t* FCounts;
  std::size_t FBuckets;
};

// The same over n starts at once; bucketOf(i), the bucket of start i, ascends with i.
template <class BucketOf>
void FillCountsBelow(uint32_t* counts, std::size_t buckets, std::size_t n, BucketOf&& bucketOf) {
  TCountsBelowFill fill(counts, buckets);
  for (std::size_t i = 0; i < n; ++i) fill.Add(i, static_cast<std::size_t>(bucketOf(i)));
  fill.Finish();
}

// The candidates of a key in bucket b: the last start below the bucket, then those in it. Only
// where no start lies below the bucket can the first candidate lie above the key (count is
// then 0 when none lies in it either, and the first candidate is start 0).
inline TFloorSpan SpanOf(const uint32_t* counts, std::size_t b) noexcept {
  const uint32_t below = counts[b];
  const uint32_t first = below - static_cast<uint32_t>(below != 0);
  return {first, counts[b + 1] - first};
}

// Buckets on a key's top kBits bits: 2^kBits + 1 counts.
template <class Key, int kBits = 16>
class TPrefixTable {
 public:
  static constexpr int kShift = static_cast<int>(sizeof(Key) * 8) - kBits;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  static constexpr std::size_t kCountSize = kBuckets + 1;

  static std::size_t Bucket(Key key) noexcept { return static_cast<std::size_t>(key >> kShift); }
  // counts: kCountSize values, filled from the n ascending starts start(i).
  template <class StartAt>
  static void Fill(uint32_t* counts, std::size_t n, StartAt&& start) {
    FillCountsBelow(counts, kBuckets, n, [&](std::size_t i) { return Bucket(start(i)); });
  }

  TPrefixTable() noexcept = default;
  explicit TPrefixTable(const uint32_t* counts) noexcept : FCounts(counts) {}

  const uint32_t* Counts() const noexcept { return FCounts; }
  // The number of starts below bucket b's first key; b may be kBuckets (all of them).
  uint32_t Below(std::size_t b) const noexcept { return FCounts[b]; }
  TFloorSpan Span(Key key) const noexcept { return SpanOf(FCounts, Bucket(key)); }

 private:
  const uint32_t* FCounts = nullptr;
};

}  // namespace geodex
