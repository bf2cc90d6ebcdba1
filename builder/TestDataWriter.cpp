/*
 * Builds flat test records by asking the range maps, not the source rows, for each expected code,
 * so a row overridden by a later one still gets the right answer. The rows only choose which
 * addresses are probed.
 */
#include "builder/TestDataWriter.h"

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
    // The address before a row catches off-by-one boundaries; at first = 0 the subtraction would
    // wrap to 0xffffffff.
    if (first > 0) PutRecord(out, map, first - 1);
  }
  PutRecord(out, map, 0);
  PutRecord(out, map, 0xffffffffu);
  TSeededRandom random(seed);
  for (int64_t i = 0; i < randomCount; ++i) PutRecord(out, map, random.NextAddress());
  return out;
}

std::string BuildTestData6(const std::vector<TRow6>& rows, const TRangeMap6& map6,
                           const TRangeMap& map, int64_t randomCount, uint64_t seed) {
  std::string out;
  out.reserve((rows.size() * 2 + 2 + static_cast<std::size_t>(randomCount)) * kTest6RecordSize);
  auto put = [&](Uint128 address) {
    char record[kTest6RecordSize];
    WriteIpv6(record, address);
    const TCountryCode code =
        IsIpv4Mapped(address) ? map.CodeOf(static_cast<uint32_t>(address)) : map6.CodeOf(address);
    record[16] = code[0];
    record[17] = code[1];
    out.append(record, sizeof record);
  };
  for (const TRow6& row : rows) {
    put(row.first);
    if (row.first > 0) put(row.first - 1);
  }
  put(0);
  put(kIpv6Top);
  TSeededRandom random(seed);
  for (int64_t i = 0; i < randomCount; ++i) {
    // A statement of its own fixes which draw becomes the high half; operands within one
    // expression have no set order.
    const Uint128 high = random.Next();
    const Uint128 address = high << 64 | random.Next();
    // Shifting by 3 clears the top three bits and setting bit 125 makes them 001, the prefix of
    // 2000::/3.
    put(i % 2 == 0 ? address : (address >> 3 | Uint128{1} << 125));
  }
  return out;
}

}  // namespace geodex::tools
