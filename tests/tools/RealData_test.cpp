// The full public data set against a peer reader: the answers of "geodex lookup" on a
// database built from the CSV edition agree, address for address, with libmaxminddb reading
// the MMDB edition of the same release. Runs when both editions are in the data folder
// (scripts/fetch-data.sh --mmdb puts them in .cache/; GEODEX_REAL_DATA names another folder)
// and the tests were built with libmaxminddb; skips, saying why, otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/Commands.h"
#include "tools/SourceTable.h"
#include "tools/TestDataWriter.h"

#ifdef GEODEX_HAVE_MAXMINDDB
#include <arpa/inet.h>
#include <maxminddb.h>
#endif

namespace geodex::tools {
namespace {

constexpr const char* kCsvName = "geo-whois-asn-country-ipv4.csv";
constexpr const char* kMmdbName = "geo-whois-asn-country-ipv4.mmdb";
constexpr int64_t kRandomAddresses = 1000000;
// Fixed, so that a disagreement shows up again with the same addresses on the next run.
constexpr uint64_t kSeed = 20261218;

std::filesystem::path DataFolder() {
  if (const char* folder = std::getenv("GEODEX_REAL_DATA")) return folder;
  return std::filesystem::path(GEODEX_SOURCE_DIR) / ".cache" / "geo-whois-asn-country";
}

// Gives an empty string if the file can't be opened or is empty, since getline then stores
// nothing.
std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

#ifdef GEODEX_HAVE_MAXMINDDB
// Holds one MMDB file open for its own lifetime. Check IsOpen before calling CountryCode, because
// the lookup needs a successfully opened FDb.
class TMaxMind {
 public:
  explicit TMaxMind(const std::string& file) {
    FStatus = MMDB_open(file.c_str(), MMDB_MODE_MMAP, &FDb);
  }
  ~TMaxMind() {
    // Only a successful open leaves something to close.
    if (FStatus == MMDB_SUCCESS) MMDB_close(&FDb);
  }
  bool IsOpen() const { return FStatus == MMDB_SUCCESS; }
  std::string Error() const { return MMDB_strerror(FStatus); }

  // The record's country_code, or "--" where the file has no record.
  std::string CountryCode(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    // The library takes a socket address, whose bytes stand in network order: 0x01020304 must lie
    // in memory as 1, 2, 3, 4 on any host.
    socketAddress.sin_addr.s_addr = htonl(address);
    int error = 0;
    MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(&FDb, reinterpret_cast<const sockaddr*>(&socketAddress), &error);
    // Errors come back as text that can't equal a two-letter code, so they count as disagreements
    // and appear in the failure message.
    if (error != MMDB_SUCCESS) return "error: " + std::string(MMDB_strerror(error));
    if (!result.found_entry) return "--";
    MMDB_entry_data_s data{};
    if (MMDB_get_value(&result.entry, &data, "country_code", nullptr) != MMDB_SUCCESS ||
        !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      return "no country_code";
    }
    // The string in the file has no terminating zero, so its length must come from data_size.
    return std::string(data.utf8_string, data.data_size);
  }

