#include "enrich/CountryExport.h"

#include <string>

#include "geodex/AddressBlocks.h"

namespace geodex::tools {
namespace {

constexpr std::size_t kOutputBytes = 1 << 20;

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

class TWalk {
 public:
  TWalk(CountryCode country, const std::function<void(std::string_view)>& write)
      : FCountry(country), FWrite(write) {}

  // One range of the walk, in address order; a range of the country is held until the next
  // one that is not, so that neighbours are joined.
  template <typename TAddress>
  void Range(CountryCode code, TAddress first, TAddress last, bool& held, TAddress& heldFirst,
             TAddress& heldLast) {
    if (code == FCountry) {
      if (!held) heldFirst = first;
      held = true;
      heldLast = last;
      return;
    }
    End(held, heldFirst, heldLast);
  }

  template <typename TAddress>
  void End(bool& held, TAddress heldFirst, TAddress heldLast) {
    if (!held) return;
    held = false;
    ++FCounts.ranges;
    for (const std::string& block : CidrBlocks(heldFirst, heldLast)) {
      FOut.append(block).append("\n");
      ++FCounts.blocks;
    }
    if (FOut.size() >= kOutputBytes) Flush();
  }

  void Flush() {
    if (!FOut.empty()) FWrite(FOut);
    FOut.clear();
  }

  const TExportCounts& Counts() const { return FCounts; }

 private:
  CountryCode FCountry;
  const std::function<void(std::string_view)>& FWrite;
  std::string FOut;
  TExportCounts FCounts;
};

}  // namespace

TExportCounts ExportCountry(const Database& db, CountryCode country,
                            const std::function<void(std::string_view)>& write,
                            const std::function<void(double)>& progress) {
  TWalk walk(country, write);
  const bool hasIpv6 = db.RangeCount6() > 0;
  const double parts = hasIpv6 ? 2.0 : 1.0;
  int64_t steps = 0;

  uint32_t address = 0;
  if (FirstHeld<uint32_t, Match>(db, address)) {
    bool held = false;
    uint32_t heldFirst = 0;
    uint32_t heldLast = 0;
    for (;;) {
      Match match;
      db.Find(address, match);  // held: every address from the first held one on is
      walk.Range(match.code, address, match.last, held, heldFirst, heldLast);
      if ((++steps & 0xffff) == 0) progress(address / 4294967296.0 / parts);
      if (match.last == ~uint32_t{0}) break;
      address = match.last + 1;
    }
    walk.End(held, heldFirst, heldLast);
  }

  Uint128 address6 = 0;
  if (hasIpv6 && FirstHeld<Uint128, Match6>(db, address6)) {
    bool held = false;
    Uint128 heldFirst = 0;
    Uint128 heldLast = 0;
    for (;;) {
      if (IsIpv4Mapped(address6)) {
        walk.End(held, heldFirst, heldLast);
        if (kIpv4MappedLast == ~Uint128{0}) break;
        address6 = kIpv4MappedLast + 1;
        continue;
      }
      Match6 match;
      if (!db.Find(address6, match)) break;
      Uint128 last = match.last;
      if (address6 < kIpv4MappedFirst && last >= kIpv4MappedFirst) last = kIpv4MappedFirst - 1;
      walk.Range(match.code, address6, last, held, heldFirst, heldLast);
      if ((++steps & 0xffff) == 0) {
        progress(0.5 + static_cast<double>(address6 >> 64) / 18446744073709551616.0 / 2.0);
      }
      if (last == ~Uint128{0}) break;
      address6 = last + 1;
    }
    walk.End(held, heldFirst, heldLast);
  }
  walk.Flush();
  return walk.Counts();
}

}  // namespace geodex::tools
