// MMDB sources: told by content, read whole through libmaxminddb's node API, and refused
// with the file's name when hostile or broken.
#include "builder/MmdbSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "builder/MmdbWriter.h"
#include "builder/RangeMap.h"
#include "builder/SourceError.h"
#include "support/Gzip.h"
#include "support/TempDir.h"

namespace geodex::tools {
namespace {

using geodex::testing::Gzip;

// Builds small MMDB files in memory with BuildMmdb, damages some of them byte by byte, and checks
// what LoadSources makes of each. Intact samples must give the same rows plain or gzipped, while a
// broken one must raise ESourceError with its path in front. NodeCount and SetRecord edit the
// search tree in place, which works only while the samples use 24-bit records. Two tests run the
// command-line tool itself, to cover standard input and the exit status. The fixture skips its
// tests when the build cannot read MMDB.
constexpr TCountryCode kAU = {'A', 'U'};
constexpr TCountryCode kGap = {'-', '-'};

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// AU on 1.0.0.0/24 and 2001:db8::/32 (nested and flat data), NZ on one IPv6 address, so
// that the tree runs the full 128 levels.
std::string SampleFile(TMmdbSchema schema = TMmdbSchema::kBoth) {
  TMmdbContent content;
  content.schema = schema;
  content.ipv4 = {{0x01000000, 0x010000ff, kAU}};
  Uint128 db8 = 0;
  EXPECT_TRUE(ParseIpv6("2001:db8::", db8));
  // A /32 leaves 96 free bits, so OR-ing in 96 ones gives its last address. The NZ range below has
  // equal ends, which makes it a single /128.
  content.ipv6 = {{db8, db8 | ((Uint128{1} << 96) - 1), kAU},
                  {Uint128{0x2400} << 112, Uint128{0x2400} << 112, {'N', 'Z'}}};
  TMmdbReport report;
  return BuildMmdb(content, report);
}

uint32_t NodeCount(const std::string& file) {
  // The tree's records are 24 bits in these samples: 6 bytes a node, then 16 zero bytes.
  const std::size_t marker = file.rfind("\xAB\xCD\xEFMaxMind.com");
  EXPECT_NE(marker, std::string::npos);
  const std::size_t key = file.find("node_count", marker);
  // The key is 10 characters long, so the control byte is at key + 10 and its low five bits give
  // the length of the number. The big-endian bytes follow: 01 2c would give 1 << 8 | 0x2c = 300.
  const auto size = static_cast<std::size_t>(file[key + 10] & 0x1f);
  uint32_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    count = count << 8 | static_cast<uint8_t>(file[key + 11 + i]);
  }
  return count;
}

// Overwrites one 3-byte big-endian record; side 0 is followed for a 0 bit of the address and side
// 1 for a 1 bit. Node 2, side 1 starts at 2 * 6 + 3 = byte 15. The offset needs no header, since
// the tree opens the file.
void SetRecord(std::string& file, uint32_t node, int side, uint32_t value) {
  const std::size_t at = node * 6 + static_cast<std::size_t>(side) * 3;
  file[at] = static_cast<char>(value >> 16);
  file[at + 1] = static_cast<char>(value >> 8);
  file[at + 2] = static_cast<char>(value);
}

uint32_t RecordOf(const std::string& file, uint32_t node, int side) {
  const std::size_t at = node * 6 + static_cast<std::size_t>(side) * 3;
  return static_cast<uint32_t>(static_cast<uint8_t>(file[at]) << 16 |
                               static_cast<uint8_t>(file[at + 1]) << 8 |
                               static_cast<uint8_t>(file[at + 2]));
}

int BitOf(Uint128 address, int bit) { return static_cast<int>(address >> (127 - bit) & 1); }

// The node reached from the root along the first depth bits of address.
uint32_t NodeAt(const std::string& file, Uint128 address, int depth) {
  uint32_t node = 0;
  for (int bit = 0; bit < depth; ++bit) node = RecordOf(file, node, BitOf(address, bit));
  return node;
}

class MmdbSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests on this fixture need no check
    // of their own.
    if (!MmdbSourcesSupported()) GTEST_SKIP() << "built without libmaxminddb";
  }
  // The message LoadSources raises for a file of these bytes, or "" when it reads.
  std::string ErrorOf(const std::string& bytes, const TSourceOptions& options = {}) {
    const std::string path = FDir.File("hostile.mmdb");
    WriteFile(path, bytes);
    try {
      LoadSources({path}, options);
    } catch (const ESourceError& error) {
      // The path prefix is checked here for every refused file, so the callers compare only the
      // text after it.
      EXPECT_EQ(error.Message().rfind(path + ": ", 0), 0u) << error.Message();
      return error.Message().substr(path.size() + 2);
    }
    return "";
  }
  testing::TempDir FDir;
};

