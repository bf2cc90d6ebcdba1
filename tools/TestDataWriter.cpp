/*
 * Builds lookup test records where answers are likely to change: at each IPv4 row's start and the
 * address before it, at both ends of the address space, and at randomCount seeded addresses.
 * Expected codes come from the range map, not the row, so overlaps are already settled.
 */
#include "tools/TestDataWriter.h"

#include "geodex/TestDataFormat.h"

namespace geodex::tools {
namespace {

void PutRecord(std::string& out, const TRangeMap& map, uint32_t address) {
  char record[kTestRecordSize];
  WriteTestRecord(record, address, map.CodeOf(address).data());
  out.append(record, sizeof record);
}

}  // namespace

std::string BuildTestData(const std::vector<TSourceRow>& rows, const TRangeMap& map,
                          int64_t randomCount, uint64_t seed) {
  std::string out;
  out.reserve((rows.size() * 2 + 2 + static_cast<std::size_t>(randomCount)) * kTestRecordSize);
  for (const TSourceRow& row : rows) {
    if (row.family != TFamily::kIpv4) continue;
    const auto first = static_cast<uint32_t>(row.first);
    PutRecord(out, map, first);
    if (first > 0) PutRecord(out, map, first - 1);
  }
  PutRecord(out, map, 0);
  PutRecord(out, map, 0xffffffffu);
  TSeededRandom random(seed);
  for (int64_t i = 0; i < randomCount; ++i) PutRecord(out, map, random.NextAddress());
  return out;
}

}  // namespace geodex::tools
