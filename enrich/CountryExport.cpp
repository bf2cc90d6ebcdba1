/*
 * Writes one country's ranges as CIDR blocks. WalkRanges calls the visitor's callbacks, which pass
 * each range to TWalk; it merges adjoining ranges of the country, and End turns a merged range
 * into text that Flush hands to write. IPv4 and IPv6 have separate held ranges but share the
 * output and the counts. After the walk both held ranges must be ended before the last Flush, or
 * their blocks would be lost.
 */
#include "enrich/CountryExport.h"

#include <string>

#include "enrich/RangeWalk.h"
#include "geodex/AddressBlocks.h"

namespace geodex::tools {
namespace {

constexpr std::size_t kOutputBytes = 1 << 20;

class TWalk {
 public:
  TWalk(CountryCode country, const std::function<void(std::string_view)>& write)
      : FCountry(country), FWrite(write) {}

  // One range of the walk, in address order; a range of the country is held until the next
  // one that is not, or that does not adjoin it, so that neighbours are joined.
  template <typename TAddress>
  void Range(CountryCode code, TAddress first, TAddress last, bool& held, TAddress& heldFirst,
             TAddress& heldLast) {
    // With 10 to 19 held, a range of the country from 20 to 29 extends it to 10 to 29; one from 25
    // ends it first.
    if (held && first != heldLast + 1) End(held, heldFirst, heldLast);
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
    // Checked only after a whole range, so a piece can exceed kOutputBytes but does not split a
    // line.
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
  bool held = false;
  uint32_t heldFirst = 0;
  uint32_t heldLast = 0;
  bool held6 = false;
  Uint128 heldFirst6 = 0;
  Uint128 heldLast6 = 0;
  TRangeVisitor visitor;
  visitor.ipv4 = [&](CountryCode code, uint32_t first, uint32_t last) {
    walk.Range(code, first, last, held, heldFirst, heldLast);
  };
  visitor.ipv6 = [&](CountryCode code, Uint128 first, Uint128 last) {
    // The first IPv6 range writes out the last IPv4 one, which keeps the IPv4 lines first; later
    // calls find nothing held.
    walk.End(held, heldFirst, heldLast);
    walk.Range(code, first, last, held6, heldFirst6, heldLast6);
  };
  visitor.progress = progress;
  WalkRanges(db, visitor);
  walk.End(held, heldFirst, heldLast);
  walk.End(held6, heldFirst6, heldLast6);
  walk.Flush();
  return walk.Counts();
}

}  // namespace geodex::tools
