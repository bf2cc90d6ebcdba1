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

// The place the next row of a family takes, of count so far.
uint32_t NextPlace(std::size_t count, const char* family) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw Exception(std::string("the sources hold more than ") + WithThousands(int64_t{1} << 32) +
                    " " + family + " rows, the most one build takes");
  }
  return static_cast<uint32_t>(count);
}

}  // namespace

template <class Address>
TBasicRangeMap<Address>::TBasicRangeMap(const std::vector<TRow>& rows, TCountryCode gapCode)
    : FGapCode(gapCode) {
  const std::vector<TBasicRange<Address>> pieces = ResolveOverlaps<Address>(rows, gapCode);
  Address next = 0;  // first address not yet covered, unless the top is covered
  bool covered = false;
  for (const TBasicRange<Address>& piece : pieces) {
    if (piece.first > next) Append(next, gapCode);
    Append(piece.first, piece.code);
    covered = piece.last == kTop;
    next = piece.last + 1;
  }
  if (!covered) Append(next, gapCode);
}

template <class Address>
TBasicRangeMap<Address>::TBasicRangeMap(std::deque<TPlacedRow<Address>>&& taken,
                                        TCountryCode gapCode)
    : FGapCode(gapCode) {
  std::deque<TPlacedRow<Address>> rows = std::move(taken);  // freed on return
  std::deque<TPlacedRow<uint64_t>> nets;
  Sweep(rows, nets);
}

template <class Address>
TBasicRangeMap<Address>::TBasicRangeMap(std::deque<TPlacedRow<Address>>&& takenRows,
                                        std::deque<TPlacedRow<uint64_t>>&& takenNets,
                                        TCountryCode gapCode)
    : FGapCode(gapCode) {
  std::deque<TPlacedRow<Address>> rows = std::move(takenRows);  // freed on return
  std::deque<TPlacedRow<uint64_t>> nets = std::move(takenNets);
  if constexpr (sizeof(Address) <= sizeof(uint64_t)) {
    if (!nets.empty()) throw Exception("rows held by their top 64 bits are IPv6 rows");
  }
  Sweep(rows, nets);
}

