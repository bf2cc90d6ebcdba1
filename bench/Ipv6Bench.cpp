// geodex-bench-ipv6: IPv6 lookups in geodex::Database against libmaxminddb on the same keys,
// with the size of each file.
//
//   geodex-bench-ipv6 [--data=FOLDER] [Google Benchmark flags]
//
// FOLDER (GEODEX_BENCH_DATA; default the fetched set in .cache/, scripts/fetch-data.sh --mmdb)
// holds the IPv4 and IPv6 CSV editions, from which a format 2 database is built in memory,
// and the combined MMDB edition (geo-whois-asn-country.mmdb). Both contenders get the same
// 1,048,576 keys (mt19937_64, seed 20261218) as 16-byte addresses made ready beforehand, in
// two sets: "global", uniform over 2000::/3 where every row of the source lies, and "ranges",
// a uniform address inside a uniformly chosen source row (many short rows, so deep in both
// structures). Each figure is the fastest of the repetitions; the summary gives the ratios,
// then the sizes and the time Open takes to build the IPv6 table from the checked file.
//
// Text lookups take the "global" keys as text, half in the shortest form and half with every
// group written out in four digits (the forms logs and services hand over), one after another
// in one buffer as lines of a file lie, each followed by a NUL: Database::Lookup
// on the text, the grammar's reading alone, and libmaxminddb's MMDB_lookup_string with the
// country code, against Find on the same addresses as numbers; the target is 40 ns a lookup.
#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "builder/DatabaseBuilder.h"
#include "builder/SourceTable.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "geodex/Extension.h"
#include "geodex/Ipv6Table.h"

namespace {

using geodex::Uint128;

// At 16 bytes a key, one set takes 16 MiB, and the same set as sockaddr_in6 takes 28 MiB.
constexpr std::size_t kKeyCount = std::size_t{1} << 20;
constexpr uint64_t kSeed = 20261218;

// The state all the benchmarks read through gBench. main fills it before the first one runs, and
// the benchmarks don't change the keys or texts. The string_view members point into the string
// beside them, so that string must not grow or be replaced once its views exist.
struct TBench {
  std::shared_ptr<const geodex::Database> db;
  MMDB_s mmdb{};
  bool mmdbOpen = false;
  // Keyed by the set's name, "global" or "ranges", which is also the tail of the benchmark names.
  // main holds references to both vectors while it fills them; a map keeps such references valid
  // when another entry is added.
  std::map<std::string, std::vector<Uint128>> keys;
  // The same keys at the same indices, converted beforehand so that the conversion stays out of
  // the timed loop.
  std::map<std::string, std::vector<sockaddr_in6>> sockets;
  std::string textBytes;                // the "global" keys as text
  std::vector<std::string_view> texts;  // in textBytes
  // The "global" keys again, but with the four groups before the last one zeroed in one key of
  // four, so that the shortest form has a "::" to write.
  std::vector<Uint128> formKeys;
  std::string formBytes;
  std::vector<std::string_view> formTexts;  // formKeys as text, in formBytes
  std::string text4Bytes;
  std::vector<std::string_view> texts4;  // dotted IPv4 addresses, in text4Bytes
  int64_t fileBytes = 0;
  int64_t mmdbBytes = 0;
  int64_t ranges6 = 0;
  int64_t ranges4 = 0;
  std::size_t table6Bytes = 0;
  double table6Milliseconds = 0;  // fastest of kTableBuilds
};
// The first build also pays for fresh memory and cold caches, so one build alone would say little
// about the table.
constexpr int kTableBuilds = 5;
TBench* gBench = nullptr;

// Reads lines of the form first,last,CC with no header and no quotes. The first line that doesn't
// fit, an empty one included, ends the program with status 2, so the benchmark never runs on part
// of a source.
std::vector<geodex::tools::TRow6> ReadIpv6Csv(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<geodex::tools::TRow6> rows;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t comma = line.find(',');
    // With no comma in the line, comma + 1 wraps round to 0, this search fails as well, and the
    // test on second below rejects the line.
    const std::size_t second = line.find(',', comma + 1);
    geodex::tools::TRow6 row{0, 0, {'-', '-'}, false};
    // The size test asks for exactly two characters after the second comma: in "2001::,2001::f,JP"
    // that comma is at 14 and the size is 17. It comes before the parsing, so the substr calls run
    // only when both commas exist. A carriage return at the end makes the line one too long.
    if (second == std::string::npos || line.size() != second + 3 ||
        !geodex::ParseIpv6(std::string_view(line).substr(0, comma), row.first) ||
        !geodex::ParseIpv6(std::string_view(line).substr(comma + 1, second - comma - 1),
                           row.last)) {
      std::fprintf(stderr, "geodex-bench-ipv6: %s: not a row: %s\n", file.c_str(), line.c_str());
      std::exit(2);
    }
    row.code = geodex::tools::MakeCode(std::string_view(line).substr(second + 1));
    rows.push_back(row);
  }
  return rows;
}