 private:
  MMDB_s FDb{};
  int FStatus = MMDB_FILE_OPEN_ERROR;
};
#endif

// Builds a database, gathers all addresses in one vector, sends them through a single lookup run
// and compares the answers by index. The order of addresses must therefore stay the same from the
// input to the comparison.
TEST(RealData, LookupAgreesWithLibmaxminddbOnEveryRangeBoundaryAndAMillionRandomAddresses) {
#ifndef GEODEX_HAVE_MAXMINDDB
  GTEST_SKIP() << "built without libmaxminddb (Debian libmaxminddb-dev, found through pkg-config)";
#else
  const std::filesystem::path folder = DataFolder();
  const std::filesystem::path csv = folder / kCsvName;
  const std::filesystem::path mmdb = folder / kMmdbName;
  if (!std::filesystem::exists(csv) || !std::filesystem::exists(mmdb)) {
    GTEST_SKIP() << "the full data set is not in " << folder << " (" << kCsvName << " and "
                 << kMmdbName << "); scripts/fetch-data.sh --mmdb fetches it";
  }
  const std::filesystem::path csvVersion = folder / (std::string(kCsvName) + ".version");
  const std::filesystem::path mmdbVersion = folder / (std::string(kMmdbName) + ".version");
  // The version files are optional. Where both exist they must name the same release, since
  // differences between releases would look like lookup errors.
  if (std::filesystem::exists(csvVersion) && std::filesystem::exists(mmdbVersion)) {
    ASSERT_EQ(FirstLine(csvVersion), FirstLine(mmdbVersion))
        << "the two editions differ in release";
  }
  TMaxMind peer(mmdb.string());
  ASSERT_TRUE(peer.IsOpen()) << peer.Error();

  geodex::testing::TempDir dir;
  const std::string database = dir.File("geodex.dat");
  TToolIO quiet;
  std::string buildOutput;
  // Collects both streams of the build, to be shown only if it fails.
  quiet.out = [&](std::string_view text) { buildOutput.append(text); };
  quiet.err = [&](std::string_view text) { buildOutput.append(text); };
  ASSERT_EQ(RunTool({"build", csv.string(), database}, quiet), kExitOk) << buildOutput;

  // Every row's first and last address and their outer neighbours, then random addresses.
  std::vector<uint32_t> addresses;
  for (const TSourceRow& row : LoadSource(csv.string(), {}).rows) {
    const auto first = static_cast<uint32_t>(row.first);
    const auto last = static_cast<uint32_t>(row.last);
    addresses.push_back(first);
    addresses.push_back(last);
    // The two conditions keep 0 - 1 and 0xffffffff + 1 from wrapping round to the other end of the
    // address space.
    if (first > 0) addresses.push_back(first - 1);
    if (last < 0xffffffffu) addresses.push_back(last + 1);
  }
  // Indexes below this are boundary addresses and the rest are random ones; the counting below
  // relies on that split.
  const std::size_t boundaries = addresses.size();
  TSeededRandom random(kSeed);
  for (int64_t i = 0; i < kRandomAddresses; ++i) addresses.push_back(random.NextAddress());

  // Through the lookup command, one address a line as on standard input.
  std::string input;
  for (const uint32_t address : addresses) input.append(FormatAddress(address)).append("\n");
  std::string_view unread = input;
  std::string output;
  std::string errors;
  TToolIO io;
  // Hands out as much as fits and cuts it from the front of unread. Once nothing is left it
  // returns 0, which marks the end of input.
  io.read = [&](std::span<char> buffer) {
    const std::size_t got = std::min(buffer.size(), unread.size());
    unread.copy(buffer.data(), got);
    unread.remove_prefix(got);
    return got;
  };
  io.out = [&](std::string_view text) { output.append(text); };
  io.err = [&](std::string_view text) { errors.append(text); };
  ASSERT_EQ(RunTool({"lookup", database}, io), kExitOk) << errors;
  std::vector<std::string> answers;
  answers.reserve(addresses.size());
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t tab = output.find('\t', at);
    const std::size_t end = output.find('\n', tab);
    answers.push_back(output.substr(tab + 1, end - tab - 1));
    at = end + 1;
  }
  // An address that got a report instead of an answer would shift all later answers by one, so the
  // sizes must match before pairing by index.
  ASSERT_EQ(answers.size(), addresses.size());

  int64_t agreeBoundaries = 0;
  int64_t agreeRandom = 0;
  int64_t disagreements = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string theirs = peer.CountryCode(addresses[i]);
    if (answers[i] == theirs) {
      ++(i < boundaries ? agreeBoundaries : agreeRandom);
    } else if (++disagreements <= 10) {
      ADD_FAILURE() << FormatAddress(addresses[i]) << ": geodex " << answers[i] << ", libmaxminddb "
                    << theirs;
    }
  }
  std::cout << "agreement with libmaxminddb: " << agreeBoundaries << " of " << boundaries
            << " boundary addresses, " << agreeRandom << " of " << kRandomAddresses
            << " random addresses (seed " << kSeed << "); " << disagreements << " differ\n";
  // Puts the figures into the test report as well, where they can be read after a passing run.
  RecordProperty("boundary_agreements", std::to_string(agreeBoundaries));
  RecordProperty("random_agreements", std::to_string(agreeRandom));
  EXPECT_EQ(disagreements, 0);
#endif
}

}  // namespace
}  // namespace geodex::tools
