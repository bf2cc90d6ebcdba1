// GeoLite2-style CSV editions: a Blocks file of networks, each with a geoname_id (where the
// network is) and a registered_country_geoname_id (who holds it), and a Locations file that
// gives each geoname_id its country_iso_code. The Blocks files, IPv4 and IPv6, are source
// tables of their own format (SourceTable.h), told by their header; a Locations file is
// named by --locations or found among the sources by its header, and read first.
//
// A Blocks row takes the code of its geoname_id, or, when that field is empty, of its
// registered_country_geoname_id; both empty, or a location without a country_iso_code (a
// continent), give a "no country" row. A geoname_id that is no number or is not in the
// Locations file is a bad row, "<file>:<line>: field 2 (geoname_id) ...".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builder/SourceTable.h"
#include "platform/Env.h"

namespace geodex::tools {

// "network,geoname_id,registered_country_geoname_id,...", after any byte-order mark.
bool IsBlocksHeader(std::string_view line);
// "geoname_id,locale_code,continent_code,...,country_iso_code,...".
bool IsLocationsHeader(std::string_view line);

class TGeonameTable {
 public:
  // Reads Locations files in order (a later one wins for a geoname_id both hold). Raises
  // EFOpenError, EInOutError, or ESourceError "<file>:<line>: ..." for a bad row or header.
  TGeonameTable(const std::vector<std::string>& fileNames, const TSourceOptions& options);

  // The code of a Blocks row's fields into row (code, noCountry); false with reason.
  bool CodeOf(const std::vector<std::string>& fields, TCountryCode gapCode, TSourceRow& row,
              std::string& reason) const;
  std::size_t Size() const noexcept { return FCodes.size(); }

 private:
  struct TLocation {
    TCountryCode code;
    bool country;  // false: the location has no country_iso_code
  };
  std::unordered_map<uint32_t, TLocation> FCodes;
  std::string FNames;  // for messages
};

// The sources that are no Locations file, in order; the Locations files among them (regular
// files only: a pipe or standard input is read once, as a table) and in
// options.locationFiles are read into options.locations. Raises as TGeonameTable does.
std::vector<std::string> SplitOffLocations(const std::vector<std::string>& fileNames,
                                           TSourceOptions& options);

}  // namespace geodex::tools
