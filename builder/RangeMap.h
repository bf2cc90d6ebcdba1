// TRangeMap: what the IPv4 rows of a source table answer for every IPv4 address, as a list of
// ranges that covers the whole space from 0.0.0.0 to 255.255.255.255 without gaps or overlaps;
// TRangeMap6 the same for IPv6, from :: to ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff. Each family
// is mapped on its own.
//
// Where source rows overlap, the later row wins over the addresses they share (as the
// binary editions of the public sets are built). Addresses no row covers, and rows that say
// "no country", answer the gap code. Neighbouring ranges with the same code are merged, so
// no two adjacent ranges share a code.
//
// A map is made two ways, which give the same ranges: from a vector of rows, which it only
// reads (the plain way, resolving from the last row back), or from a TRowStore's rows, which
// it takes, sorts where they lie and sweeps once; `geodex build` reads into a store, so that
// a row costs 16 bytes (IPv4; 24 or 40 for IPv6) until the map is made and nothing once it is.
//
// The map holds each range as its start and its code, in two arrays (a range ends where the
// next starts, the last at the top): 6 bytes a range for IPv4, 18 for IPv6, what the
// database's records take.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "builder/SourceTable.h"
#include "geodex/Ipv6Address.h"

namespace geodex::tools {

inline constexpr TCountryCode kDefaultGapCode = {'-', '-'};

template <class Address>
struct TBasicRange {
  Address first;  // inclusive
  Address last;   // inclusive
  TCountryCode code;
};

// An IPv6 row as the range map takes it.
struct TRow6 {
  Uint128 first;  // inclusive
  Uint128 last;   // inclusive
  TCountryCode code;
  bool noCountry;  // answers the gap code
};

// The row type each family's map is made from.
template <class Address>
struct TRowOf;
template <>
struct TRowOf<uint32_t> {
  using Type = TSourceRow;
};
template <>
struct TRowOf<Uint128> {
  using Type = TRow6;
};

// A row as a build holds it from reading until the map is made (TRowStore): its addresses in
// its family's width and its place among the family's rows, which decides overlaps once the
// rows are sorted by address. 16 bytes for IPv4; 40 for IPv6, whose addresses are laid on
// 8-byte bounds (not 16, which would pad the row to 48).
#pragma pack(push, 8)
template <class Address>
struct TPlacedRow {
  Address first;  // inclusive
  Address last;   // inclusive
  uint32_t place;
  TCountryCode code;
  bool noCountry;  // answers the gap code
};
#pragma pack(pop)
static_assert(sizeof(TPlacedRow<uint32_t>) == 16 && sizeof(TPlacedRow<Uint128>) == 40 &&
              sizeof(TPlacedRow<uint64_t>) == 24);

// A build's rows taken one by one as they are read, split by family as SplitFamilies does
// and held lean: the rows are not kept whole, and the store grows in small blocks, so that
// it never holds two copies of itself. An IPv6 row that starts and ends on /64 bounds, as
// nearly all real ones do, is held by the top 64 bits of its ends in ipv6Nets (24 bytes);
// any other in ipv6 (40). The places of both count one sequence.
class TRowStore {
 public:
  // Raises Exception past 2^32 rows in one family (a place must fit 32 bits).
  void Add(const TSourceRow& row);

  std::deque<TPlacedRow<uint32_t>> ipv4;
  std::deque<TPlacedRow<Uint128>> ipv6;
  std::deque<TPlacedRow<uint64_t>> ipv6Nets;
};

template <class Address>
class TBasicRangeMap {
 public:
  static constexpr Address kTop = std::numeric_limits<Address>::max();
  using TRow = typename TRowOf<Address>::Type;

  TBasicRangeMap(const std::vector<TRow>& rows, TCountryCode gapCode);
  // The same map from a store's rows of this family, which it takes and frees: they are
  // sorted where they lie and swept once, in O(n log n) and without a copy of them. For
  // IPv6, nets are the store's ipv6Nets, swept together with rows.
  TBasicRangeMap(std::deque<TPlacedRow<Address>>&& rows, TCountryCode gapCode);
  TBasicRangeMap(std::deque<TPlacedRow<Address>>&& rows, std::deque<TPlacedRow<uint64_t>>&& nets,
                 TCountryCode gapCode);

  // The ranges ascending, by index below Size(): the first starts at address 0, the last
  // ends at kTop, each ends just before the next starts.
  std::size_t Size() const noexcept { return FStarts.size(); }
  Address First(std::size_t range) const { return FStarts[range]; }
  Address Last(std::size_t range) const {
    return range + 1 < FStarts.size() ? FStarts[range + 1] - 1 : kTop;
  }
  TCountryCode Code(std::size_t range) const { return FCodes[range]; }
  // The ranges written out whole: a copy, for tests and tools that want them so.
  std::vector<TBasicRange<Address>> Ranges() const;
  TCountryCode CodeOf(Address address) const;
  TCountryCode GapCode() const noexcept { return FGapCode; }

 private:
  // Starts the range at first, or widens the last range when it has the same code; first
  // is always the address after the last range's end.
  void Append(Address first, TCountryCode code);
  void Sweep(std::deque<TPlacedRow<Address>>& rows, std::deque<TPlacedRow<uint64_t>>& nets);

  std::vector<Address> FStarts;
  std::vector<TCountryCode> FCodes;
  TCountryCode FGapCode;
};

using TRange = TBasicRange<uint32_t>;
using TRangeMap = TBasicRangeMap<uint32_t>;
using TRange6 = TBasicRange<Uint128>;
using TRangeMap6 = TBasicRangeMap<Uint128>;

// A source table's rows sorted by the family they answer in, each in source order: IPv4 rows,
// and the parts of IPv6 rows inside ::ffff:0:0/96, in the first; the rest of the IPv6 rows in
// the second (AddIpv6Row).
struct TFamilyRows {
  std::vector<TSourceRow> ipv4;
  std::vector<TRow6> ipv6;
};
TFamilyRows SplitFamilies(const std::vector<TSourceRow>& rows);

// Puts an IPv6 row where it answers: the part inside ::ffff:0:0/96 (IPv4-mapped addresses,
// which lookups answer as IPv4) becomes an IPv4 row, the rest stays IPv6. Rows are appended
// in call order, so later rows still win within each family.
void AddIpv6Row(const TRow6& row, std::vector<TSourceRow>& ipv4Rows, std::vector<TRow6>& ipv6Rows);

}  // namespace geodex::tools
