// The builder's source parsers on any text, then what the builder makes of the rows: the
// range map and the database bytes. The parser raises only ESourceError, counts every line
// once, reports each skipped row with its file and line, and gives rows whose ends fit their
// family and read back from their own text (IPv6 rows through a CSV line of IPv6 text); the
// IPv4 map covers the address space without gaps, overlaps or equal neighbours and answers as
// the rows say (the later row winning); and the database built from it passes the verifier
// against the map.
//
// With bit 6 of the control byte, the rest is an MMDB file instead, read as a source through
// libmaxminddb: it raises only ESourceError naming the file, and its rows pass the same checks.
//
// Input: one control byte (format in bits 0-1, skip bad rows in bit 2, records per block in
// bits 3-5, MMDB in bit 6), then the source text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "builder/DatabaseBuilder.h"
#include "builder/MmdbSource.h"
#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "builder/Verifier.h"
#include "fuzz/FuzzCheck.h"
#include "geodex/Exceptions.h"

namespace {

using geodex::fuzzing::Fail;
using namespace geodex::tools;
using geodex::FormatAddress;
using geodex::FormatIpv6;

constexpr std::string_view kFileName = "fuzz.src";
constexpr TCountryCode kGap = {'-', '-'};

// The code IPv4 rows give an address: the last row that covers it.
TCountryCode NaiveCode(const std::vector<TSourceRow>& rows, uint32_t address) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->family == TFamily::kIpv4 && row->first <= address && address <= row->last) {
      return row->noCountry ? kGap : row->code;
    }
  }
  return kGap;
}

// An IPv6 row written back as CSV text parses to the same row.
void CheckIpv6RoundTrip(const TSourceRow& row) {
  const std::string code =
      row.noCountry ? std::string(CodeView(kGap)) : std::string(CodeView(row.code));
  const std::string line = FormatIpv6(row.first) + "," + FormatIpv6(row.last) + "," + code + "\n";
  TSourceOptions options;
  options.format = TSourceFormat::kCsv;
  TSourceTable again;
  try {
    again = ParseSource(kFileName, line, options);
  } catch (const ESourceError& error) {
    Fail("an IPv6 row does not read back: " + line + error.Message());
  }
  const TSourceRow& back = again.rows.at(0);
  if (back.family != TFamily::kIpv6 || back.first != row.first || back.last != row.last ||
      back.code != row.code || back.noCountry != row.noCountry) {
    Fail("an IPv6 row reads back otherwise: " + line);
  }
}

void CheckMap(const TRangeMap& map, const std::vector<TSourceRow>& rows) {
  const std::vector<TRange>& ranges = map.Ranges();
  if (ranges.empty() || ranges.front().first != 0 || ranges.back().last != 0xffffffffu) {
    Fail("the map does not span 0.0.0.0 to 255.255.255.255");
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) Fail("a range ends before it starts");
    if (i > 0 && ranges[i].first != ranges[i - 1].last + 1) Fail("ranges leave a gap or overlap");
    if (i > 0 && ranges[i].code == ranges[i - 1].code) Fail("equal neighbours not merged");
  }
  // Each row's ends and the addresses beside them answer as the rows say.
  for (const TSourceRow& row : rows) {
    if (row.family != TFamily::kIpv4) continue;
    const auto first = static_cast<uint32_t>(row.first);
    const auto last = static_cast<uint32_t>(row.last);
    for (uint32_t address : {first, last, first - 1, last + 1}) {
      if (map.CodeOf(address) != NaiveCode(rows, address)) {
        Fail("the map answers " + FormatAddress(address) + " unlike the rows");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const TSourceFormat kFormats[] = {TSourceFormat::kAuto, TSourceFormat::kCsv,
                                           TSourceFormat::kIp2Location, TSourceFormat::kDelegated};
  TSourceOptions options;
  options.format = kFormats[control & 3];
  options.skipBadRows = (control & 4) != 0;
  int64_t reported = 0;
  options.onBadRow = [&](const std::string& message) {
    ++reported;
    if (message.rfind(std::string(kFileName) + ":", 0) != 0)
      Fail("bad row without its file: " + message);
  };
  const bool mmdb = (control & 0x40) != 0;
  TSourceTable table;
  try {
    if (mmdb) {
      // libmaxminddb opens files by name: the bytes go to one file per fuzzing process.
      static const struct TScratch {
        std::string path = "/tmp/geodex-fuzz-" + std::to_string(::getpid()) + ".mmdb";
        ~TScratch() { std::remove(path.c_str()); }
      } scratch;
      const std::string& path = scratch.path;
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(text.data(), static_cast<std::streamsize>(text.size()));
      table.counts = ReadMmdbFile(kFileName, path, options, table.rows);
      // Each network gives one row, but for the one network that holds :: and all of ::/96
      // (a prefix shorter than 96 bits), which gives an IPv4 row beside its IPv6 one.
      const int64_t extraRows = table.counts.used + table.counts.skipped - table.counts.networks;
      if (extraRows != 0 && extraRows != 1) Fail("MMDB networks miscounted");
      table.counts.read = table.counts.used + table.counts.skipped;
    } else {
      table = ParseSource(kFileName, text, options);
    }
  } catch (const ESourceError& error) {
    if (error.Message().rfind(std::string(kFileName) + ":", 0) != 0) {
      Fail("source error without its file: " + error.Message());
    }
    return 0;
  } catch (...) {
    Fail("the parser raised something other than ESourceError");
  }
  const TSourceCounts& counts = table.counts;
  if (counts.used != static_cast<int64_t>(table.rows.size())) Fail("used rows miscounted");
  if (counts.read != counts.used + counts.ignored + counts.skipped)
    Fail("a line counted twice or never");
  if (counts.skipped != reported) Fail("skipped rows not all reported");
  if (!options.skipBadRows && counts.skipped != 0) Fail("rows skipped without asking");
  int64_t ipv6Rows = 0;
  for (const TSourceRow& row : table.rows) {
    if (row.first > row.last) Fail("a row ends before it starts");
    if (row.family == TFamily::kIpv4 && row.last > kTopIpv4) Fail("an IPv4 row past 32 bits");
    if (row.family == TFamily::kIpv6) ++ipv6Rows;
    if (!row.noCountry &&
        !(row.code[0] >= 'A' && row.code[0] <= 'Z' && row.code[1] >= 'A' && row.code[1] <= 'Z')) {
      Fail("a country code that is not two upper-case letters");
    }
  }
  if (counts.usedIpv6 != ipv6Rows) Fail("IPv6 rows miscounted");

  const TRangeMap map(table.rows, kGap);
  CheckMap(map, table.rows);
  const int32_t recordsPerBlock = static_cast<int32_t>((control >> 3) & 7) + 1;
  const std::string database = BuildDatabase(map, recordsPerBlock);
  const TVerifyResult verdict = VerifyDatabase(database, &map);
  if (!verdict.ok) Fail("the built database fails its check: " + verdict.message);

  // Addresses read back as they are written.
  for (const TSourceRow& row : table.rows) {
    if (row.family == TFamily::kIpv6) {
      CheckIpv6RoundTrip(row);
      continue;
    }
    const auto first = static_cast<uint32_t>(row.first);
    uint32_t address = 0;
    std::string reason;
    if (!ParseDottedAddress(FormatAddress(first), address, reason) || address != first) {
      Fail("FormatAddress and ParseDottedAddress disagree on " + FormatAddress(first));
    }
  }
  return 0;
}
