/*
 * Checks a database in two stages that share one way of reporting a violation. The comparison with
 * the map relies on the format check having passed, because it reads the index size and the
 * records without bounds checks of its own. Block and record counts are filled in only when both
 * stages succeed.
 */
#include "tools/Verifier.h"

#include <optional>

#include "geodex/DatabaseFormat.h"
#include "geodex/FormatCheck.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

// Rule 0 stands for a difference from the map, so the message then names no rule.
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
  // Both lists ascend, so this index only moves forward and the whole comparison is a single pass.
  std::size_t range = 0;
  for (int64_t r = 0; r < records; ++r) {
    const char* record = data + r * kRecordSize;
    const uint64_t first = ReadAddress(record + kRecordStartOffset);
    const uint64_t last = r + 1 < records
                              ? ReadAddress(record + kRecordSize + kRecordStartOffset) - uint64_t{1}
                              : uint64_t{0xffffffffu};
    const std::string_view code(record + kRecordCodeOffset, kCodeSize);
    while (ranges[range].last < first) ++range;
    // Uses its own index because the last map range seen here may reach into the next record. The
    // skip before it stays in bounds, as the map's last range ends at the top address.
    for (std::size_t m = range; m < ranges.size() && ranges[m].first <= last; ++m) {
      if (CodeView(ranges[m].code) != code) {
        // The first address that the record and the map range share, and so the first with a wrong
        // answer.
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

}  // namespace

TVerifyResult VerifyDatabase(std::string_view file, const TRangeMap* map) {
  TFormatSummary summary;
  if (const std::optional<TFormatViolation> violation = CheckFormat(file, &summary)) {
    return Violation(violation->rule, violation->offset, violation->what);
  }
  if (map != nullptr) {
    // The records follow the header and the index, whose size the header gives.
    const int64_t dataStart = kHeaderSize + ReadInt32(file.data() + kIndexSizeOffset);
    TVerifyResult result =
        CompareWithMap(file.data() + dataStart, dataStart, summary.records, *map);
    if (!result.ok) return result;
  }
  TVerifyResult result;
  result.blocks = summary.blocks;
  result.records = summary.records;
  return result;
}

}  // namespace geodex::tools