// Gives libmaxminddb its keys in the type it takes, index for index with the input. The vector
// starts out zeroed, so port, flow and scope stay 0; WriteIpv6 fills in the address bytes.
std::vector<sockaddr_in6> Sockets(const std::vector<Uint128>& keys) {
  std::vector<sockaddr_in6> sockets(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sockets[i].sin6_family = AF_INET6;
    geodex::WriteIpv6(reinterpret_cast<char*>(sockets[i].sin6_addr.s6_addr), keys[i]);
  }
  return sockets;
}

// Times the lookup by number, with no text involved. Its "global" run is also the figure that the
// summary sets the text lookups against.
void BM_DatabaseFind6(benchmark::State& state, const std::string& set) {
  const std::vector<Uint128>& keys = gBench->keys.at(set);
  std::size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    geodex::Match6 match;
    // Adding up the results and handing over match keep the compiler from dropping a lookup whose
    // answer is otherwise unused.
    found += gBench->db->Find(keys[i], match);
    benchmark::DoNotOptimize(match);
    // The index wraps by a comparison, since a remainder would put a division into each timed
    // lookup. The other loops here do the same.
    if (++i == keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  // One iteration is one item. The reporter works out nanoseconds from items_per_second, so a
  // benchmark that leaves this call out would be missing from the summary.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The lookup and the country code, as a service would take it.
void BM_MmdbLookup6(benchmark::State& state, const std::string& set) {
  const std::vector<sockaddr_in6>& sockets = gBench->sockets.at(set);
  std::size_t i = 0;
  for (auto _ : state) {
    int error = 0;
    MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(&gBench->mmdb, reinterpret_cast<const sockaddr*>(&sockets[i]), &error);
    MMDB_entry_data_s data{};
    // On a miss there is no entry to read, and data stays zeroed. The path into the record is a
    // variable argument list, which the closing nullptr ends.
    if (result.found_entry) MMDB_get_value(&result.entry, &data, "country_code", nullptr);
    benchmark::DoNotOptimize(data);
    if (++i == sockets.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Every group in four digits: "2001:0db8:0000:...".
std::string Exploded(Uint128 address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int group = 0; group < 8; ++group) {
    if (group != 0) text += ':';
    for (int digit = 0; digit < 4; ++digit) {
      // The first digit comes from bits 124 to 127 and the last, with group 7 and digit 3, from a
      // shift of 124 - 112 - 12 = 0. The text is always 39 characters long: 32 digits and 7
      // colons.
      text += kDigits[static_cast<unsigned>(address >> (124 - 16 * group - 4 * digit)) & 0xfu];
    }
  }
  return text;
}

// Texts one after another in one buffer, as lines of a file lie, each followed by a NUL.
std::vector<std::string_view> Lay(const std::vector<std::string>& texts, std::string& bytes) {
  // All texts go in before the first view is taken, because a growing string may move its bytes.
  // bytes must come in empty, as the offsets below count from 0, and must outlive the views.
  for (const std::string& text : texts) bytes.append(text).push_back('\0');
  std::vector<std::string_view> views;
  std::size_t at = 0;
  for (const std::string& text : texts) {
    views.emplace_back(bytes.data() + at, text.size());
    // The extra 1 steps over the NUL: after a text of 3 characters at 0, the next one starts at 4.
    at += text.size() + 1;
  }
  return views;
}

// The keys in the forms named atop, in turn.
std::vector<std::string> Forms(const std::vector<Uint128>& keys) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Uint128 key = keys[i];
    std::string text;
    // Five forms in turn: shortest, exploded, shortest in capitals, exploded in mixed case, and
    // the last 32 bits as a dotted IPv4 address.
    switch (i % 5) {
      case 0:
        text = geodex::FormatIpv6(key);
        break;
      case 1:
        text = Exploded(key);
        break;
      case 2:
        text = geodex::FormatIpv6(key);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case 3:
        text = Exploded(key);
        // Every second character is raised, counting the colons, so the pattern flips from one
        // group to the next: "abcd:abcd" becomes "AbCd:aBcD".
        for (std::size_t at = 0; at < text.size(); at += 2) {
          text[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        }
        break;
      default: {
        // The groups before the IPv4 address as the shortest form writes them: it ends
        // ":ffff:ffff", or for an IPv4-mapped address "::ffff:255.255.255.255".
        const auto low = static_cast<uint32_t>(key);
        text = geodex::FormatIpv6(key | 0xffffffffu);
        text.resize(text.find('.') == std::string::npos ? text.size() - 9 : text.rfind(':') + 1);
        text += std::to_string(low >> 24) + "." + std::to_string(low >> 16 & 0xffu) + "." +
                std::to_string(low >> 8 & 0xffu) + "." + std::to_string(low & 0xffu);
        break;
      }
    }
    texts.push_back(text);
  }
  return texts;
}

// The timed loop shared by the mixed IPv6 forms and the IPv4 texts: Database::Lookup on each text
// in turn, starting over at the end. texts must not be empty, as the first is read before any
// check.
void RunLookupText(benchmark::State& state, const std::vector<std::string_view>& texts) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gBench->db->Lookup(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What Database::Lookup did before the fast reading: the plain one, then the number's lookup.
void BM_PlainLookupText6(benchmark::State& state) {
  const std::vector<std::string_view>& texts = gBench->texts;
  std::size_t i = 0;
  for (auto _ : state) {
    Uint128 address = 0;
    // The texts come from FormatIpv6 and Exploded, so a refusal means that writer and reader
    // disagree, and a timing of that would be worthless.
    if (!geodex::ParseIpv6(texts[i], address)) std::abort();
    benchmark::DoNotOptimize(gBench->db->Lookup6(address));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DatabaseLookupText6Forms(benchmark::State& state) {
  RunLookupText(state, gBench->formTexts);
}

void BM_DatabaseLookupText4(benchmark::State& state) { RunLookupText(state, gBench->texts4); }

// The same addresses in the same order as BM_DatabaseLookupText6Forms, but as numbers, so the gap
// between the two is roughly the price of reading the text.
void BM_DatabaseFind6Forms(benchmark::State& state) {
  const std::vector<Uint128>& keys = gBench->formKeys;
  std::size_t i = 0;
  for (auto _ : state) {
    geodex::Match6 match;
    benchmark::DoNotOptimize(gBench->db->Find(keys[i], match));
    benchmark::DoNotOptimize(match);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DatabaseLookupText6(benchmark::State& state) {
  const std::vector<std::string_view>& texts = gBench->texts;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gBench->db->Lookup(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The reading without the lookup. It takes the same texts as BM_DatabaseLookupText6, which shows
// how much of that time goes to the grammar.
void BM_ParseAddressText6(benchmark::State& state) {
  const std::vector<std::string_view>& texts = gBench->texts;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geodex::ParseAddressText(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MmdbLookupString6(benchmark::State& state) {
  const std::vector<std::string_view>& texts = gBench->texts;
  std::size_t i = 0;
  for (auto _ : state) {
    int gaiError = 0;
    int error = 0;
    MMDB_lookup_result_s result =
        MMDB_lookup_string(&gBench->mmdb, texts[i].data(), &gaiError, &error);
    MMDB_entry_data_s data{};
    if (result.found_entry) MMDB_get_value(&result.entry, &data, "country_code", nullptr);
    benchmark::DoNotOptimize(data);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

using TSummaryReporter = geodex::bench::TFastestRunsReporter;

}  // namespace

// Finds the data, builds the database, draws the keys and lays out their texts, and only then
// registers and runs the benchmarks, which read all this through gBench. Missing data or an MMDB
// that won't open gives status 2; a missed target is printed but still gives 0.
int main(int argc, char** argv) {
  std::filesystem::path folder;
  // --data= wins over the environment variable, which wins over the default folder.
  if (const char* env = std::getenv("GEODEX_BENCH_DATA")) folder = env;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--data=", 0) == 0) {
      folder = argv[i] + 7;
      // Closes the gap in argv, so that benchmark::Initialize sees its own flags and not this one.
      // Only the first --data= is taken.
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (folder.empty())
    folder = std::filesystem::path(GEODEX_SOURCE_DIR) / ".cache/geo-whois-asn-country";
  const auto csv4 = folder / "geo-whois-asn-country-ipv4.csv";
  const auto csv6 = folder / "geo-whois-asn-country-ipv6.csv";
  const auto mmdbFile = folder / "geo-whois-asn-country.mmdb";
  // All three files are looked for before any of the slow work starts.
  for (const auto& file : {csv4, csv6, mmdbFile}) {
    if (!std::filesystem::exists(file)) {
      std::fprintf(stderr, "geodex-bench-ipv6: %s is missing; scripts/fetch-data.sh --mmdb\n",
                   file.c_str());
      return 2;
    }
  }
  TBench bench;
  gBench = &bench;
  // Kept for the whole run: the IPv6 map is built from these rows, and the "ranges" keys are drawn
  // from them.
  const std::vector<geodex::tools::TRow6> rows6 = ReadIpv6Csv(csv6);
  {
    const geodex::tools::TRangeMap map4(geodex::tools::LoadSource(csv4.string(), {}).rows,
                                        geodex::tools::kDefaultGapCode);
    const geodex::tools::TRangeMap6 map6(rows6, geodex::tools::kDefaultGapCode);
    std::string bytes = geodex::tools::BuildDatabase(
        geodex::tools::TDatabaseContent{map4, &map6, {}}, geodex::tools::kDefaultRecordsPerBlock);
    bench.fileBytes = static_cast<int64_t>(bytes.size());
    bench.db = geodex::Database::FromBytes(bytes, "combined");
    bench.ranges4 = bench.db->RangeCount();
    bench.ranges6 = bench.db->RangeCount6();
    // The IPv6 table as Open builds it, from the extension of the file it has checked.
    const geodex::format::TExtension extension = geodex::format::LocateExtension(bytes);
    // Each pass builds a fresh table from the same extension bytes. The clock is read before the
    // table goes out of scope, so its destruction isn't counted.
    for (int i = 0; i < kTableBuilds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const geodex::TIpv6Table table(extension.data6);
      const double milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      // The first pass assigns outright, since the initial 0 would win every comparison.
      bench.table6Milliseconds =
          i == 0 ? milliseconds : std::min(bench.table6Milliseconds, milliseconds);
      bench.table6Bytes = table.MemoryBytes();
    }
  }
  bench.mmdbBytes = static_cast<int64_t>(std::filesystem::file_size(mmdbFile));
  if (MMDB_open(mmdbFile.c_str(), MMDB_MODE_MMAP, &bench.mmdb) != MMDB_SUCCESS) {
    std::fprintf(stderr, "geodex-bench-ipv6: libmaxminddb cannot open %s\n", mmdbFile.c_str());
    return 2;
  }
  // One generator serves the IPv6 keys, the choice of rows and then the IPv4 texts, so an extra
  // draw anywhere changes everything drawn after it.
  std::mt19937_64 random(kSeed);
  std::vector<Uint128>& global = bench.keys["global"];
  std::vector<Uint128>& inRanges = bench.keys["ranges"];
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const Uint128 value = Uint128{random()} << 64 | random();
    // The shift clears the top three bits and bit 125 makes them 001, the prefix of 2000::/3. A
    // value of 0 gives 2000::, and one with all bits set gives an address starting with 3fff.
    global.push_back(value >> 3 | Uint128{1} << 125);
    const geodex::tools::TRow6& row = rows6[random() % rows6.size()];
    const Uint128 width = row.last - row.first;
    // A row holds width + 1 addresses, both ends included: with width 15, value % 16 picks an
    // offset from 0 to 15. For a row over the whole address space width + 1 would wrap to 0 and
    // divide by zero, so there the value itself is the key.
    inRanges.push_back(width == geodex::kIpv6Top ? value : row.first + value % (width + 1));
  }
  for (const auto& [set, keys] : bench.keys) bench.sockets[set] = Sockets(keys);
  std::vector<std::size_t> textAt;
  for (std::size_t i = 0; i < global.size(); ++i) {
    // Offsets are noted first and views made in a second loop, because textBytes may move while it
    // grows.
    textAt.push_back(bench.textBytes.size());
    bench.textBytes += i % 2 == 0 ? geodex::FormatIpv6(global[i]) : Exploded(global[i]);
    bench.textBytes += '\0';
  }
  for (std::size_t i = 0; i < textAt.size(); ++i) {
    // A text ends one byte before the next one starts, or before the end of the buffer for the
    // last; the 1 taken off below is its NUL, which MMDB_lookup_string relies on.
    const std::size_t end = i + 1 < textAt.size() ? textAt[i + 1] : bench.textBytes.size();
    bench.texts.emplace_back(bench.textBytes.data() + textAt[i], end - textAt[i] - 1);
  }

  for (std::size_t i = 0; i < global.size(); ++i) {
    // The mask clears bits 16 to 79, which are groups 4 to 7 of the eight. Every fourth key is
    // cleared while Forms goes round in fives, so over 20 keys each form meets both kinds.
    bench.formKeys.push_back(i % 4 == 3 ? global[i] & ~(Uint128{0xffffffffffffffffu} << 16)
                                        : global[i]);
  }
  bench.formTexts = Lay(Forms(bench.formKeys), bench.formBytes);
  {
    std::vector<std::string> texts4;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      const auto address = static_cast<uint32_t>(random());
      texts4.push_back(std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xffu) +
                       "." + std::to_string(address >> 8 & 0xffu) + "." +
                       std::to_string(address & 0xffu));
    }
    bench.texts4 = Lay(texts4, bench.text4Bytes);
  }

  // The names built here must match those the summary asks for, as the reporter finds its figures
  // by name.
  for (const std::string set : {"global", "ranges"}) {
    benchmark::RegisterBenchmark(("BM_DatabaseFind6/" + set).c_str(), BM_DatabaseFind6, set);
    benchmark::RegisterBenchmark(("BM_MmdbLookup6/" + set).c_str(), BM_MmdbLookup6, set);
  }
  benchmark::RegisterBenchmark("BM_DatabaseLookupText6", BM_DatabaseLookupText6);
  benchmark::RegisterBenchmark("BM_PlainLookupText6", BM_PlainLookupText6);
  benchmark::RegisterBenchmark("BM_ParseAddressText6", BM_ParseAddressText6);
  benchmark::RegisterBenchmark("BM_DatabaseLookupText6Forms", BM_DatabaseLookupText6Forms);
  benchmark::RegisterBenchmark("BM_DatabaseFind6Forms", BM_DatabaseFind6Forms);
  benchmark::RegisterBenchmark("BM_DatabaseLookupText4", BM_DatabaseLookupText4);
  benchmark::RegisterBenchmark("BM_MmdbLookupString6", BM_MmdbLookupString6);
  // Flags such as a filter take effect when the benchmarks run, so registering them before this
  // call is fine.
  benchmark::Initialize(&argc, argv);
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nIPv6 lookups, %zu keys each (seed %llu)\n", kKeyCount,
              static_cast<unsigned long long>(kSeed));
  std::printf("  %-8s %14s %16s %10s\n", "keys", "Database ns", "libmaxminddb ns", "ratio");
  for (const std::string set : {"global", "ranges"}) {
    // A benchmark left out by a filter has no figure and counts as 0 here; the tests on theirs
    // below then avoid a division by zero.
    const double ours = reporter.Of("BM_DatabaseFind6/" + set).value_or(0);
    const double theirs = reporter.Of("BM_MmdbLookup6/" + set).value_or(0);
    std::printf("  %-8s %14.1f %16.1f %10.2f  %s\n", set.c_str(), ours, theirs,
                theirs > 0 ? ours / theirs : 0.0,
                theirs > 0 && ours / theirs <= 0.3 ? "(<= 0.3: met)" : "(<= 0.3: MISSED)");
  }
  {
    // The same rule as above: 0 stands for "did not run", and the text > 0 test keeps that from
    // passing as a met target.
    const double text = reporter.Of("BM_DatabaseLookupText6").value_or(0);
    const double parse = reporter.Of("BM_ParseAddressText6").value_or(0);
    const double find = reporter.Of("BM_DatabaseFind6/global").value_or(0);
    const double mmdb = reporter.Of("BM_MmdbLookupString6").value_or(0);
    std::printf("\nIPv6 text lookups, the global keys as text (half shortest, half exploded)\n");
    std::printf("  Database::Lookup(text) %8.1f ns  (x %.2f Find, x %.2f MMDB_lookup_string)  %s\n",
                text, find > 0 ? text / find : 0.0, mmdb > 0 ? text / mmdb : 0.0,
                text > 0 && text <= 40 ? "(<= 40 ns: met)" : "(<= 40 ns: MISSED)");
    std::printf("  ParseAddressText alone %8.1f ns\n", parse);
    const double plain = reporter.Of("BM_PlainLookupText6").value_or(0);
    std::printf("  plain ParseIpv6 + Lookup6 %5.1f ns  (Database::Lookup x %.2f of it)\n", plain,
                plain > 0 ? text / plain : 0.0);
    const double forms = reporter.Of("BM_DatabaseLookupText6Forms").value_or(0);
    const double formsFind = reporter.Of("BM_DatabaseFind6Forms").value_or(0);
    std::printf("  forms: Database::Lookup(text) %5.1f ns, Find on the numbers %5.1f ns  %s\n",
                forms, formsFind,
                forms > 0 && forms <= 40 ? "(<= 40 ns: met)" : "(<= 40 ns: MISSED)");
    std::printf("  IPv4 text: Database::Lookup(text) %5.1f ns\n",
                reporter.Of("BM_DatabaseLookupText4").value_or(0));
    std::printf("  Find on the numbers    %8.1f ns\n", find);
    std::printf("  MMDB_lookup_string     %8.1f ns\n", mmdb);
  }
  // Worked out from the number of ranges, not measured, so it must follow the file format. The
  // division rounds up: 10,000 ranges give (9,999 + 4,095) / 4,096 = 3, hence 8 + 36 + 60,000 =
  // 60,044 bytes. What the file holds beyond this is printed as the extension.
  const int64_t ipv4Bytes = 8 + (bench.ranges4 - 1 + 4095) / 4096 * 12 + bench.ranges4 * 6;
  std::printf(
      "\nsize: %lld IPv4 ranges, %lld IPv6 ranges; file %lld bytes (IPv4 part %lld, "
      "extension %lld: %.1f bytes per IPv6 range); combined MMDB %lld bytes (x %.2f)\n",
      static_cast<long long>(bench.ranges4), static_cast<long long>(bench.ranges6),
      static_cast<long long>(bench.fileBytes), static_cast<long long>(ipv4Bytes),
      static_cast<long long>(bench.fileBytes - ipv4Bytes),
      static_cast<double>(bench.fileBytes - ipv4Bytes) / static_cast<double>(bench.ranges6),
      static_cast<long long>(bench.mmdbBytes),
      static_cast<double>(bench.fileBytes) / static_cast<double>(bench.mmdbBytes));
  // The table's size and build time come from the separate builds above, while the total is that
  // of the database the lookups used.
  std::printf(
      "Database memory: %zu bytes; its IPv6 table %zu (%.2f bytes per IPv6 range), "
      "built in %.1f ms (fastest of %d)\n",
      bench.db->MemoryBytes(), bench.table6Bytes,
      static_cast<double>(bench.table6Bytes) / static_cast<double>(bench.ranges6),
      bench.table6Milliseconds, kTableBuilds);
  // The mapping has to stay open until the last MMDB lookup is done.
  MMDB_close(&bench.mmdb);
  return 0;
}
