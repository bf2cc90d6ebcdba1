// Database::Map against the reader that reads the file whole (Open), and the format check's
// scan against the check alone: the same refusal, word for word, for every bad file and every
// changed byte; the same prefix tables as a separate fill; the same answers on random and real
// files; and a mapped file replaced by a rename keeps answering from the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "builder/AtomicFile.h"
#include "builder/DatabaseBuilder.h"
#include "builder/SourceTable.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/FormatCheck.h"
#include "geodex/GeodexError.h"
#include "geodex/LiveDatabase.h"
#include "geodex/PrefixTable.h"
#include "reliability/BadFiles.h"
#include "support/MemEnv.h"
#include "support/TempDir.h"
#include "support/ToolsTestSupport.h"

namespace geodex::testing {
namespace {

using tools::TDatabaseContent;
using tools::TRangeMap;
using tools::TRangeMap6;
using tools::TRow6;
using tools::TSourceRow;

// "" when open takes the file, else the message of the EGeodexError it raises.
template <class OpenFile>
std::string Refusal(OpenFile&& open) {
  try {
    open();
  } catch (const EGeodexError& error) {
    return error.Message();
  }
  return "";
}

// IPv6 rows packed into a few /16s, so that the table's three levels and its search over
// ranges that share a high half all have work: runs of neighbouring /64s, and runs of
// addresses inside one /64.
std::vector<TRow6> DenseRows6(std::mt19937& random, int count) {
  static const char* const kCodes[] = {"AA", "BB", "CC", "DD", "EE"};
  const Uint128 bases[] = {Uint128{0x2001} << 112, Uint128{0x2a00} << 112,
                           (Uint128{0x2a00} << 112) | (Uint128{0x0123} << 64), kIpv6Top - 5000};
  std::vector<TRow6> rows;
  for (int i = 0; i < count; ++i) {
    const int kind = static_cast<int>(random() % 4);
    const Uint128 base = bases[kind];
    const Uint128 first =
        kind % 2 == 0 ? base + (Uint128{random() % 4000} << 64) : base + random() % 4000;
    const Uint128 length = kind % 2 == 0 ? (Uint128{1 + random() % 3} << 64) - 1 : random() % 9;
    const Uint128 last = first > kIpv6Top - length ? kIpv6Top : first + length;
    rows.push_back(TRow6{first, last, tools::MakeCode(kCodes[random() % 5]), random() % 9 == 0});
  }
  return rows;
}

std::string RandomFile(std::mt19937& random, int rows4, int rows6, int32_t perBlock) {
  const TRangeMap map(tools::testing::RandomRows(random, rows4), tools::kDefaultGapCode);
  const TRangeMap6 map6(DenseRows6(random, rows6), tools::kDefaultGapCode);
  return tools::BuildDatabase(TDatabaseContent{map, &map6, {}}, perBlock);
}

// Every IPv4 and IPv6 answer, range included, of two databases alike at the addresses.
void ExpectSameAnswers(const Database& expected, const Database& got,
                       const std::vector<uint32_t>& addresses,
                       const std::vector<Uint128>& addresses6) {
  for (const uint32_t address : addresses) {
    Match want;
    Match match;
    const bool found = expected.Find(address, want);
    ASSERT_EQ(got.Find(address, match), found) << FormatAddress(address);
    if (!found) continue;
    ASSERT_EQ(match.code, want.code) << FormatAddress(address);
    ASSERT_EQ(match.first, want.first) << FormatAddress(address);
    ASSERT_EQ(match.last, want.last) << FormatAddress(address);
  }
  for (const Uint128 address : addresses6) {
    Match6 want;
    Match6 match;
    const bool found = expected.Find(address, want);
    ASSERT_EQ(got.Find(address, match), found) << FormatIpv6(address);
    if (!found) continue;
    ASSERT_EQ(match.code, want.code) << FormatIpv6(address);
    ASSERT_TRUE(match.first == want.first && match.last == want.last) << FormatIpv6(address);
  }
}

// The start of every record of both data sections, the addresses on either side, and random
// addresses.
void RecordEdges(const std::string& file, std::mt19937_64& random, std::vector<uint32_t>& v4,
                 std::vector<Uint128>& v6) {
  const int64_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
  const int64_t dataSize = format::ReadInt32(file.data() + format::kDataSizeOffset);
  const char* data = file.data() + format::kHeaderSize + indexSize;
  v4 = {0, 0xffffffffu};
  for (int64_t at = 0; at < dataSize; at += format::kRecordSize) {
    const uint32_t start = format::ReadAddress(data + at);
    v4.insert(v4.end(), {start, start - 1, start + 1});
  }
  for (int i = 0; i < 2000; ++i) v4.push_back(static_cast<uint32_t>(random()));
  v6 = {0, kIpv6Top, kIpv4MappedFirst, kIpv4MappedLast + 1};
  const format::TExtension extension = format::LocateExtension(file);
  for (std::size_t at = 0; at < extension.data6.size(); at += format::kRecord6Size) {
    const Uint128 start = ReadIpv6(extension.data6.data() + at);
    v6.insert(v6.end(), {start, start - 1, start + 1, start + (Uint128{1} << 64) - 1});
  }
  for (int i = 0; i < 2000; ++i) v6.push_back(Uint128{random()} << 64 | random());
}

class DatabaseMapTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = FDir.File(name);
    WriteFile(path, bytes);
    return path;
  }

