#include "builder/RangeMap.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <type_traits>

#include "geodex/Exceptions.h"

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

// The parts of an IPv6 row [first, last]: the one inside ::ffff:0:0/96, as IPv4 addresses,
// to ipv4Part; those below and above it, in that order, to ipv6Part.
template <class Ipv4Part, class Ipv6Part>
void SplitAtMappedBlock(Uint128 first, Uint128 last, Ipv4Part ipv4Part, Ipv6Part ipv6Part) {
  if (last < kIpv4MappedFirst || first > kIpv4MappedLast) {
    ipv6Part(first, last);
    return;
  }
  if (first < kIpv4MappedFirst) ipv6Part(first, kIpv4MappedFirst - 1);
  ipv4Part(static_cast<uint32_t>(std::max(first, kIpv4MappedFirst) - kIpv4MappedFirst),
           static_cast<uint32_t>(std::min(last, kIpv4MappedLast) - kIpv4MappedFirst));
  if (last > kIpv4MappedLast) ipv6Part(kIpv4MappedLast + 1, last);
}

template <class Address>
void Place(std::deque<TPlacedRow<Address>>& rows, Address first, Address last,
           const TSourceRow& row) {
  if (rows.size() > std::numeric_limits<uint32_t>::max()) {
    throw Exception(std::string("the sources hold more than ") + WithThousands(int64_t{1} << 32) +
                    (std::is_same_v<Address, uint32_t> ? " IPv4" : " IPv6") +
                    " rows, the most one build takes");
  }
  rows.push_back({first, last, static_cast<uint32_t>(rows.size()), row.code, row.noCountry});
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

// The rows sorted by first address, then swept from address 0 to the top: the rows that
// cover the next address wait in a heap with the latest on top, a row whose last address is
// passed leaves it when it comes to the top, and each step runs to the end of the top row or
// to just before the next row starts, whichever is first. Every step pushes a row or ends one,
// so there are at most 2n + 1 of them.
template <class Address>
TBasicRangeMap<Address>::TBasicRangeMap(std::deque<TPlacedRow<Address>>&& taken,
                                        TCountryCode gapCode)
    : FGapCode(gapCode) {
  std::deque<TPlacedRow<Address>> rows = std::move(taken);  // freed on return
  const auto byFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(rows.begin(), rows.end(), byFirst)) {
    std::sort(rows.begin(), rows.end(), byFirst);
  }
  const auto earlier = [&rows](uint32_t a, uint32_t b) { return rows[a].place < rows[b].place; };
  std::vector<uint32_t> active;          // indexes into rows, a heap by place
  FRanges.reserve(2 * rows.size() + 1);  // pages past the ranges made are never touched
  std::size_t next = 0;                  // the first row not yet pushed
  Address at = 0;
  for (;;) {
    while (next < rows.size() && rows[next].first <= at) {
      active.push_back(static_cast<uint32_t>(next++));
      std::push_heap(active.begin(), active.end(), earlier);
    }
    while (!active.empty() && rows[active.front()].last < at) {
      std::pop_heap(active.begin(), active.end(), earlier);
      active.pop_back();
    }
    Address last = kTop;
    TCountryCode code = gapCode;
    if (!active.empty()) {
      const TPlacedRow<Address>& top = rows[active.front()];
      last = top.last;
      code = top.noCountry ? gapCode : top.code;
    }
    // rows[next] starts past at, so above 0.
    if (next < rows.size() && rows[next].first - 1 < last) last = rows[next].first - 1;
    Append(FRanges, at, last, code);
    if (last == kTop) break;
    at = last + 1;
  }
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
  SplitAtMappedBlock(
      row.first, row.last,
      [&](uint32_t first, uint32_t last) {
        ipv4Rows.push_back(TSourceRow{first, last, row.code, row.noCountry, TFamily::kIpv4});
      },
      [&](Uint128 first, Uint128 last) {
        ipv6Rows.push_back({first, last, row.code, row.noCountry});
      });
}

void TRowStore::Add(const TSourceRow& row) {
  if (row.family == TFamily::kIpv4) {
    Place(ipv4, static_cast<uint32_t>(row.first), static_cast<uint32_t>(row.last), row);
    return;
  }
  SplitAtMappedBlock(
      row.first, row.last, [&](uint32_t first, uint32_t last) { Place(ipv4, first, last, row); },
      [&](Uint128 first, Uint128 last) { Place(ipv6, first, last, row); });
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
