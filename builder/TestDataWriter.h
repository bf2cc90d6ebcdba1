// The test data file (layout in geodex/TestDataFormat.h), as the test program reads it. Built
// from a source table and its range map, never from a
// database, so that it checks the database rather than restating it.
//
// Records, in this order: for every source row its first address and the address before it
// (when there is one); 0.0.0.0 and 255.255.255.255; then randomCount addresses drawn from
// seed. The expected code of each is the map's answer. The same inputs give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/RangeMap.h"
#include "builder/SourceTable.h"

namespace geodex::tools {

inline constexpr int64_t kDefaultRandomAddresses = 100000;
inline constexpr uint64_t kDefaultSeed = 1;

std::string BuildTestData(const std::vector<TSourceRow>& rows, const TRangeMap& map,
                          int64_t randomCount, uint64_t seed);

// IPv6 test data, apart from the test program's file, which stays IPv4: 18-byte records of a
// 16-byte address (first byte first) and its expected code. For every IPv6 row its first
// address and the address before it; :: and ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff; then
// randomCount addresses from seed, half over the whole space and half in 2000::/3, where
// the global unicast addresses lie. IPv4-mapped addresses expect map's answer, as lookups
// give it.
inline constexpr int kTest6RecordSize = 18;
std::string BuildTestData6(const std::vector<TRow6>& rows, const TRangeMap6& map6,
                           const TRangeMap& map, int64_t randomCount, uint64_t seed);

// The seeded generator behind the random addresses (splitmix64): the same seed gives the same
// sequence on every platform.
class TSeededRandom {
 public:
  explicit TSeededRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next() noexcept {
    uint64_t z = (FState += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  uint32_t NextAddress() noexcept { return static_cast<uint32_t>(Next() >> 32); }

 private:
  uint64_t FState;
};

}  // namespace geodex::tools
