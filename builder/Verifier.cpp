/*
 * Checks a database's bytes against the format rules and then against whichever range maps the
 * caller gives. The format check has to run first, because the comparisons take section positions
 * and record counts from the file and from the summary that check fills in. The IPv4 records are
 * compared before the IPv6 ones by the same template, with the family class supplying record size,
 * field positions and address reader. The first violation ends the run.
 */
#include "builder/Verifier.h"

#include <algorithm>
#include <optional>

#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/FormatCheck.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

// Builds a failed result with its counts left at zero. Rule 0 drops the rule from the text: offset
// 1024 with rule 3 reads "offset 1024: rule 3: ...", with rule 0 "offset 1024: ...".
TVerifyResult Violation(int rule, int64_t offset, const std::string& what) {
  TVerifyResult result;
  result.ok = false;
  result.rule = rule;
  result.offset = offset;
  result.message = "offset " + std::to_string(offset) + ": " +
                   (rule != 0 ? "rule " + std::to_string(rule) + ": " : std::string()) + what;
  return result;
}

// Every address between one family's records and the map's ranges, walked together.
template <class Family>
TVerifyResult CompareWithMap(std::string_view data, int64_t dataStart,
                             const TBasicRangeMap<typename Family::TAddress>& map) {
  using TAddress = typename Family::TAddress;
  const int64_t records = static_cast<int64_t>(data.size()) / Family::kRecord;
  // Read before the loop, so data must hold at least one record.
  const TAddress firstStart = Family::Read(data.data() + Family::kRecordStart);
  if (firstStart != 0) {
    return Violation(0, dataStart,
                     "addresses " + Family::Format(0) + " to " + Family::Format(firstStart - 1) +
                         " have no range; the source gives " + std::string(CodeView(map.Code(0))));
  }
  // Both sides ascend, so range only moves forward and the walk passes over each side about once.
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data.data() + r * Family::kRecord;
    const TAddress first = Family::Read(record + Family::kRecordStart);
    // A record stores only its start. With starts 0 and 256 the first record covers 0 to 255; the
    // last record runs to the family's top address.
    const TAddress last = r + 1 < records
                              ? Family::Read(record + Family::kRecord + Family::kRecordStart) - 1
                              : Family::kTop;
    const std::string_view code(record + Family::kRecordCode, kCodeSize);
    while (map.Last(range) < first) ++range;
    // A separate index looks ahead, because the last map range touched may reach into the next
    // record. Record 10 to 29 against map ranges 0 to 14 and 15 to 40 visits both, and a record
    // starting at 30 still needs the second.
    for (std::size_t m = range; m < map.Size() && map.First(m) <= last; ++m) {
      if (CodeView(map.Code(m)) != code) {
        // The later of the two starts is the first address that both cover.
        const TAddress at = std::max(first, map.First(m));
        return Violation(0, dataStart + r * Family::kRecord,
                         Family::Format(at) + " answers " + std::string(code) +
                             ", the source gives " + std::string(CodeView(map.Code(m))));
      }
    }
  }
  return {};
}

}  // namespace

TVerifyResult VerifyDatabase(std::string_view file, const TRangeMap* map, const TRangeMap6* map6) {
  TFormatSummary summary;
  if (const std::optional<TFormatViolation> violation = CheckFormat(file, &summary)) {
    return Violation(violation->rule, violation->offset, violation->what);
  }
  if (map != nullptr) {
    const int64_t dataStart = kHeaderSize + ReadInt32(file.data() + kIndexSizeOffset);
    // The slice ends after the counted records, so bytes that follow them are not read as IPv4
    // records.
    TVerifyResult result = CompareWithMap<TIpv4Family>(
        file.substr(static_cast<std::size_t>(dataStart),
                    static_cast<std::size_t>(summary.records * kRecordSize)),
        dataStart, *map);
    if (!result.ok) return result;
  }
  const TExtension extension = LocateExtension(file);
  if (map6 != nullptr && !extension.present) {
    return Violation(0, static_cast<int64_t>(file.size()),
                     "the file holds no IPv6 sections, so no IPv6 address has an answer");
  }
  if (map6 != nullptr) {
    TVerifyResult result =
        CompareWithMap<TIpv6Family>(extension.data6, extension.data6Offset, *map6);
    if (!result.ok) return result;
  }
  TVerifyResult result;
  result.blocks = summary.blocks;
  result.records = summary.records;
  result.formatVersion = extension.present ? kFormatVersionIpv6 : kFormatVersionIpv4;
  if (extension.present) {
    result.blocks6 = static_cast<int64_t>(extension.index6.size()) / kIndex6EntrySize;
    result.records6 = static_cast<int64_t>(extension.data6.size()) / kRecord6Size;
  }
  return result;
}

}  // namespace geodex::tools
