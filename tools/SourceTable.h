// Source tables: the IPv4 ranges and country codes that a database is built from, read
// from the layouts users have.
//
//   kCsv         start,end,code            inclusive range; dotted or unsigned integer
//                                          addresses (ip-location-db, DB-IP lite)
//   kIp2Location "start","end","CC","Name"  IP2Location LITE DB1: quoted integer addresses;
//                                          the code "-" means no country (the gap code)
//   kDelegated   registry|cc|ipv4|start|count|date|status[|...]   RIR delegated statistics
//
// Rows keep their file order, which decides overlaps (RangeMap.h). Lines that hold no IPv4
// row are ignored and counted: blank lines and "#" comments, a header line, IPv6 rows, and in
// delegated statistics the version and summary lines, other record types and unassigned
// ranges (no country code). Any other line that does not parse is a bad row: ESourceError
// "<file>:<line>: <reason>", or, with skipBadRows, counted as skipped and reported through
// onBadRow.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace geodex::tools {

using TCountryCode = std::array<char, 2>;

inline TCountryCode MakeCode(std::string_view text) { return {text[0], text[1]}; }
inline std::string_view CodeView(const TCountryCode& code) { return {code.data(), 2}; }

enum class TSourceFormat { kAuto, kCsv, kIp2Location, kDelegated };

// A source file that cannot be read as asked: a bad row, or no row at all.
class ESourceError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "ESourceError"; }
};

struct TSourceRow {
  uint32_t first;  // inclusive
  uint32_t last;   // inclusive
  TCountryCode code;
  bool noCountry;  // an explicit "no country" row: answers the gap code
};

struct TSourceCounts {
  int64_t read = 0;     // lines looked at
  int64_t used = 0;     // rows taken
  int64_t ignored = 0;  // lines holding no IPv4 row
  int64_t skipped = 0;  // bad rows passed over
};

struct TSourceTable {
  std::vector<TSourceRow> rows;
  TSourceCounts counts;
};

struct TSourceOptions {
  TSourceFormat format = TSourceFormat::kAuto;
  bool skipBadRows = false;
  // Called with "<file>:<line>: <reason>" for each skipped row.
  std::function<void(const std::string&)> onBadRow;
  // Called now and then with the share of the text parsed so far, 0 to 1.
  std::function<void(double)> onProgress;
};

// Parses text, naming fileName in messages.
TSourceTable ParseSource(std::string_view fileName, std::string_view text,
                         const TSourceOptions& options);
// Reads and parses a file. Raises EFOpenError when it cannot be read.
TSourceTable LoadSource(std::string_view fileName, const TSourceOptions& options);

// The format a text is in, judged from its first row; kCsv when nothing tells.
TSourceFormat DetectFormat(std::string_view text);
// "csv", "ip2location", "delegated" or "auto"; false for any other name.
bool ParseFormatName(std::string_view name, TSourceFormat& format);

// A dotted IPv4 address, four decimal numbers from 0 to 255, no other characters. False when text
// is not one; reason then says why.
bool ParseDottedAddress(std::string_view text, uint32_t& address, std::string& reason);

// "a.b.c.d"
std::string FormatAddress(uint32_t address);

// "1,234,567"
std::string WithThousands(int64_t value);

}  // namespace geodex::tools