TEST_F(MmdbSourceTest, PlainGzipAndStandardInputReadAlike) {
  const std::string file = SampleFile();
  WriteFile(FDir.File("a.mmdb"), file);
  WriteFile(FDir.File("b.bin.gz"), Gzip(file));
  const TSourceTable plain = LoadSources({FDir.File("a.mmdb")}, {});
  const TSourceTable packed = LoadSources({FDir.File("b.bin.gz")}, {});
  ASSERT_EQ(plain.rows.size(), packed.rows.size());
  EXPECT_EQ(plain.counts.used, 3);  // 1.0.0.0/24, 2001:db8::/32, 2400::/128
  EXPECT_EQ(plain.counts.usedIpv6, 2);
  EXPECT_EQ(plain.counts.aliases, 2);
  EXPECT_EQ(plain.files.at(0).size, static_cast<int64_t>(file.size()));
  for (std::size_t i = 0; i < plain.rows.size(); ++i) {
    EXPECT_EQ(plain.rows[i].first, packed.rows[i].first);
    EXPECT_EQ(plain.rows[i].last, packed.rows[i].last);
    EXPECT_EQ(plain.rows[i].code, packed.rows[i].code);
  }
  EXPECT_EQ(DescribeCounts(plain.counts),
            "3 networks read, 3 rows used (1 IPv4, 2 IPv6), 0 without a country code, 2 aliases "
            "of the IPv4 tree passed over (::ffff:0:0/96, 2002::/16)");
  // Handed on one by one (a build's row store): the same rows in the same order, none kept.
  TSourceOptions options;
  std::vector<TSourceRow> handed;
  options.onRow = [&handed](const TSourceRow& row) { handed.push_back(row); };
  const TSourceTable kept = LoadSources({FDir.File("b.bin.gz")}, options);
  EXPECT_TRUE(kept.rows.empty());
  EXPECT_EQ(DescribeCounts(kept.counts), DescribeCounts(plain.counts));
  ASSERT_EQ(handed.size(), plain.rows.size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    EXPECT_TRUE(handed[i].first == plain.rows[i].first && handed[i].last == plain.rows[i].last &&
                handed[i].code == plain.rows[i].code && handed[i].family == plain.rows[i].family);
  }
  const std::string command = "'" GEODEX_TOOL "' build - '" + FDir.File("stdin.dat") + "' < '" +
                              FDir.File("b.bin.gz") + "' > /dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Networks that reach into ::ffff:0:0/96 and are no alias of the IPv4 tree come before the
// rows of ::/96, which so win where they overlap, and a network holding :: and all of ::/96
// gives an IPv4 row beside its IPv6 one: the same rows in the same order whether kept in the
// table or handed on one by one, as the walk finds them.
TEST_F(MmdbSourceTest, MappedNetworksComeFirstAndIPv4WinsOverThem) {
  const std::string good = SampleFile();
  const Uint128 nz = Uint128{0x2400} << 112;
  const uint32_t nzData = RecordOf(good, NodeAt(good, nz, 127), BitOf(nz, 127));
  // ::ffff:0:0/96, the alias, made an NZ network of its own.
  std::string mapped = good;
  SetRecord(mapped, NodeAt(good, kIpv4MappedFirst, 95), 1, nzData);
  // ::/80, above both ::/96 and ::ffff:0:0/96, made one NZ network.
  std::string wide = good;
  SetRecord(wide, NodeAt(good, 0, 79), 0, nzData);
  struct TWant {
    Uint128 first;
    Uint128 last;
    TFamily family;
    TCountryCode code;
  };
  constexpr TCountryCode kNZ = {'N', 'Z'};
  constexpr TFamily k4 = TFamily::kIpv4;
  constexpr TFamily k6 = TFamily::kIpv6;
  const Uint128 db8 = Uint128{0x20010db8} << 96;
  const Uint128 sixToFour = Uint128{0x20020100} << 96;  // 2002:100::/40, 1.0.0.0/24 in 6to4
  const struct {
    const char* name;
    const std::string& bytes;
    int64_t aliases;
    std::vector<TWant> rows;
    TCountryCode at1000;  // 1.0.0.0
    TCountryCode at2000;  // 2.0.0.0
  } cases[] = {
      {"mapped",
       mapped,
       1,
       {{kIpv4MappedFirst, kIpv4MappedLast, k6, kNZ},
        {0x01000000, 0x010000ff, k4, kAU},
        {db8, db8 | ((Uint128{1} << 96) - 1), k6, kAU},
        {nz, nz, k6, kNZ}},
       kAU,
       kNZ},
      {"wide",
       wide,
       0,
       {{0, (Uint128{1} << 48) - 1, k6, kNZ},
        {0, kTopIpv4, k4, kNZ},
        {db8, db8 | ((Uint128{1} << 96) - 1), k6, kAU},
        {sixToFour, sixToFour | ((Uint128{1} << 88) - 1), k6, kAU},
        {nz, nz, k6, kNZ}},
       kNZ,
       kNZ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FDir.File(std::string(c.name) + ".mmdb");
    WriteFile(path, c.bytes);
    const TSourceTable table = LoadSources({path}, {});
    EXPECT_EQ(table.counts.aliases, c.aliases);
    EXPECT_EQ(table.counts.used, static_cast<int64_t>(c.rows.size()));
    TSourceOptions options;
    TRowStore store;
    std::vector<TSourceRow> handed;
    options.onRow = [&](const TSourceRow& row) {
      handed.push_back(row);
      store.Add(row);
    };
    const TSourceTable kept = LoadSources({path}, options);
    EXPECT_TRUE(kept.rows.empty());
    EXPECT_EQ(DescribeCounts(kept.counts), DescribeCounts(table.counts));
    ASSERT_EQ(table.rows.size(), c.rows.size());
    ASSERT_EQ(handed.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      for (const TSourceRow& row : {table.rows[i], handed[i]}) {
        EXPECT_TRUE(row.first == c.rows[i].first && row.last == c.rows[i].last &&
                    row.family == c.rows[i].family && row.code == c.rows[i].code)
            << "row " << i << ": " << FormatIpv6(row.first) << " to " << FormatIpv6(row.last);
      }
    }
    const TRangeMap map(std::move(store.ipv4), kGap);
    EXPECT_EQ(map.CodeOf(0x01000000), c.at1000);
    EXPECT_EQ(map.CodeOf(0x02000000), c.at2000);
    EXPECT_EQ(TRangeMap(SplitFamilies(table.rows).ipv4, kGap).CodeOf(0x01000000), c.at1000);
  }
}

// The paths are tried in order; a network with a code at none is a "no country" row.
TEST_F(MmdbSourceTest, DataPathsFallBackInOrder) {
  WriteFile(FDir.File("nested.mmdb"), SampleFile(TMmdbSchema::kNested));
  const struct {
    std::vector<std::vector<std::string>> paths;
    bool coded;
  } cases[] = {{{}, true},
               {{{"country_code"}}, false},
               {{{"registered_country", "iso_code"}, {"country", "iso_code"}}, true},
               {{{"nowhere"}, {"country", "iso_code"}}, true}};
  for (const auto& [paths, coded] : cases) {
    TSourceOptions options;
    options.mmdbPaths = paths;
    options.skipBadRows = true;
    const TSourceTable table = LoadSources({FDir.File("nested.mmdb")}, options);
    SCOPED_TRACE(paths.size());
    // The sample has three networks, so a path that matches nothing must account for all three,
    // whether they are counted as uncoded or as skipped.
    EXPECT_EQ(table.counts.uncoded + table.counts.skipped, coded ? 0 : 3);
    for (const TSourceRow& row : table.rows) {
      EXPECT_EQ(row.noCountry, !coded);
      if (coded) {
        EXPECT_TRUE(row.code == kAU || row.code == (TCountryCode{'N', 'Z'}));
      }
    }
  }
  // The path stops at the country map, one key short of the string, and type 7 is libmaxminddb's
  // number for a map. The network appears in both forms: IPv4 lies under ::/96, so /24 becomes 96
  // + 24 = /120.
  EXPECT_EQ(ErrorOf(SampleFile(TMmdbSchema::kNested),
                    [] {
                      TSourceOptions options;
                      options.mmdbPaths = {{"country"}};
                      return options;
                    }()),
            "network 1.0.0.0/24 (::100:0/120): country holds no string (data type 7)");
}

TEST_F(MmdbSourceTest, HostileFilesAreRefusedWithTheirName) {
  const std::string good = SampleFile();
  const uint32_t nodes = NodeCount(good);
  // The edits below write to nodes 0 to 127, which must exist for the changes to stay inside the
  // tree.
  ASSERT_GT(nodes, 128u);
  std::string loop = good;
  // The walk keeps taking the 0 side of node 1 and uses up all 128 address bits without reaching
  // data, which is why the error names ::/128.
  SetRecord(loop, 1, 0, 1);  // the root's left child points at itself
  std::string pastData = good;
  // 0xfffff0 is 16777200, far above the node count and past the end of the data. It sits on the
  // root's 1 side, so the network at fault is 8000::/1.
  SetRecord(pastData, 0, 1, 0xfffff0);
  // A lattice: both records of each of the first 127 nodes point at the next one, so the
  // walk would reach 2^127 nodes.
  std::string lattice = good;
  for (uint32_t node = 0; node < 127; ++node) {
    SetRecord(lattice, node, 0, node + 1);
    SetRecord(lattice, node, 1, node + 1);
  }
  // A record equal to the node count means "no entry". With no rows produced, only a limit on
  // visited nodes can stop this walk, and the depth limit does not help because the lattice stays
  // within 128 levels.
  SetRecord(lattice, 127, 0, nodes);  // empty: the walk makes no rows on its way
  SetRecord(lattice, 127, 1, nodes);
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {good.substr(0, good.size() / 2) + std::string(1, '\0'),
       "not a readable MMDB file: The MaxMind DB file contains invalid metadata"},
      {loop, "network 0.0.0.0/32 (::/128): the search tree runs deeper than 128 bits"},
      {pastData, "network 8000::/1: record 16777200 is no node, no data and not empty"},
      {lattice, "the search tree reaches more than " + std::to_string(8 * nodes + (1 << 24)) +
                    " nodes of its " + std::to_string(nodes) +
                    " (its nodes are shared in a lattice)"},
  };
  // The first case cuts the file in half and so loses the metadata, which is stored at the end.
  for (const auto& [bytes, error] : cases) EXPECT_EQ(ErrorOf(bytes), error);
}

// Every single-byte change to a file reads or is refused with the file's name; none crashes
// or gives rows from outside the address space.
TEST_F(MmdbSourceTest, EveryByteChangedReadsOrIsRefused) {
  const std::string good = SampleFile();
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const int flip : {0xff}) {
      std::string bytes = good;
      // XOR with 0xff inverts all eight bits, so the byte is sure to differ from the good one.
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      const std::string path = FDir.File("flipped.mmdb");
      WriteFile(path, bytes);
      try {
        const TSourceTable table = LoadSources({path}, {});
        // A changed file may still load, perhaps with other codes or networks, so only the bounds
        // of its rows are checked. An exception of another type is not caught below and fails the
        // test.
        for (const TSourceRow& row : table.rows) {
          ASSERT_LE(row.first, row.last);
          if (row.family == TFamily::kIpv4) {
            ASSERT_LE(row.last, kTopIpv4);
          }
        }
      } catch (const ESourceError& error) {
        ASSERT_EQ(error.Message().rfind(path + ": ", 0), 0u) << error.Message();
      }
    }
  }
}

