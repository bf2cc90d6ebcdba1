/*
 * Supplies the benchmarks with their input files, a scratch folder, lookup keys and a flat table
 * to compare against. Paths are settled first, by flag, then environment, then default, and an
 * empty result is left for the caller to handle. The table's constructor checks the database bytes
 * and sets up what its unchecked search methods rely on. The key functions turn one list of
 * addresses into binary and text forms, so that position i means the same address in each.
 */
#include "BenchData.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "geodex/DatabaseFormat.h"
#include "geodex/Geodex.h"

namespace geodex::bench {
namespace {

namespace fs = std::filesystem;

const std::string kRoot = GEODEX_SOURCE_DIR;
const std::string kFullSource =
    kRoot + "/.cache/geo-whois-asn-country/geo-whois-asn-country-ipv4.csv";
const std::string kExtractSource =
    kRoot + "/datasets/geo-whois-asn-country/geo-whois-asn-country-ipv4-extract.csv";
const std::string kBuiltDatabase = kRoot + "/data/geodex.dat";
const std::string kFullMmdb =
    kRoot + "/.cache/geo-whois-asn-country/geo-whois-asn-country-ipv4.mmdb";

// The value of --name=VALUE, taken out of argv; else the environment variable; else "".
std::string TakeOption(int& argc, char** argv, std::string_view name, const char* variable) {
  // Arguments that do not match are moved down over those taken out, so argc and argv stay
  // contiguous for the next parser. The last occurrence of a repeated flag wins. An explicit empty
  // value such as --db= still counts as found: it hides the environment variable, and the caller's
  // default then applies.
  const std::string prefix = "--" + std::string(name) + "=";
  std::string value;
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, prefix.size()) == prefix) {
      value = std::string(arg.substr(prefix.size()));
      found = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!found) {
    if (const char* fromEnvironment = std::getenv(variable)) value = fromEnvironment;
  }
  return value;
}

bool IsFile(const std::string& path) {
  std::error_code error;
  // The overload with an error code makes a missing or unreadable path come back as false instead
  // of throwing.
  return fs::is_regular_file(path, error);
}

}  // namespace

bool InitializeBenchmarks(int argc, char** argv) {
  // Defaults first, so that the same flags given on the command line win.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

TBenchFiles FindBenchFiles(int& argc, char** argv) {
  TBenchFiles files;
  files.source = TakeOption(argc, argv, "source", "GEODEX_BENCH_SOURCE");
  files.database = TakeOption(argc, argv, "db", "GEODEX_BENCH_DB");
  files.mmdb = TakeOption(argc, argv, "mmdb", "GEODEX_BENCH_MMDB");
  // The extract is taken without a check, so a missing one shows up only when the source is
  // loaded. The database and MMDB defaults are set only if the files exist; otherwise their paths
  // stay empty, which Prepare reads as build one and skip.
  if (files.source.empty()) files.source = IsFile(kFullSource) ? kFullSource : kExtractSource;
  if (files.database.empty() && IsFile(kBuiltDatabase)) files.database = kBuiltDatabase;
  if (files.mmdb.empty() && IsFile(kFullMmdb)) files.mmdb = kFullMmdb;
  return files;
}

TWorkDir::TWorkDir() {
  std::string pattern = (fs::temp_directory_path() / "geodex-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so after success the pattern holds the real
  // folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  FPath = pattern;
}

TWorkDir::~TWorkDir() {
  std::error_code error;
  // The error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(FPath, error);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open as well, because a stream that did not open ignores the write
  // and stays in its failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

TFlatTable::TFlatTable(std::string_view database) {
  using namespace geodex::format;
  if (database.size() < static_cast<std::size_t>(kHeaderSize)) {
    throw std::runtime_error("the database is shorter than its header");
  }
  // The sizes are widened to 64 bits so that their sum with the header cannot overflow, and
  // negative ones are refused before the sum is converted to an unsigned type.
  const int64_t indexSize = ReadInt32(database.data() + kIndexSizeOffset);
  const int64_t dataSize = ReadInt32(database.data() + kDataSizeOffset);
  if (indexSize < 0 || dataSize < 0 ||
      static_cast<std::size_t>(kHeaderSize + indexSize + dataSize) > database.size()) {
    throw std::runtime_error("the database's sizes do not fit the file");
  }
  // A well-formed data section is every record in address order, terminal included.
  const char* data = database.data() + kHeaderSize + indexSize;
  // A tail shorter than one record is left out. The searches need the starts in ascending order,
  // which is taken from the file and not checked here.
  for (int64_t at = 0; at + kRecordSize <= dataSize; at += kRecordSize) {
    FStarts.push_back(ReadAddress(data + at + kRecordStartOffset));
    FCodes.push_back({data[at + kRecordCodeOffset], data[at + kRecordCodeOffset + 1]});
  }
  // A first start of 0 gives each address a floor. Without it, Find could compute index -1 for an
  // address below the first start.
  if (FStarts.empty() || FStarts.front() != 0) {
    throw std::runtime_error("the database does not start at 0.0.0.0");
  }
  // One forward walk fills the table, since the floor only rises with the prefix. With starts 0,
  // 0x10000 and 0x18000, prefixes 0, 1 and 2 get indexes 0, 1 and 2. FindByPrefix for 0x19000 then
  // searches indexes 1 to 2 and ends at 2.
  std::size_t at = 0;
  for (uint64_t prefix = 0; prefix < (uint64_t{1} << 16); ++prefix) {
    while (at + 1 < FStarts.size() && FStarts[at + 1] <= prefix << 16) ++at;
    FPrefixes.push_back(static_cast<uint32_t>(at));
  }
  // This extra entry lets FindByPrefix read prefix + 1 for prefix 65535 too.
  FPrefixes.push_back(static_cast<uint32_t>(FStarts.size() - 1));
}

std::vector<uint32_t> RandomAddresses(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint32_t> addresses(count);
  // The generator yields 32-bit values, so each address is one draw. A standard distribution could
  // give different numbers in different libraries.
  for (uint32_t& address : addresses) address = static_cast<uint32_t>(generator());
  return addresses;
}

std::string BinaryKeys(const std::vector<uint32_t>& addresses) {
  std::string keys(addresses.size() * 4, '\0');
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Key i starts at byte 4 * i, the stride that Key and KeyCount use.
    format::WriteAddress(keys.data() + 4 * i, addresses[i]);
  }
  return keys;
}

std::vector<std::string> TextKeys(const std::vector<uint32_t>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  char binary[4];
  for (uint32_t address : addresses) {
    format::WriteAddress(binary, address);
    texts.push_back(TGeodex::bin2a(std::string_view(binary, 4)).ToStdString());
  }
  return texts;
}

}  // namespace geodex::bench
