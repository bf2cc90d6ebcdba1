#include "builder/Verifier.h"

#include <optional>

#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/FormatCheck.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

TVerifyResult Violation(int rule, int64_t offset, const std::string& what) {
  TVerifyResult result;
  result.ok = false;
  result.rule = rule;
  result.offset = offset;
  result.message = "offset " + std::to_string(offset) + ": " +
                   (rule != 0 ? "rule " + std::to_string(rule) + ": " : std::string()) + what;
  return result;
}

// Every address between the records' ranges and the map's ranges, walked together.
TVerifyResult CompareWithMap(const char* data, int64_t dataStart, int64_t records,
                             const TRangeMap& map) {
  const std::vector<TRange>& ranges = map.Ranges();
  const uint32_t firstStart = ReadAddress(data);
  if (firstStart != 0) {
    return Violation(0, dataStart,
                     "addresses 0.0.0.0 to " + FormatAddress(firstStart - 1) +
                         " have no range; the source gives " +
                         std::string(CodeView(ranges.front().code)));
  }
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data + r * kRecordSize;
    const uint64_t first = ReadAddress(record + kRecordStartOffset);
    const uint64_t last = r + 1 < records
                              ? ReadAddress(record + kRecordSize + kRecordStartOffset) - uint64_t{1}
                              : uint64_t{0xffffffffu};
    const std::string_view code(record + kRecordCodeOffset, kCodeSize);
    while (ranges[range].last < first) ++range;
    for (std::size_t m = range; m < ranges.size() && ranges[m].first <= last; ++m) {
      if (CodeView(ranges[m].code) != code) {
        const uint64_t at = std::max<uint64_t>(first, ranges[m].first);
        return Violation(0, dataStart + r * kRecordSize,
                         FormatAddress(static_cast<uint32_t>(at)) + " answers " +
                             std::string(code) + ", the source gives " +
                             std::string(CodeView(ranges[m].code)));
      }
    }
  }
  return {};
}

// The IPv6 records against the IPv6 map, as CompareWithMap does for IPv4.
TVerifyResult CompareWithMap6(std::string_view data6, int64_t dataStart, const TRangeMap6& map) {
  const std::vector<TRange6>& ranges = map.Ranges();
  const int64_t records = static_cast<int64_t>(data6.size()) / kRecord6Size;
  const Uint128 firstStart = ReadIpv6(data6.data());
  if (firstStart != 0) {
    return Violation(0, dataStart,
                     "addresses :: to " + FormatIpv6(firstStart - 1) +
                         " have no range; the source gives " +
                         std::string(CodeView(ranges.front().code)));
  }
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data6.data() + r * kRecord6Size;
    const Uint128 first = ReadIpv6(record + kRecord6StartOffset);
    const Uint128 last =
        r + 1 < records ? ReadIpv6(record + kRecord6Size + kRecord6StartOffset) - 1 : kIpv6Top;
    const std::string_view code(record + kRecord6CodeOffset, kCodeSize);
    while (ranges[range].last < first) ++range;
    for (std::size_t m = range; m < ranges.size() && ranges[m].first <= last; ++m) {
      if (CodeView(ranges[m].code) != code) {
        const Uint128 at = std::max(first, ranges[m].first);
        return Violation(0, dataStart + r * kRecord6Size,
                         FormatIpv6(at) + " answers " + std::string(code) + ", the source gives " +
                             std::string(CodeView(ranges[m].code)));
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
    TVerifyResult result =
        CompareWithMap(file.data() + dataStart, dataStart, summary.records, *map);
    if (!result.ok) return result;
  }
  const TExtension extension = LocateExtension(file);
  if (map6 != nullptr && !extension.present) {
    return Violation(0, static_cast<int64_t>(file.size()),
                     "the file holds no IPv6 sections, so no IPv6 address has an answer");
  }
  if (map6 != nullptr) {
    TVerifyResult result = CompareWithMap6(extension.data6, extension.data6Offset, *map6);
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
