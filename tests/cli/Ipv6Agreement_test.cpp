// Both families of the full public data set against a peer reader: a format 2 database built
// from the IPv4 and IPv6 CSV editions answers, through geodex::Database, every address as
// libmaxminddb does on the combined MMDB edition of the same release
// (geo-whois-asn-country.mmdb). Runs when the three files are in the data folder
// (scripts/fetch-data.sh --mmdb; GEODEX_REAL_DATA names another folder) and the tests were
// built with libmaxminddb; skips, saying why, otherwise.
//
// The second test goes through geodex lookup, as a user's file of addresses does: every
// address of the IPv6 rows (each row's first and last and their outer neighbours) in its
// shortest and its exploded form, and random addresses of 2000::/3, read by the one grammar
// (each text also against inet_pton) and answered in 1 and in 4 threads.
//
// The MMDB edition keeps IPv4 in ::/96 (::a.b.c.d) and nothing in ::ffff:0:0/96, where
// Database answers IPv6 from its IPv6 ranges and IPv4-mapped addresses as IPv4; neither block
// holds a row of the IPv6 source, and addresses in them are counted and left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builder/DatabaseBuilder.h"
#include "builder/SourceTable.h"
#include "geodex/Database.h"
#include "geodex/StrictAddress.h"
#include "support/AddressReferee.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"

#ifdef GEODEX_HAVE_MAXMINDDB
#include <arpa/inet.h>
#include <maxminddb.h>
#endif

namespace geodex::tools {
namespace {

constexpr const char* kCsv4Name = "geo-whois-asn-country-ipv4.csv";
constexpr const char* kCsv6Name = "geo-whois-asn-country-ipv6.csv";
constexpr const char* kMmdbName = "geo-whois-asn-country.mmdb";
constexpr int64_t kRandomAddresses = 1000000;
constexpr uint64_t kSeed = 20261218;

std::filesystem::path DataFolder() {
  if (const char* folder = std::getenv("GEODEX_REAL_DATA")) return folder;
  return std::filesystem::path(GEODEX_SOURCE_DIR) / ".cache" / "geo-whois-asn-country";
}

// A CSV edition, "first,last,CC" a line, read with the strict parsers (and with a stream of
// its own, since the source reader may hold the file exclusively while another test reads it).
template <class Row, class Parse>
std::vector<Row> ReadCsv(const std::filesystem::path& file, Parse parse) {
  std::ifstream in(file);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text(line);
    const std::size_t comma = text.find(',');
    const std::size_t second = text.find(',', comma + 1);
    Row row{};
    if (comma == std::string::npos || second == std::string::npos || text.size() != second + 3 ||
        !parse(text.substr(0, comma), row.first) ||
        !parse(text.substr(comma + 1, second - comma - 1), row.last)) {
      ADD_FAILURE() << file << ": not a row: " << line;
      return {};
    }
    row.code = MakeCode(text.substr(second + 1));
    rows.push_back(row);
  }
  return rows;
}

std::vector<TRow6> ReadIpv6Csv(const std::filesystem::path& file) {
  return ReadCsv<TRow6>(
      file, [](std::string_view text, Uint128& address) { return ParseIpv6(text, address); });
}

std::vector<TSourceRow> ReadIpv4Csv(const std::filesystem::path& file) {
  return ReadCsv<TSourceRow>(file, [](std::string_view text, auto& address) {
    uint32_t value = 0;
    if (!ParseStrictAddress(text, value)) return false;
    address = value;
    return true;
  });
}

#ifdef GEODEX_HAVE_MAXMINDDB
class TMaxMind {
 public:
  explicit TMaxMind(const std::string& file) {
    FStatus = MMDB_open(file.c_str(), MMDB_MODE_MMAP, &FDb);
  }
  ~TMaxMind() {
    if (FStatus == MMDB_SUCCESS) MMDB_close(&FDb);
  }
  bool IsOpen() const { return FStatus == MMDB_SUCCESS; }
  std::string Error() const { return MMDB_strerror(FStatus); }

  std::string CountryCode(Uint128 address) {
    sockaddr_in6 socketAddress{};
    socketAddress.sin6_family = AF_INET6;
    WriteIpv6(reinterpret_cast<char*>(socketAddress.sin6_addr.s6_addr), address);
    return Answer(reinterpret_cast<const sockaddr*>(&socketAddress));
  }
  std::string CountryCode(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    return Answer(reinterpret_cast<const sockaddr*>(&socketAddress));
  }