  // Map, Map through an env without mappings, and Open refuse the file with one message, or
  // all take it and answer alike; the message is the format check's verdict on the bytes.
  // True when they took it.
  bool ExpectMapAsOpen(const std::string& bytes, const std::string& label) {
    const std::string path = Write("case.dat", bytes);
    TMemEnv memory;
    memory.PutFile(path, bytes);
    const std::string opened = Refusal([&] { Database::Open(path); });
    EXPECT_EQ(Refusal([&] { Database::Map(path); }), opened) << label;
    EXPECT_EQ(Refusal([&] { Database::MapWith(path, memory); }), opened) << label;
    const auto verdict = format::CheckFormat(bytes);
    EXPECT_EQ(opened.empty(), !verdict.has_value()) << label << ": " << opened;
    if (verdict) {
      // What the file is instead, when its bytes tell, stands before the check's words.
      const std::string where = "Invalid database file \"" + path + "\": offset " +
                                std::to_string(verdict->offset) + ": rule " +
                                std::to_string(verdict->rule) + ": ";
      EXPECT_EQ(opened.rfind(where, 0), 0u) << label << ": " << opened;
      EXPECT_TRUE(opened == where + verdict->what || opened.ends_with(" (" + verdict->what + ")"))
          << label << ": " << opened << " against " << verdict->Message();
      return false;
    }
    return true;
  }

  TempDir FDir;
};

TEST_F(DatabaseMapTest, RefusesEveryBadFileOfTheTableAsOpenDoes) {
  for (const TBadFile& file : BadFiles()) ExpectMapAsOpen(file.bytes, file.name);
  // Files of other kinds are named as such by both.
  for (const std::string& other :
       {std::string("ip,country\n1.0.0.0,AU\n"), std::string("\x1f\x8b\x08\0\0\0\0\0\0\0", 10)}) {
    ExpectMapAsOpen(other, other);
  }
}

