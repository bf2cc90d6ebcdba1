/*
 * Lists ranges by point lookups: each Find gives the end of the range that holds an address, and
 * the walk resumes at the address after it. StartFamily seeds the cursor's position by bisection,
 * Next advances it and starts again for IPv6 when the IPv4 part runs out, and WalkRanges drives
 * one cursor through both parts, feeding the visitor. The range callbacks are called untested, so
 * each must be set if its family occurs.
 */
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
  // Testing both ends first gives the bisection its invariant; each step halves the gap until low
  // and high are neighbours, so high is the first held address.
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

TRangeCursor::TRangeCursor(const Database& db, bool ipv4, bool ipv6)
    : FDb(db), FIpv6Next(ipv4 && ipv6), FIpv6(!ipv4 && ipv6), FMore(ipv4 || ipv6) {
  if (FMore) FMore = StartFamily();
}

bool TRangeCursor::StartFamily() {
  if (!FIpv6) {
    uint32_t first = 0;
    const bool held = FirstHeld<uint32_t, Match>(FDb, first);
    FNext = first;
    return held;
  }
  if (FDb.RangeCount6() == 0) return false;
  return FirstHeld<Uint128, Match6>(FDb, FNext);
}

bool TRangeCursor::Next(TWalkedRange& range) {
  for (;;) {
    if (!FMore) {
      if (!FIpv6Next) return false;
      FIpv6Next = false;
      FIpv6 = true;
      FMore = StartFamily();
      continue;
    }
    range.ipv6 = FIpv6;
    if (!FIpv6) {
      const auto address = static_cast<uint32_t>(FNext);
      Match match;
      FDb.Find(address, match);  // held: every address from the first held one on is
      range.code = match.code;
      range.first = address;
      range.last = match.last;
      // The part must end here at the top: one more step gives 2^32, which the cast above would
      // turn back into 0, restarting the walk.
      FMore = match.last != ~uint32_t{0};
      FNext = Uint128{match.last} + 1;
      return true;
    }
    if (IsIpv4Mapped(FNext)) {
      FMore = kIpv4MappedLast != ~Uint128{0};
      FNext = kIpv4MappedLast + 1;
      continue;
    }
    Match6 match;
    if (!FDb.Find(FNext, match)) {
      FMore = false;
      continue;
    }
    Uint128 last = match.last;
    // A range from ::fffe:0:0 into the block ends at ::fffe:ffff:ffff; the next call then meets
    // the block and jumps it.
    if (FNext < kIpv4MappedFirst && last >= kIpv4MappedFirst) last = kIpv4MappedFirst - 1;
    range.code = match.code;
    range.first = FNext;
    range.last = last;
    FMore = last != ~Uint128{0};
    FNext = last + 1;
    return true;
  }
}

void WalkRanges(const Database& db, const TRangeVisitor& visitor) {
  const double parts = db.RangeCount6() > 0 ? 2.0 : 1.0;
  int64_t steps = 0;
  TRangeCursor cursor(db, true, true);
  TWalkedRange range;
  while (cursor.Next(range)) {
    if (!range.ipv6) {
      const auto first = static_cast<uint32_t>(range.first);
      visitor.ipv4(range.code, first, static_cast<uint32_t>(range.last));
      if ((++steps & 0xffff) == 0 && visitor.progress) {
        visitor.progress(first / 4294967296.0 / parts);
      }
    } else {
      visitor.ipv6(range.code, range.first, range.last);
      if ((++steps & 0xffff) == 0 && visitor.progress) {
        visitor.progress(0.5 +
                         static_cast<double>(range.first >> 64) / 18446744073709551616.0 / 2.0);
      }
    }
  }
}

}  // namespace geodex::tools