 private:
  // The record's country_code, or "--" where the file has no record.
  std::string Answer(const sockaddr* address) {
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&FDb, address, &error);
    if (error != MMDB_SUCCESS) return "error: " + std::string(MMDB_strerror(error));
    if (!result.found_entry) return "--";
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&result.entry, &data, "country_code", nullptr) != MMDB_SUCCESS ||
        !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      return "no country_code";
    }
    return std::string(data.utf8_string, data.data_size);
  }

  MMDB_s FDb{};
  int FStatus = MMDB_FILE_OPEN_ERROR;
};

// Where the two readers differ by design (see the top of the file).
bool OutsideTheComparison(Uint128 address) { return address >> 32 == 0 || IsIpv4Mapped(address); }

struct TTally {
  int64_t agree = 0;
  int64_t checked = 0;
};
#endif

// The combined database of the two CSV editions.
std::string CombinedDatabase(const std::filesystem::path& folder) {
  const std::vector<TSourceRow> rows4 = ReadIpv4Csv(folder / kCsv4Name);
  const std::vector<TRow6> rows6 = ReadIpv6Csv(folder / kCsv6Name);
  const TRangeMap map4(rows4, kDefaultGapCode);
  const TRangeMap6 map6(rows6, kDefaultGapCode);
  return BuildDatabase(TDatabaseContent{map4, &map6, {}}, kDefaultRecordsPerBlock);
}

TEST(Ipv6Agreement, DatabaseAgreesWithLibmaxminddbOnBothFamiliesOfTheCombinedEdition) {
#ifndef GEODEX_HAVE_MAXMINDDB
  GTEST_SKIP() << "built without libmaxminddb (Debian libmaxminddb-dev, found through pkg-config)";
#else
  const std::filesystem::path folder = DataFolder();
  for (const char* name : {kCsv4Name, kCsv6Name, kMmdbName}) {
    if (!std::filesystem::exists(folder / name)) {
      GTEST_SKIP() << "the full data set is not in " << folder << " (" << name
                   << " is missing); scripts/fetch-data.sh --mmdb fetches it";
    }
  }
  TMaxMind peer((folder / kMmdbName).string());
  ASSERT_TRUE(peer.IsOpen()) << peer.Error();

  const std::vector<TSourceRow> rows4 = ReadIpv4Csv(folder / kCsv4Name);
  ASSERT_FALSE(rows4.empty());
  const std::vector<TRow6> rows6 = ReadIpv6Csv(folder / kCsv6Name);
  ASSERT_FALSE(rows6.empty());
  const TRangeMap map4(rows4, kDefaultGapCode);
  const TRangeMap6 map6(rows6, kDefaultGapCode);
  const auto db = Database::FromBytes(
      BuildDatabase(TDatabaseContent{map4, &map6, {}}, kDefaultRecordsPerBlock), "combined");

  int64_t disagreements = 0;
  auto report = [&](const std::string& address, std::string_view ours, const std::string& theirs) {
    if (++disagreements <= 10) {
      ADD_FAILURE() << address << ": geodex " << ours << ", libmaxminddb " << theirs;
    }
  };
  TTally boundaries6, random6, boundaries4, random4;
  int64_t leftOut = 0;
  auto check6 = [&](Uint128 address, TTally& tally) {
    if (OutsideTheComparison(address)) {
      ++leftOut;
      return;
    }
    ++tally.checked;
    const CountryCode code = db->Lookup6(address);
    const std::string_view ours = code.View();
    const std::string theirs = peer.CountryCode(address);
    if (ours == theirs) {
      ++tally.agree;
    } else {
      report(FormatIpv6(address), ours, theirs);
    }
  };
  auto check4 = [&](uint32_t address, TTally& tally) {
    ++tally.checked;
    const CountryCode code = db->Lookup(address);
    const std::string_view ours = code.View();
    const std::string theirs = peer.CountryCode(address);
    if (ours == theirs) {
      ++tally.agree;
    } else {
      report(FormatAddress(address), ours, theirs);
    }
  };

  // Every row's first and last address and their outer neighbours.
  for (const TRow6& row : rows6) {
    check6(row.first, boundaries6);
    check6(row.last, boundaries6);
    if (row.first > 0) check6(row.first - 1, boundaries6);
    if (row.last < kIpv6Top) check6(row.last + 1, boundaries6);
  }
  for (const TSourceRow& row : rows4) {
    // IPv4 rows hold 32-bit addresses.
    check4(static_cast<uint32_t>(row.first), boundaries4);
    check4(static_cast<uint32_t>(row.last), boundaries4);
    if (row.first > 0) check4(static_cast<uint32_t>(row.first - 1), boundaries4);
    if (row.last < 0xffffffffu) check4(static_cast<uint32_t>(row.last + 1), boundaries4);
  }
  // Random addresses: half over the whole IPv6 space, half in 2000::/3, where the global
  // unicast addresses and so every row of the source lie.
  std::mt19937_64 random(kSeed);
  for (int64_t i = 0; i < kRandomAddresses; ++i) {
    Uint128 address = Uint128{random()} << 64 | random();
    if (i % 2 == 1) address = (address >> 3) | Uint128{1} << 125;
    check6(address, random6);
    check4(static_cast<uint32_t>(random()), random4);
  }

  std::cout << "agreement with libmaxminddb on " << kMmdbName << ": IPv6 " << boundaries6.agree
            << " of " << boundaries6.checked << " boundary addresses, " << random6.agree << " of "
            << random6.checked << " random (" << leftOut
            << " in ::/96 or ::ffff:0:0/96 left out); IPv4 " << boundaries4.agree << " of "
            << boundaries4.checked << " boundary addresses, " << random4.agree << " of "
            << random4.checked << " random (seed " << kSeed << "); " << disagreements
            << " differ\n";
  EXPECT_EQ(random6.checked + leftOut, kRandomAddresses);
  EXPECT_EQ(disagreements, 0);
#endif
}