TEST_F(DatabaseMapTest, RefusesEveryPrefixAndChangedByteOfAFormat2FileAsOpenDoes) {
  std::mt19937 random(41);
  const std::string file = RandomFile(random, 6, 12, 2);
  ASSERT_TRUE(ExpectMapAsOpen(file, "whole"));
  // Every prefix is refused but the IPv4 sections alone, a format 1 file.
  const auto ipv4End = static_cast<std::size_t>(format::Ipv4End(file));
  for (std::size_t size = 0; size < file.size(); ++size) {
    EXPECT_EQ(ExpectMapAsOpen(file.substr(0, size), "prefix " + std::to_string(size)),
              size == ipv4End);
  }
  int opened = 0;
  int refused = 0;
  std::vector<uint32_t> v4;
  std::vector<Uint128> v6;
  std::mt19937_64 keys(5);
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const int mask : {0xff, 0x80, 0x01}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      const std::string label = "byte " + std::to_string(at) + " ^ " + std::to_string(mask);
      if (!ExpectMapAsOpen(changed, label)) {
        ++refused;
        continue;
      }
      ++opened;
      RecordEdges(changed, keys, v4, v6);
      const std::string path = Write("changed.dat", changed);
      ExpectSameAnswers(*Database::Open(path), *Database::Map(path), v4, v6);
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(DatabaseMapTest, RandomChangesToALargerFileAreRefusedOrAnsweredAsOpenDoes) {
  std::mt19937 random(43);
  const std::string file = RandomFile(random, 300, 1500, 16);
  std::uniform_int_distribution<std::size_t> place(0, file.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string changed = file;
    const int changes = 1 + round % 4;
    for (int c = 0; c < changes; ++c) {
      changed[place(random)] = static_cast<char>(random());
    }
    ExpectMapAsOpen(changed, "round " + std::to_string(round));
  }
}

// A file of the full data's shape, tens of thousands of ranges in each family: the verdict on a
// start out of order in either data section, or in both, is the first rule in file order.
TEST_F(DatabaseMapTest, ALargeFileIsRefusedForItsFirstRuleInFileOrder) {
  std::mt19937 random(73);
  // Rows spread over 2000::/3, each a few /64s, so that nearly every one makes its own ranges.
  std::vector<TRow6> rows6;
  for (int i = 0; i < 40000; ++i) {
    const Uint128 first = (Uint128{random()} << 96 | Uint128{random()} << 64) >> 3 | Uint128{1}
                                                                                         << 125;
    rows6.push_back(TRow6{first, first + (Uint128{1 + random() % 50} << 64),
                          tools::MakeCode(i % 2 == 0 ? "AA" : "BB"), false});
  }
  const TRangeMap map(tools::testing::RandomRows(random, 20000), tools::kDefaultGapCode);
  const TRangeMap6 map6(rows6, tools::kDefaultGapCode);
  const std::string file = tools::BuildDatabase(TDatabaseContent{map, &map6, {}}, 64);
  const format::TExtension sound = format::LocateExtension(file);
  ASSERT_GE(file.size() - static_cast<std::size_t>(sound.offset), std::size_t{1} << 20);
  ASSERT_TRUE(ExpectMapAsOpen(file, "sound"));
  std::mt19937_64 keys(79);
  std::vector<uint32_t> v4;
  std::vector<Uint128> v6;
  RecordEdges(file, keys, v4, v6);
  const std::string path = Write("large.dat", file);
  ExpectSameAnswers(*Database::FromBytes(file, "large"), *Database::Map(path), v4, v6);

  // A start out of order near the end of each data section, alone and together.
  const int64_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
  const int64_t dataSize = format::ReadInt32(file.data() + format::kDataSizeOffset);
  const auto ipv4Record = static_cast<std::size_t>(format::kHeaderSize + indexSize + dataSize -
                                                   3 * format::kRecordSize);
  const auto ipv6Record =
      static_cast<std::size_t>(sound.data6Offset) + sound.data6.size() - 3 * format::kRecord6Size;
  std::string ipv4Broken = file;
  ipv4Broken.replace(ipv4Record, 4, 4, '\0');
  std::string ipv6Broken = file;
  ipv6Broken.replace(ipv6Record, 16, 16, '\0');
  std::string bothBroken = ipv4Broken;
  bothBroken.replace(ipv6Record, 16, 16, '\0');
  const struct {
    const std::string& bytes;
    int rule;
  } cases[] = {{ipv4Broken, 5}, {ipv6Broken, 14}, {bothBroken, 5}};
  for (const auto& broken : cases) {
    EXPECT_FALSE(ExpectMapAsOpen(broken.bytes, "rule " + std::to_string(broken.rule)));
    const auto verdict = format::CheckFormat(broken.bytes);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->rule, broken.rule) << verdict->Message();
  }
}

TEST(FormatScan, FillsThePrefixTablesAsASeparateFillDoes) {
  std::mt19937 random(47);
  for (int round = 0; round < 20; ++round) {
    const std::string file = RandomFile(random, 1 + round * 40, 1 + round * 90, 1 + round % 7);
    std::vector<uint32_t> prefix4(TPrefixTable<uint32_t>::kCountSize, 7);
    std::vector<uint32_t> prefix6(TPrefixTable<uint64_t>::kCountSize, 7);
    format::TFormatSummary summary;
    format::TExtension extension;
    ASSERT_FALSE(format::CheckFormat(
        file, format::TFormatScan{&summary, prefix4.data(), prefix6.data(), &extension}));
    ASSERT_TRUE(extension.present);
    const int64_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
    const char* data = file.data() + format::kHeaderSize + indexSize;
    std::vector<uint32_t> want4(TPrefixTable<uint32_t>::kCountSize);
    TPrefixTable<uint32_t>::Fill(
        want4.data(), static_cast<std::size_t>(summary.records),
        [&](std::size_t r) { return format::ReadAddress(data + r * format::kRecordSize); });
    EXPECT_EQ(prefix4, want4) << "round " << round;
    std::vector<uint32_t> want6(TPrefixTable<uint64_t>::kCountSize);
    TPrefixTable<uint64_t>::Fill(
        want6.data(), extension.data6.size() / format::kRecord6Size, [&](std::size_t r) {
          return static_cast<uint64_t>(
              ReadIpv6(extension.data6.data() + r * format::kRecord6Size) >> 64);
        });
    EXPECT_EQ(prefix6, want6) << "round " << round;
  }
}

