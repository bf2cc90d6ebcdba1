#include "enrich/RangeWalk.h"

namespace geodex::tools {
namespace {

// The first address some range holds (the lookups are false below it and true from it on);
// false when none does.
template <typename TAddress, typename TMatch>
bool FirstHeld(const Database& db, TAddress& first) {
  TMatch match;
  TAddress low = 0;
  TAddress high = ~TAddress{0};
  if (db.Find(low, match)) {
    first = low;
    return true;
  }
  if (!db.Find(high, match)) return false;
  while (high - low > 1) {  // low not held, high held
    const TAddress middle = low + (high - low) / 2;
    (db.Find(middle, match) ? high : low) = middle;
  }
  first = high;
  return true;
}

}  // namespace

void WalkRanges(const Database& db, const TRangeVisitor& visitor) {
  const bool hasIpv6 = db.RangeCount6() > 0;
  const double parts = hasIpv6 ? 2.0 : 1.0;
  auto progress = [&visitor](double share) {
    if (visitor.progress) visitor.progress(share);
  };
  int64_t steps = 0;

  uint32_t address = 0;
  if (FirstHeld<uint32_t, Match>(db, address)) {
    for (;;) {
      Match match;
      db.Find(address, match);  // held: every address from the first held one on is
      visitor.ipv4(match.code, address, match.last);
      if ((++steps & 0xffff) == 0) progress(address / 4294967296.0 / parts);
      if (match.last == ~uint32_t{0}) break;
      address = match.last + 1;
    }
  }

  Uint128 address6 = 0;
  if (hasIpv6 && FirstHeld<Uint128, Match6>(db, address6)) {
    for (;;) {
      if (IsIpv4Mapped(address6)) {
        if (kIpv4MappedLast == ~Uint128{0}) break;
        address6 = kIpv4MappedLast + 1;
        continue;
      }
      Match6 match;
      if (!db.Find(address6, match)) break;
      Uint128 last = match.last;
      if (address6 < kIpv4MappedFirst && last >= kIpv4MappedFirst) last = kIpv4MappedFirst - 1;
      visitor.ipv6(match.code, address6, last);
      if ((++steps & 0xffff) == 0) {
        progress(0.5 + static_cast<double>(address6 >> 64) / 18446744073709551616.0 / 2.0);
      }
      if (last == ~Uint128{0}) break;
      address6 = last + 1;
    }
  }
}

}  // namespace geodex::tools