TEST(Ipv6Agreement, LookupAgreesWithLibmaxminddbOnEveryIpv6RowInBothTextForms) {
#ifndef GEODEX_HAVE_MAXMINDDB
  GTEST_SKIP() << "built without libmaxminddb (Debian libmaxminddb-dev, found through pkg-config)";
#else
  const std::filesystem::path folder = DataFolder();
  for (const char* name : {kCsv4Name, kCsv6Name, kMmdbName}) {
    if (!std::filesystem::exists(folder / name)) {
      GTEST_SKIP() << "the full data set is not in " << folder << " (" << name
                   << " is missing); scripts/fetch-data.sh --mmdb fetches it";
    }
  }
  TMaxMind peer((folder / kMmdbName).string());
  ASSERT_TRUE(peer.IsOpen()) << peer.Error();
  geodex::testing::TempDir dir;
  const std::string database = dir.File("combined.dat");
  geodex::testing::WriteFile(database, CombinedDatabase(folder));

  std::vector<Uint128> addresses;
  for (const TRow6& row : ReadIpv6Csv(folder / kCsv6Name)) {
    for (const Uint128 address : {row.first, row.last, row.first - 1, row.last + 1}) {
      if (!OutsideTheComparison(address)) addresses.push_back(address);
    }
  }
  std::mt19937_64 random(kSeed);
  for (int64_t i = 0; i < kRandomAddresses / 4; ++i) {
    addresses.push_back((Uint128{random()} << 64 | random()) >> 3 | Uint128{1} << 125);
  }
  // Each address twice, shortest then exploded; every text read by the grammar as inet_pton
  // reads it.
  std::string input;
  int64_t refereeFailures = 0;
  for (const Uint128 address : addresses) {
    for (const std::string& text : {FormatIpv6(address), geodex::testing::ExplodedIpv6(address)}) {
      const TParsedAddress parsed = ParseAddressText(text);
      if ((parsed.family != TAddressFamily::kIpv6 || parsed.ipv6 != address ||
           !geodex::testing::SameAddress(parsed, geodex::testing::RefereeParse(text))) &&
          ++refereeFailures <= 10) {
        ADD_FAILURE() << text << " is not read as inet_pton reads it";
      }
      input.append(text).append("\n");
    }
  }
  EXPECT_EQ(refereeFailures, 0);

  for (const char* threads : {"1", "4"}) {
    const testing::TRun run = testing::RunGeodex({"lookup", "--threads", threads, database}, input);
    ASSERT_EQ(run.status, kExitOk) << run.err.substr(0, 2000);
    int64_t disagreements = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 2 * addresses.size(); ++i) {
      const std::size_t end = run.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << threads << " threads: answers end at " << i;
      const std::string ours = run.out.substr(end - 2, 2);
      const std::string theirs = peer.CountryCode(addresses[i / 2]);
      if (ours != theirs && ++disagreements <= 10) {
        ADD_FAILURE() << threads << " threads: " << run.out.substr(at, end - at)
                      << ": libmaxminddb " << theirs;
      }
      at = end + 1;
    }
    EXPECT_EQ(at, run.out.size());
    std::cout << "geodex lookup --threads " << threads << ": "
              << static_cast<int64_t>(2 * addresses.size()) - disagreements << " of "
              << 2 * addresses.size()
              << " IPv6 texts (row boundaries and random, shortest and exploded) agree with "
                 "libmaxminddb\n";
    EXPECT_EQ(disagreements, 0);
  }
#endif
}

}  // namespace
}  // namespace geodex::tools
