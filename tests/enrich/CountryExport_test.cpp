// The exporter on its own, on random databases of both families: for every code, each block
// it writes answers that code throughout, and the blocks of all codes together tile the IPv4
// space and the IPv6 space but for the IPv4-mapped block, once each, in order.
#include "enrich/CountryExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "geodex/AddressGrammar.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

struct TBlock {
  bool ipv6;
  Uint128 first, last;  // IPv4 blocks as 32-bit numbers
};

// "a.b.c.d/n" or "x:y::/n" as the addresses it covers.
TBlock ParseBlock(const std::string& line) {
  const std::size_t slash = line.find('/');
  EXPECT_NE(slash, std::string::npos) << line;
  const TParsedAddress start = ParseAddressText(std::string_view(line).substr(0, slash));
  const int length = std::stoi(line.substr(slash + 1));
  const bool ipv6 = start.family == TAddressFamily::kIpv6;
  EXPECT_NE(start.family, TAddressFamily::kNone) << line;
  const int bits = ipv6 ? 128 : 32;
  const Uint128 first = ipv6 ? start.ipv6 : Uint128{start.ipv4};
  const Uint128 size = length == 0 && ipv6 ? 0 : Uint128{1} << (bits - length);
  EXPECT_EQ(first & (size - 1), 0u) << line << " is not aligned";
  return {ipv6, first, first + size - 1};  // size 0: the whole IPv6 space
}

std::string CodeAt(const Database& db, const TBlock& block, Uint128 address) {
  if (!block.ipv6) return std::string(db.Lookup(static_cast<uint32_t>(address)).View());
  return std::string(db.Lookup6(address).View());
}

TEST(CountryExport, EachCodesBlocksAnswerItAndAllCodesTileBothSpaces) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 20; ++round) {
    const std::vector<TSourceRow> rows = testing::RandomRows(random, 1 + round * 3);
    const std::vector<TRow6> rows6 = testing::RandomRows6(random, 1 + round * 3);
    const TRangeMap map(rows, kDefaultGapCode);
    const TRangeMap6 map6(rows6, kDefaultGapCode);
    const auto db =
        Database::FromBytes(BuildDatabase(TDatabaseContent{map, &map6, {}}, 4), "random.dat");
    std::vector<TBlock> all;
    for (const char* code : {"AA", "BB", "CC", "DD", "--", "ZZ"}) {
      std::string out;
      double lastShare = 0;
      const TExportCounts counts = ExportCountry(
          *db, CountryCode{{code[0], code[1]}}, [&out](std::string_view text) { out.append(text); },
          [&lastShare](double share) {
            EXPECT_GE(share, lastShare);
            EXPECT_LE(share, 1.0);
            lastShare = share;
          });
      std::vector<TBlock> blocks;
      for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
        blocks.push_back(ParseBlock(out.substr(at, end - at)));
        at = end + 1;
      }
      EXPECT_EQ(counts.blocks, static_cast<int64_t>(blocks.size())) << code;
      int64_t runs = 0;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TBlock& block = blocks[i];
        for (const Uint128 address :
             {block.first, block.last, block.first + (block.last - block.first) / 2}) {
          EXPECT_EQ(CodeAt(*db, block, address), code) << "round " << round;
        }
        // Blocks come in order; a new joined range starts where the last one left a gap.
        const bool joins =
            i > 0 && blocks[i - 1].ipv6 == block.ipv6 && blocks[i - 1].last + 1 == block.first;
        if (i > 0 && blocks[i - 1].ipv6 == block.ipv6) {
          EXPECT_LT(blocks[i - 1].last, block.first) << code;
        }
        runs += joins ? 0 : 1;
      }
      // An IPv6 range that meets the mapped block on both sides is one range in two parts.
      EXPECT_LE(counts.ranges, runs) << code;
      EXPECT_GE(counts.ranges, runs - 1) << code;
      all.insert(all.end(), blocks.begin(), blocks.end());
    }
    ASSERT_GT(all.size(), 10u);
    // Together: 0.0.0.0 to 255.255.255.255, then :: to the top without ::ffff:0:0/96.
    std::sort(all.begin(), all.end(), [](const TBlock& a, const TBlock& b) {
      return std::pair(a.ipv6, a.first) < std::pair(b.ipv6, b.first);
    });
    Uint128 next = 0;
    bool ipv6 = false;
    for (const TBlock& block : all) {
      if (block.ipv6 && !ipv6) {
        ASSERT_EQ(next, Uint128{1} << 32) << "the IPv4 space is not covered";
        ipv6 = true;
        next = 0;
      }
      if (ipv6 && next == kIpv4MappedFirst) next = kIpv4MappedLast + 1;
      ASSERT_TRUE(block.first == next) << "round " << round << ": a gap or an overlap";
      next = block.last + 1;
    }
    EXPECT_TRUE(ipv6 && next == 0) << "the IPv6 space is not covered to its top";
  }
}

}  // namespace
}  // namespace geodex::tools
