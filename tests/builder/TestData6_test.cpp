// geodex testdata --ipv6: IPv6 test records from the source itself, which a database built
// from the same source answers record for record; the test program's file stays IPv4.
#include <gtest/gtest.h>

#include "builder/TestDataWriter.h"
#include "builder/WholeFile.h"
#include "geodex/Database.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"

namespace geodex::tools {
namespace {

using testing::RunGeodex;

TEST(TestData6, EveryIPv6RecordIsAnsweredAsItExpectsAndTheIPv4FileStaysIPv4) {
  geodex::testing::TempDir dir;
  const std::string source = dir.File("both.csv");
  geodex::testing::WriteFile(source,
                             "1.0.0.0,1.0.0.255,AU\n"
                             "2001:db8::,2001:db8::ffff,DE\n"
                             "2001:db8::100,2001:db8::1ff,NL\n"
                             "::ffff:1.0.0.128,::ffff:1.0.0.255,NZ\n"
                             "ffff::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,ZZ\n");
  ASSERT_EQ(RunGeodex({"build", source, dir.File("both.dat")}).status, kExitOk);
  const testing::TRun run = RunGeodex({"testdata", "--random", "500", "--ipv6",
                                       dir.File("test6.dat"), source, dir.File("test.dat")});
  ASSERT_EQ(run.status, kExitOk) << run.err;

  const auto db = Database::Open(dir.File("both.dat"));
  const std::string records = ReadWholeFile(dir.File("test6.dat"));
  // Three IPv6 rows, the first address of each and the one before it, both ends, 500 random.
  ASSERT_EQ(records.size(), (3 * 2 + 2 + 500) * std::size_t{kTest6RecordSize});
  std::size_t notGap = 0;
  for (std::size_t at = 0; at < records.size(); at += kTest6RecordSize) {
    const std::string_view expected(records.data() + at + 16, 2);
    const CountryCode code = db->LookupBin(records.substr(at, 16));
    ASSERT_EQ(code.View(), expected) << FormatIpv6(ReadIpv6(records.data() + at));
    notGap += expected != "--";
  }
  EXPECT_GE(notGap, 4u);  // the rows' first addresses, at least

  // The IPv4 file: 6-byte records, the mapped row's part in it as an IPv4 row.
  const std::string ipv4 = ReadWholeFile(dir.File("test.dat"));
  ASSERT_EQ(ipv4.size() % 6, 0u);
  bool sawMapped = false;
  for (std::size_t at = 0; at < ipv4.size(); at += 6) {
    const CountryCode code = db->LookupBin(ipv4.substr(at, 4));
    ASSERT_EQ(code.View(), std::string_view(ipv4.data() + at + 4, 2));
    sawMapped |= ipv4.compare(at, 6, std::string("\x01\x00\x00\x80NZ", 6)) == 0;
  }
  EXPECT_TRUE(sawMapped);
}

}  // namespace
}  // namespace geodex::tools