TEST_F(DatabaseMapTest, AnswersAsOpenAndAsTheSourceOnRandomFiles) {
  std::mt19937 random(53);
  std::mt19937_64 keys(59);
  const int32_t perBlock[] = {1, 3, 64, tools::kDefaultRecordsPerBlock};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<TSourceRow> rows = tools::testing::RandomRows(random, 1 + round * 200);
    const std::vector<TRow6> rows6 = DenseRows6(random, 1 + round * 500);
    const TRangeMap map(rows, tools::kDefaultGapCode);
    const TRangeMap6 map6(rows6, tools::kDefaultGapCode);
    const std::string file =
        tools::BuildDatabase(TDatabaseContent{map, &map6, {}}, perBlock[round % 4]);
    const std::string path = Write("random.dat", file);
    const auto mapped = Database::Map(path);
    const auto read = Database::Open(path);
    EXPECT_EQ(mapped->RangeCount(), read->RangeCount());
    EXPECT_EQ(mapped->RangeCount6(), read->RangeCount6());
    EXPECT_LT(mapped->MemoryBytes(), read->MemoryBytes() - file.size() / 2)
        << "a mapped database holds no copy of the file";
    std::vector<uint32_t> v4;
    std::vector<Uint128> v6;
    RecordEdges(file, keys, v4, v6);
    ExpectSameAnswers(*read, *mapped, v4, v6);
    for (const uint32_t address : v4) {
      ASSERT_EQ(mapped->Lookup(address).View(), tools::CodeView(map.CodeOf(address)));
    }
    for (const Uint128 address : v6) {
      if (IsIpv4Mapped(address)) continue;
      ASSERT_EQ(mapped->Lookup6(address).View(), tools::CodeView(map6.CodeOf(address)))
          << FormatIpv6(address);
    }
  }
}

TEST_F(DatabaseMapTest, AnswersAsOpenOnTheRealExtract) {
  const tools::TSourceTable table = tools::LoadSource(
      GEODEX_SOURCE_DIR "/datasets/geo-whois-asn-country/geo-whois-asn-country-ipv4-extract.csv",
      {});
  const TRangeMap map(table.rows, tools::kDefaultGapCode);
  const std::string file = tools::BuildDatabase(map, tools::kDefaultRecordsPerBlock);
  const std::string path = Write("extract.dat", file);
  std::mt19937_64 keys(61);
  std::vector<uint32_t> v4;
  std::vector<Uint128> v6;
  const int64_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
  const int64_t dataSize = format::ReadInt32(file.data() + format::kDataSizeOffset);
  for (int64_t at = 0; at < dataSize; at += format::kRecordSize) {
    const uint32_t start = format::ReadAddress(file.data() + format::kHeaderSize + indexSize + at);
    v4.insert(v4.end(), {start, start - 1, start + 1});
  }
  for (int i = 0; i < 100000; ++i) v4.push_back(static_cast<uint32_t>(keys()));
  for (int i = 0; i < 1000; ++i) v6.push_back(Uint128{keys()} << 64 | keys());
  ExpectSameAnswers(*Database::Open(path), *Database::Map(path), v4, v6);
  ASSERT_GT(v4.size(), 30000u) << "the extract holds its ranges";
}

// The builder's rule: a new file renamed over the name. A mapped database keeps the old file
// whole and answers from it; LiveDatabase takes the new one on Reload.
TEST_F(DatabaseMapTest, ARebuildOverTheMappedFileLeavesItsOldAnswersAndReloadTakesTheNew) {
  const auto version = [](const char* code) {
    return MakeDatabase({{0, code}, {Ip(10, 0, 0, 0), "XX"}}, 1, {Ip(20, 0, 0, 0), "--"});
  };
  std::mt19937 random(67);
  const std::string large = RandomFile(random, 3000, 3000, 16);
  const std::string path = Write("geodex.dat", large);
  const auto before = Database::Map(path);
  LiveDatabase live(path);
  const std::string afterBytes = version("BB");
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    tools::ReplaceFile(path, rebuild % 2 == 0 ? afterBytes : large, {});
  }
  tools::ReplaceFile(path, afterBytes, {});
  ASSERT_LT(std::filesystem::file_size(path), large.size() / 10);
  std::mt19937_64 keys(71);
  std::vector<uint32_t> v4;
  std::vector<Uint128> v6;
  RecordEdges(large, keys, v4, v6);
  ExpectSameAnswers(*Database::FromBytes(large, "large"), *before, v4, v6);
  EXPECT_EQ(live.Current()->RangeCount(), before->RangeCount());
  live.Reload();
  EXPECT_EQ(live.Lookup("1.2.3.4").View(), "BB");
  EXPECT_EQ(live.Current()->FormatVersion(), 1);
}

TEST_F(DatabaseMapTest, MissingFilesAndFoldersRaiseAsOpenDoes) {
  for (const std::string& path : {FDir.File("missing.dat"), FDir.Path().string()}) {
    std::string opened;
    std::string mapped;
    try {
      Database::Open(path);
    } catch (const EFOpenError& error) {
      opened = error.Message();
    }
    try {
      Database::Map(path);
    } catch (const EFOpenError& error) {
      mapped = error.Message();
    }
    EXPECT_FALSE(opened.empty()) << path;
    EXPECT_EQ(mapped, opened);
  }
}

}  // namespace
}  // namespace geodex::testing