// The tool reports the file, exits 2 and leaves the database it would have replaced.
TEST_F(MmdbSourceTest, ABrokenFileLeavesTheTargetUntouched) {
  const std::string good = SampleFile();
  // Losing the last 40 bytes cuts into the metadata, so the file cannot be opened at all.
  WriteFile(FDir.File("broken.mmdb"), good.substr(0, good.size() - 40));
  WriteFile(FDir.File("target.dat"), "the earlier database");
  const std::string command = "'" GEODEX_TOOL "' build '" + FDir.File("broken.mmdb") + "' '" +
                              FDir.File("target.dat") + "' 2> '" + FDir.File("err") + "'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  // The target holds plain text, not a database, so any write to it by the failed build would
  // show.
  EXPECT_EQ(ReadFile(FDir.File("target.dat")), "the earlier database");
  EXPECT_NE(ReadFile(FDir.File("err")).find(FDir.File("broken.mmdb") + ": not a readable MMDB"),
            std::string::npos)
      << ReadFile(FDir.File("err"));
}

TEST(MmdbSource, TellsBinaryFromTextAndSplitsPaths) {
  // The explicit length is needed: the literal starts with a zero byte, and a view made from the
  // bare pointer would be empty.
  EXPECT_TRUE(IsBinarySource(std::string_view("\0\0\1", 3)));
  EXPECT_FALSE(IsBinarySource("1.0.0.0,1.0.0.255,AU\n"));
  std::vector<std::string> keys;
  std::string reason;
  ASSERT_TRUE(ParseMmdbPath("country.iso_code", keys, reason));
  EXPECT_EQ(keys, (std::vector<std::string>{"country", "iso_code"}));
  ASSERT_TRUE(ParseMmdbPath("names/pt.BR", keys, reason));  // "/" wins: a key may hold "."
  EXPECT_EQ(keys, (std::vector<std::string>{"names", "pt.BR"}));
  EXPECT_FALSE(ParseMmdbPath("country//iso_code", keys, reason));
  EXPECT_EQ(reason, "data path 'country//iso_code' has an empty key");
}

}  // namespace
}  // namespace geodex::tools
