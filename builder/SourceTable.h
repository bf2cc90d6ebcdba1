// Source tables: the address ranges and country codes that a database is built from, read
// from the layouts users have, IPv4 and IPv6 alike.
//
//   kCsv         start,end,code            inclusive range; dotted IPv4, IPv6 text or
//                                          unsigned integer addresses (ip-location-db,
//                                          DB-IP lite)
//                network/length,code       a CIDR block, IPv4 or IPv6
//   kIp2Location "start","end","CC","Name"  IP2Location LITE DB1, IPv4 or IPv6 edition:
//                                          quoted integer addresses; "-" means no country
//   kDelegated   registry|cc|type|start|value|date|status[|...]   RIR delegated statistics:
//                type ipv4 with value the address count, ipv6 with value the prefix length
//   kGeoLite2    network/length,geoname_id,registered_country_geoname_id,...  GeoLite2 Blocks
//                (IPv4 or IPv6), told by its header; codes from a Locations file
//                (GeoLite2Locations.h)
//   MMDB files are told by their content and read whole (MmdbSource.h).
//
// Families. A row is IPv4 or IPv6 as its addresses are written: dotted quads are IPv4, IPv6
// text is IPv6, both in the one grammar of addresses (geodex/AddressGrammar.h). IPv4-mapped text
// (::ffff:a.b.c.d) is IPv6: the row is an IPv6 row inside ::ffff:0:0/96, as written; the parser
// does not fold it into IPv4 (SplitFamilies, RangeMap.h, puts it where lookups answer it). A row
// whose two ends are of different families is a bad row. Integer addresses carry no family of their
// own: the first row of a source written in integers decides for all its integer rows, IPv6 when
// one of its ends is above 4294967295 (the IPv6 editions all start so), IPv4 otherwise.
//
// Codes. A country code is two ASCII letters, stored upper case, or the gap code (options),
// which like IP2Location's "-" makes a "no country" row; anything else is a bad row.
//
// Rows keep their file order, which decides overlaps (RangeMap.h). Lines that hold no range
// are ignored and counted: blank lines and "#" comments, a header line, and in delegated
// statistics the version lines, summary lines, AS number records and unassigned ranges (no
// country code). A UTF-8 byte-order mark before the first line is passed over. Any other line
// that does not parse, or is longer than kMaxSourceLine, is a bad row: ESourceError
// "<file>:<line>: <reason>", or, with skipBadRows, counted as skipped and reported through
// onBadRow. A bad field is quoted as a short prefix with control and non-ASCII bytes escaped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/SourceError.h"
#include "geodex/Ipv6Address.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"  // FormatAddress, for the sources' messages
#include "platform/Env.h"

namespace geodex::tools {

using TCountryCode = std::array<char, 2>;

inline TCountryCode MakeCode(std::string_view text) { return {text[0], text[1]}; }
inline std::string_view CodeView(const TCountryCode& code) { return {code.data(), 2}; }

// An address of either family as a number: an IPv4 address in the low 32 bits, an IPv6
// address whole, the first group in the top bits (geodex/Ipv6Address.h).
using TAddress = Uint128;

inline constexpr TAddress kTopIpv4 = 0xffffffffu;
inline constexpr TAddress kTopIpv6 = kIpv6Top;

enum class TFamily : uint8_t { kIpv4, kIpv6 };

enum class TSourceFormat { kAuto, kCsv, kIp2Location, kDelegated, kGeoLite2 };

class TGeonameTable;

struct TSourceRow {
  TAddress first;  // inclusive
  TAddress last;   // inclusive
  TCountryCode code;
  bool noCountry;  // an explicit "no country" row: answers the gap code
  TFamily family = TFamily::kIpv4;
};

struct TSourceCounts {
  int64_t read = 0;           // lines looked at
  int64_t used = 0;           // rows taken, of both families
  int64_t usedIpv6 = 0;       // of them, IPv6 rows
  int64_t ignored = 0;        // lines holding no range
  int64_t versionLines = 0;   // of them, delegated version lines (they start with a digit)
  int64_t skipped = 0;        // bad rows passed over
  int64_t mixedFamilies = 0;  // of them, rows whose ends are of different families
  // MMDB sources (MmdbSource.h): networks with data, of them those without a code at any
  // path (rows that answer the gap code), and aliases of the IPv4 tree passed over.
  int64_t networks = 0;
  int64_t uncoded = 0;
  int64_t aliases = 0;

