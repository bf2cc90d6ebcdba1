#include "builder/RangeMap.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <type_traits>

namespace geodex::tools {
namespace {

// Rows resolved into disjoint pieces, each held by the latest row that covers it. Rows are
// taken from the last to the first; a row contributes only the addresses that no later row
// took. The addresses taken so far are kept as merged intervals, so that every interval is
// passed over once in all and the walk stays O(n log n).
template <class Address, class Row>
std::vector<TBasicRange<Address>> ResolveOverlaps(const std::vector<Row>& rows,
                                                  TCountryCode gapCode) {
  constexpr Address kTop = TBasicRangeMap<Address>::kTop;
  std::vector<TBasicRange<Address>> pieces;
  pieces.reserve(rows.size());
  std::map<Address, Address> taken;  // first -> last, disjoint, not touching
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if constexpr (std::is_same_v<Row, TSourceRow>) {
      if (row->family != TFamily::kIpv4) continue;
    }
    const TCountryCode code = row->noCountry ? gapCode : row->code;
    const Address first = static_cast<Address>(row->first);
    const Address last = static_cast<Address>(row->last);
    // The first interval that may overlap or touch [first, last].
    auto it = taken.upper_bound(first);
    if (it != taken.begin()) {
      auto before = std::prev(it);
      if (before->second >= first || before->second + 1 == first) it = before;
    }
    Address cursor = first;  // next address not yet looked at, unless past the top
    bool pastTop = false;
    Address mergedFirst = first;
    Address mergedLast = last;
    while (it != taken.end() && it->first <= last) {
      if (!pastTop && it->first > cursor) pieces.push_back({cursor, it->first - 1, code});
      if (it->second == kTop) {
        pastTop = true;
      } else if (!pastTop) {
        cursor = std::max(cursor, it->second + 1);
      }
      mergedFirst = std::min(mergedFirst, it->first);
      mergedLast = std::max(mergedLast, it->second);
      it = taken.erase(it);
    }
    if (!pastTop && cursor <= last) pieces.push_back({cursor, last, code});
    // An interval starting right after last touches the merged one.
    if (it != taken.end() && mergedLast != kTop && it->first == mergedLast + 1) {
      mergedLast = it->second;
      taken.erase(it);
    }
    taken.emplace(mergedFirst, mergedLast);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return pieces;
}

template <class Address>
void Append(std::vector<TBasicRange<Address>>& ranges, Address first, Address last,
            TCountryCode code) {
  if (!ranges.empty() && ranges.back().code == code && ranges.back().last + 1 == first) {
    ranges.back().last = last;
  } else {
    ranges.push_back({first, last, code});
  }
}

}  // namespace

template <class Address>
TBasicRangeMap<Address>::TBasicRangeMap(const std::vector<TRow>& rows, TCountryCode gapCode)
    : FGapCode(gapCode) {
  const std::vector<TBasicRange<Address>> pieces = ResolveOverlaps<Address>(rows, gapCode);
  Address next = 0;  // first address not yet covered, unless the top is covered
  bool covered = false;
  for (const TBasicRange<Address>& piece : pieces) {
    if (piece.first > next) Append(FRanges, next, piece.first - 1, gapCode);
    Append(FRanges, piece.first, piece.last, piece.code);
    covered = piece.last == kTop;
    next = piece.last + 1;
  }
  if (!covered) Append(FRanges, next, kTop, gapCode);
}

template <class Address>
TCountryCode TBasicRangeMap<Address>::CodeOf(Address address) const {
  auto it = std::upper_bound(
      FRanges.begin(), FRanges.end(), address,
      [](Address a, const TBasicRange<Address>& range) { return a < range.first; });
  return std::prev(it)->code;
}

template class TBasicRangeMap<uint32_t>;
template class TBasicRangeMap<Uint128>;

void AddIpv6Row(const TRow6& row, std::vector<TSourceRow>& ipv4Rows, std::vector<TRow6>& ipv6Rows) {
  if (row.last < kIpv4MappedFirst || row.first > kIpv4MappedLast) {
    ipv6Rows.push_back(row);
    return;
  }
  if (row.first < kIpv4MappedFirst) {
    ipv6Rows.push_back({row.first, kIpv4MappedFirst - 1, row.code, row.noCountry});
  }
  const Uint128 first = std::max(row.first, kIpv4MappedFirst);
  const Uint128 last = std::min(row.last, kIpv4MappedLast);
  ipv4Rows.push_back(TSourceRow{first - kIpv4MappedFirst, last - kIpv4MappedFirst, row.code,
                                row.noCountry, TFamily::kIpv4});
  if (row.last > kIpv4MappedLast) {
    ipv6Rows.push_back({kIpv4MappedLast + 1, row.last, row.code, row.noCountry});
  }
}

TFamilyRows SplitFamilies(const std::vector<TSourceRow>& rows) {
  TFamilyRows families;
  for (const TSourceRow& row : rows) {
    if (row.family == TFamily::kIpv4) {
      families.ipv4.push_back(row);
    } else {
      AddIpv6Row({row.first, row.last, row.code, row.noCountry}, families.ipv4, families.ipv6);
    }
  }
  return families;
}

}  // namespace geodex::tools
