#include "tools/RangeMap.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace geodex::tools {
namespace {

constexpr uint32_t kTop = 0xffffffffu;

// Rows resolved into disjoint pieces, each held by the latest row that covers it. Rows are
// taken from the last to the first; a row contributes only the addresses that no later row
// took. The addresses taken so far are kept as merged intervals, so that every interval is
// passed over once in all and the walk stays O(n log n).
std::vector<TRange> ResolveOverlaps(const std::vector<TSourceRow>& rows, TCountryCode gapCode) {
  std::vector<TRange> pieces;
  pieces.reserve(rows.size());
  std::map<uint32_t, uint32_t> taken;  // first -> last, disjoint, not touching
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->family != TFamily::kIpv4) continue;
    const TCountryCode code = row->noCountry ? gapCode : row->code;
    uint32_t first = static_cast<uint32_t>(row->first);
    const uint32_t last = static_cast<uint32_t>(row->last);
    // The first interval that may overlap or touch [first, last].
    auto it = taken.upper_bound(first);
    if (it != taken.begin()) {
      auto before = std::prev(it);
      if (before->second >= first || before->second + 1 == first) it = before;
    }
    uint64_t cursor = first;  // next address not yet looked at
    uint32_t mergedFirst = first;
    uint32_t mergedLast = last;
    while (it != taken.end() && it->first <= last) {
      if (it->first > cursor)
        pieces.push_back({static_cast<uint32_t>(cursor), it->first - 1, code});
      cursor = std::max<uint64_t>(cursor, static_cast<uint64_t>(it->second) + 1);
      mergedFirst = std::min(mergedFirst, it->first);
      mergedLast = std::max(mergedLast, it->second);
      it = taken.erase(it);
    }
    if (cursor <= last) pieces.push_back({static_cast<uint32_t>(cursor), last, code});
    // An interval starting right after last touches the merged one.
    if (it != taken.end() && mergedLast != kTop && it->first == mergedLast + 1) {
      mergedLast = it->second;
      taken.erase(it);
    }
    taken.emplace(mergedFirst, mergedLast);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const TRange& a, const TRange& b) { return a.first < b.first; });
  return pieces;
}

void Append(std::vector<TRange>& ranges, uint32_t first, uint32_t last, TCountryCode code) {
  if (!ranges.empty() && ranges.back().code == code && ranges.back().last + 1 == first) {
    ranges.back().last = last;
  } else {
    ranges.push_back({first, last, code});
  }
}

}  // namespace

TRangeMap::TRangeMap(const std::vector<TSourceRow>& rows, TCountryCode gapCode)
    : FGapCode(gapCode) {
  const std::vector<TRange> pieces = ResolveOverlaps(rows, gapCode);
  uint64_t next = 0;  // first address not yet covered
  for (const TRange& piece : pieces) {
    if (piece.first > next) Append(FRanges, static_cast<uint32_t>(next), piece.first - 1, gapCode);
    Append(FRanges, piece.first, piece.last, piece.code);
    next = static_cast<uint64_t>(piece.last) + 1;
  }
  if (next <= kTop) Append(FRanges, static_cast<uint32_t>(next), kTop, gapCode);
}

TCountryCode TRangeMap::CodeOf(uint32_t address) const {
  auto it = std::upper_bound(FRanges.begin(), FRanges.end(), address,
                             [](uint32_t a, const TRange& range) { return a < range.first; });
  return std::prev(it)->code;
}

}  // namespace geodex::tools