  TSourceCounts& operator+=(const TSourceCounts& other);
};

struct TSourceFileCounts {
  std::string name;  // as given, or "(standard input)"
  TSourceCounts counts;
  int64_t size = 0;  // bytes read, as stored (a gzip file's compressed bytes)
};

struct TSourceTable {
  std::vector<TSourceRow> rows;          // in the order of the sources, each in file order
  TSourceCounts counts;                  // of all sources together
  std::vector<TSourceFileCounts> files;  // one per source, in order
};

struct TSourceOptions {
  TSourceFormat format = TSourceFormat::kAuto;
  bool skipBadRows = false;
  // A row with this code is a "no country" row.
  TCountryCode gapCode = {'-', '-'};
  // Called with "<file>:<line>: <reason>" for each skipped row.
  std::function<void(const std::string&)> onBadRow;
  // When set, each row goes to it, in table order, instead of into the table's rows (a build
  // hands them to a TRowStore, RangeMap.h); the counts are kept as ever.
  std::function<void(const TSourceRow&)> onRow;
  // Called now and then with the share of the source read so far, 0 to 1, when it is known.
  std::function<void(double)> onProgress;
  // What regular files are read through; the operating system's when null.
  TEnv* env = nullptr;
  // The data paths of an MMDB source's country code, tried in order, each a list of map
  // keys (MmdbSource.h); empty for the default.
  std::vector<std::vector<std::string>> mmdbPaths;
  // GeoLite2 Locations files (GeoLite2Locations.h), read before the sources.
  std::vector<std::string> locationFiles;
  // What they give each geoname_id; set by LoadSources.
  std::shared_ptr<const TGeonameTable> locations;
};

// Parses text, naming fileName in messages.
TSourceTable ParseSource(std::string_view fileName, std::string_view text,
                         const TSourceOptions& options);
// Reads and parses a source: a file, or standard input for "-", gzip-compressed or not (told
// by its first bytes). Opened shared, read once. Raises EFOpenError when it cannot be opened,
// EInOutError when a read fails, ESourceError for its content.
TSourceTable LoadSource(std::string_view fileName, const TSourceOptions& options);
// Several sources in one table, their rows in the order given, so that where rows of two
// sources overlap, the later source wins. Each source must hold a row; "-" may appear once.
TSourceTable LoadSources(const std::vector<std::string>& fileNames, const TSourceOptions& options);

// "12 lines read, 9 rows used (6 IPv4, 3 IPv6), 2 ignored (1 delegated version line), 1 bad
// row skipped (1 mixing address families)"; the parts in brackets after ignored and skipped
// only when they are not zero.
std::string DescribeCounts(const TSourceCounts& counts);

// The format a text is in, judged from its first row; kCsv when nothing tells.
TSourceFormat DetectFormat(std::string_view text);
// Comma-separated fields; a field in double quotes may hold commas and "" for a quote. False,
// with reason, when a quoted field is not closed or has more than blanks after its quote.
bool SplitQuoted(std::string_view line, std::vector<std::string>& fields, std::string& reason);

// "csv", "ip2location", "delegated", "geolite2" or "auto"; false for any other name.
bool ParseFormatName(std::string_view name, TSourceFormat& format);

// A dotted IPv4 address of the grammar (geodex/AddressGrammar.h). False when text is not one;
// reason then says why.
bool ParseDottedAddress(std::string_view text, uint32_t& address, std::string& reason);

// A row's country code: the gap code makes a "no country" row, two ASCII letters are stored
// upper case. False, with reason, for anything else.
bool ParseCountryCode(std::string_view text, TCountryCode gapCode, TSourceRow& row,
                      std::string& reason);

// "1,234,567"
std::string WithThousands(int64_t value);

}  // namespace geodex::tools
