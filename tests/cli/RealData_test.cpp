// The full public data set against a peer reader: the answers of "geodex lookup" on a
// database built from the CSV edition agree, address for address, with libmaxminddb reading
// the MMDB edition of the same release. Runs when both editions are in the data folder
// (scripts/fetch-data.sh --mmdb puts them in .cache/; GEODEX_REAL_DATA names another folder)
// and the tests were built with libmaxminddb; skips, saying why, otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "builder/SourceTable.h"
#include "builder/TestDataWriter.h"
#include "cli/Commands.h"
#include "peers/MmdbReader.h"
#include "support/TempDir.h"

namespace geodex::tools {
namespace {

constexpr const char* kCsvName = "geo-whois-asn-country-ipv4.csv";
constexpr const char* kMmdbName = "geo-whois-asn-country-ipv4.mmdb";
constexpr int64_t kRandomAddresses = 1000000;
constexpr uint64_t kSeed = 20261218;

std::filesystem::path DataFolder() {
  if (const char* folder = std::getenv("GEODEX_REAL_DATA")) return folder;
  return std::filesystem::path(GEODEX_SOURCE_DIR) / ".cache" / "geo-whois-asn-country";
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The peer's answer: the country code, or "--" where it has none.
std::string PeerAnswer(peers::TMmdbReader& peer, uint32_t address) {
  char code[2];
  return peer.LookupAddress(address, code) ? std::string(code, 2) : "--";
}

TEST(RealData, LookupAgreesWithLibmaxminddbOnEveryRangeBoundaryAndAMillionRandomAddresses) {
  if (!peers::TMmdbReader::Available()) {
    GTEST_SKIP() << "built without libmaxminddb (Debian libmaxminddb-dev, found through "
                    "pkg-config)";
  }
  const std::filesystem::path folder = DataFolder();
  const std::filesystem::path csv = folder / kCsvName;
  const std::filesystem::path mmdb = folder / kMmdbName;
  if (!std::filesystem::exists(csv) || !std::filesystem::exists(mmdb)) {
    GTEST_SKIP() << "the full data set is not in " << folder << " (" << kCsvName << " and "
                 << kMmdbName << "); scripts/fetch-data.sh --mmdb fetches it";
  }
  const std::filesystem::path csvVersion = folder / (std::string(kCsvName) + ".version");
  const std::filesystem::path mmdbVersion = folder / (std::string(kMmdbName) + ".version");
  if (std::filesystem::exists(csvVersion) && std::filesystem::exists(mmdbVersion)) {
    ASSERT_EQ(FirstLine(csvVersion), FirstLine(mmdbVersion))
        << "the two editions differ in release";
  }
  std::string whyNot;
  const std::unique_ptr<peers::TMmdbReader> peer = peers::TMmdbReader::Open(mmdb.string(), whyNot);
  ASSERT_NE(peer, nullptr) << whyNot;

  geodex::testing::TempDir dir;
  const std::string database = dir.File("geodex.dat");
  TToolIO quiet;
  std::string buildOutput;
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
    if (first > 0) addresses.push_back(first - 1);
    if (last < 0xffffffffu) addresses.push_back(last + 1);
  }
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
  io.read = [&](std::span<char> buffer) {
    const std::size_t got = std::min(buffer.size(), unread.size());
    unread.copy(buffer.data(), got);
    unread.remove_prefix(got);
    return got;
  };
  io.out = [&](std::string_view text) { output.append(text); };
  io.err = [&](std::string_view text) { errors.append(text); };
  ASSERT_EQ(RunTool({"lookup", database}, io), kExitOk) << errors;
  // The same answers from four threads, byte for byte.
  {
    unread = input;
    const std::string oneThread = std::move(output);
    output.clear();
    ASSERT_EQ(RunTool({"lookup", "--threads", "4", database}, io), kExitOk) << errors;
    EXPECT_TRUE(output == oneThread) << "four threads answer otherwise than one";
  }
  std::vector<std::string> answers;
  answers.reserve(addresses.size());
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t tab = output.find('\t', at);
    const std::size_t end = output.find('\n', tab);
    answers.push_back(output.substr(tab + 1, end - tab - 1));
    at = end + 1;
  }
  ASSERT_EQ(answers.size(), addresses.size());

  int64_t agreeBoundaries = 0;
  int64_t agreeRandom = 0;
  int64_t disagreements = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string theirs = PeerAnswer(*peer, addresses[i]);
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
  RecordProperty("boundary_agreements", std::to_string(agreeBoundaries));
  RecordProperty("random_agreements", std::to_string(agreeRandom));
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace geodex::tools