// The rows sorted by first address, then swept from address 0 to the top: the rows that
// cover the next address wait in a heap with the latest on top, a row whose last address is
// passed leaves it when it comes to the top, and each step runs to the end of the top row or
// to just before the next row starts, whichever is first. Every step pushes a row or ends one,
// so there are at most 2n + 1 of them. The nets (IPv6 rows on /64 bounds) are sorted apart
// and come in with the rows, the one that starts first next; a tag tells a net (top bit set)
// from a row.
template <class Address>
void TBasicRangeMap<Address>::Sweep(std::deque<TPlacedRow<Address>>& rows,
                                    std::deque<TPlacedRow<uint64_t>>& nets) {
  const auto byFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(rows.begin(), rows.end(), byFirst)) {
    std::sort(rows.begin(), rows.end(), byFirst);
  }
  if (!std::is_sorted(nets.begin(), nets.end(), byFirst)) {
    std::sort(nets.begin(), nets.end(), byFirst);
  }
  constexpr uint64_t kNet = uint64_t{1} << 63;
  constexpr uint64_t kNone = ~uint64_t{0};
  constexpr bool kHasNets = sizeof(Address) > sizeof(uint64_t);  // IPv6
  const auto isNet = [](uint64_t tag) { return kHasNets && (tag & kNet) != 0; };
  const auto net = [&nets](uint64_t tag) -> const TPlacedRow<uint64_t>& {
    return nets[static_cast<std::size_t>(tag & ~kNet)];
  };
  const auto row = [&rows](uint64_t tag) -> const TPlacedRow<Address>& {
    return rows[static_cast<std::size_t>(tag)];
  };
  const auto first = [&](uint64_t tag) -> Address {
    if constexpr (kHasNets) {
      if (isNet(tag)) return Address{net(tag).first} << 64;
    }
    return row(tag).first;
  };
  const auto last = [&](uint64_t tag) -> Address {
    if constexpr (kHasNets) {
      if (isNet(tag)) return Address{net(tag).last} << 64 | ~uint64_t{0};
    }
    return row(tag).last;
  };
  const auto place = [&](uint64_t tag) { return isNet(tag) ? net(tag).place : row(tag).place; };
  const auto code = [&](uint64_t tag) {
    if (isNet(tag) ? net(tag).noCountry : row(tag).noCountry) return FGapCode;
    return isNet(tag) ? net(tag).code : row(tag).code;
  };
  std::size_t nextRow = 0;  // the first row not yet pushed
  std::size_t nextNet = 0;  // the first net not yet pushed
  const auto upcoming = [&]() -> uint64_t {
    const bool haveRow = nextRow < rows.size();
    if (kHasNets && nextNet < nets.size() &&
        (!haveRow || first(kNet | nextNet) < rows[nextRow].first)) {
      return kNet | nextNet;
    }
    return haveRow ? nextRow : kNone;
  };
  const auto earlier = [&](uint64_t a, uint64_t b) { return place(a) < place(b); };
  std::vector<uint64_t> active;  // tags, a heap by place
  // Pages past the ranges made are never touched.
  FStarts.reserve(2 * (rows.size() + nets.size()) + 1);
  FCodes.reserve(2 * (rows.size() + nets.size()) + 1);
  Address at = 0;
  for (;;) {
    for (uint64_t tag = upcoming(); tag != kNone && first(tag) <= at; tag = upcoming()) {
      active.push_back(tag);
      ++(isNet(tag) ? nextNet : nextRow);
      std::push_heap(active.begin(), active.end(), earlier);
    }
    while (!active.empty() && last(active.front()) < at) {
      std::pop_heap(active.begin(), active.end(), earlier);
      active.pop_back();
    }
    Address end = kTop;
    TCountryCode answer = FGapCode;
    if (!active.empty()) {
      end = last(active.front());
      answer = code(active.front());
    }
    // The upcoming row starts past at, so above 0.
    if (const uint64_t tag = upcoming(); tag != kNone && first(tag) - 1 < end) end = first(tag) - 1;
    Append(at, answer);
    if (end == kTop) break;
    at = end + 1;
  }
}

template <class Address>
void TBasicRangeMap<Address>::Append(Address first, TCountryCode code) {
  if (!FCodes.empty() && FCodes.back() == code) return;
  FStarts.push_back(first);
  FCodes.push_back(code);
}

template <class Address>
std::vector<TBasicRange<Address>> TBasicRangeMap<Address>::Ranges() const {
  std::vector<TBasicRange<Address>> ranges;
  ranges.reserve(Size());
  for (std::size_t range = 0; range < Size(); ++range) {
    ranges.push_back({First(range), Last(range), Code(range)});
  }
  return ranges;
}

template <class Address>
TCountryCode TBasicRangeMap<Address>::CodeOf(Address address) const {
  const auto after = std::upper_bound(FStarts.begin(), FStarts.end(), address);
  return FCodes[static_cast<std::size_t>(after - FStarts.begin()) - 1];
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
  const auto place4 = [&](uint32_t first, uint32_t last) {
    ipv4.push_back({first, last, NextPlace(ipv4.size(), "IPv4"), row.code, row.noCountry});
  };
  if (row.family == TFamily::kIpv4) {
    place4(static_cast<uint32_t>(row.first), static_cast<uint32_t>(row.last));
    return;
  }
  constexpr uint64_t kLow = ~uint64_t{0};
  SplitAtMappedBlock(row.first, row.last, place4, [&](Uint128 first, Uint128 last) {
    const uint32_t place = NextPlace(ipv6.size() + ipv6Nets.size(), "IPv6");
    if (static_cast<uint64_t>(first) == 0 && static_cast<uint64_t>(last) == kLow) {
      ipv6Nets.push_back({static_cast<uint64_t>(first >> 64), static_cast<uint64_t>(last >> 64),
                          place, row.code, row.noCountry});
    } else {
      ipv6.push_back({first, last, place, row.code, row.noCountry});
    }
  });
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
